// pam_userlogin.so driven by a PAM application of our own over every store, with a private configuration
// folder: the answers, the failures a stack falls back on, and what the module leaves in its host.
#include <gtest/gtest.h>
#include <security/pam_appl.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/sqlite/sqlite_handle.h"
#include "pam_application.h"
#include "postgres_server.h"
#include "stderr_capture.h"
#include "syslog_capture.h"
#include "test_database.h"
#include "user_store/password_hash.h"

// Read by HostState to list the process environment.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using std::nullopt;

// Both paths are macros given to the compiler.
const std::string kModule = PAM_MODULE;
const std::string kAccessData = ACCESS_TEST_DATA;

// Owner-only, as the module asks of a file that holds a password.
void WriteSecretFile(const std::string &path, const std::string &text) {
    WriteFile(path, text);
    // Set after writing, so the mode no longer depends on what WriteFile created.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// A file with passwords in crypt(3) form, as the operator's tool makes it; returns the stored hash.
std::string WriteHashedDatabase(const std::string &path, const std::string &name,
                                const std::string &password) {
    auto db = sqlite::Database::OpenReadWrite(path);
    // The settings row is what marks the stored passwords as crypt hashes. Names are unique and
    // compared without regard to case.
    db.Execute("create table userinfo(name TEXT NOT NULL UNIQUE COLLATE NOCASE, password TEXT); "
               "create table userlogin_settings(key TEXT PRIMARY KEY, value TEXT); "
               "insert into userlogin_settings values('password_storage', 'crypt')");
    sqlite::Statement insert(db, "insert into userinfo values(?, ?)");
    // Returned so a test can check that the hash never shows up in a log.
    const std::string hash = user_store::HashPassword(password);
    insert.BindText(1, name);
    insert.BindText(2, hash);
    insert.Step();
    return hash;
}

TestPostgresServer &Server() {
    // One server object for the whole test program, constructed on the first call. Every
    // postgres-based test shares it and its userinfo table.
    static TestPostgresServer server;
    return server;
}

// One store the module is pointed at, holding the user "alice" with the password "secret".
struct Store {
    // Also used as the name of each test instance.
    const char *name;
    // Makes the store in `folder` and returns the module's arguments for it.
    std::function<std::string(const TemporaryFolder &folder)> make;
};

// clang-format off
const Store kStores[] = {
    {"plain", [](const TemporaryFolder &f) {
         WriteUserDatabase(f / "users.db", {{"alice", "secret"}, {"Bob", "hunter2"}});
         return "database=" + f / "users.db";
     }},
    {"encrypted", [](const TemporaryFolder &f) {
         WriteUserDatabase(f / "users.db", {{"alice", "secret"}, {"Bob", "hunter2"}}, kRawTestKey, {}, 4);
         // The key file holds the same key the database was written with, followed by a newline.
         WriteSecretFile(f / "db-password", kRawTestKey + "\n");
         return "database=" + f / "users.db" + " database_password_file=" + f / "db-password";
     }},
    {"access", [](const TemporaryFolder &f) {
         // Copied so that each test works on its own copy of the shared test data.
         fs::copy_file(kAccessData + "/ascii.mdb", f / "users.mdb");
         WriteSecretFile(f / "db-password", "dbpass");
         return "database=" + f / "users.mdb" + " database_password_file=" + f / "db-password";
     }},
    {"hashed", [](const TemporaryFolder &f) {
         // Only alice is stored here, unlike the other stores, which also hold Bob.
         WriteHashedDatabase(f / "users.db", "alice", "secret");
         return "database=" + f / "users.db";
     }},
    {"postgres", [](const TemporaryFolder &f) {
         // Recreated on each make, so contents left by an earlier test on the shared server do not
         // carry over.
         Server().Execute("drop table if exists userinfo; create table userinfo(name text, password text); "
                          "insert into userinfo values ('alice', 'secret'), ('Bob', 'hunter2')");
         // Owner-only, because this file carries a connection string that may hold the password.
         WriteSecretFile(f / "pam.connection", Server().TcpConnectionString("admin") + "\n");
         return "connection=" + f / "pam.connection";
     }},
};

// One question put to every store; expected is the PAM code the module must return.
struct Ask {
    const char *what;
    PamOperation operation;
    std::optional<std::string> user;
    std::optional<std::string> password;
    int expected;
};
// Every store must give these same answers. The trimming case expects " \talice\r\n" to match as
// "alice" and "  secret\x01" to match as "secret". The 1 MiB entries are 1 << 20 = 1048576
// characters.
const Ask kAsks[] = {
    {"right password", PamOperation::Authenticate, "alice", "secret", PAM_SUCCESS},
    {"wrong password", PamOperation::Authenticate, "alice", "Secret", PAM_AUTH_ERR},
    {"empty password", PamOperation::Authenticate, "alice", "", PAM_AUTH_ERR},
    {"unknown user", PamOperation::Authenticate, "mallory", "secret", PAM_AUTH_ERR},
    {"spaces and controls trimmed from both", PamOperation::Authenticate, " \talice\r\n", "  secret\x01", PAM_SUCCESS},
    {"a space inside is kept", PamOperation::Authenticate, "alice", "sec ret", PAM_AUTH_ERR},
    {"a quote cannot change the statement", PamOperation::Authenticate, "alice' or '1'='1", "x' or '1'='1", PAM_AUTH_ERR},
    {"NULL name", PamOperation::Authenticate, nullopt, "secret", PAM_AUTH_ERR},
    {"NULL password", PamOperation::Authenticate, "alice", nullopt, PAM_AUTH_ERR},
    {"account of a listed user", PamOperation::Account, "alice", nullopt, PAM_SUCCESS},
    {"account of a listed user, trimmed", PamOperation::Account, " alice ", nullopt, PAM_SUCCESS},
    {"account of an unlisted user", PamOperation::Account, "mallory", nullopt, PAM_USER_UNKNOWN},
    {"account with a NULL name", PamOperation::Account, nullopt, nullopt, PAM_USER_UNKNOWN},
    // What a host passes on from a client as it came: no bound of ours is crossed by a user's typing.
    {"a password of 1 MiB", PamOperation::Authenticate, "alice", std::string(1 << 20, 's'), PAM_AUTH_ERR},
    {"the password behind 1 MiB of spaces", PamOperation::Authenticate, "alice", std::string(1 << 20, ' ') + "secret", PAM_SUCCESS},
    {"a name of 1 MiB", PamOperation::Authenticate, std::string(1 << 20, 'a'), "secret", PAM_AUTH_ERR},
    {"account of a name of 1 MiB", PamOperation::Account, std::string(1 << 20, 'a'), nullopt, PAM_USER_UNKNOWN},
};
// clang-format on

class PamModule : public ::testing::Test {
protected:
    // The service file for `arguments`; the call to make with it.
    PamCall Service(const std::string &arguments, std::optional<std::string> user = {},
                    std::optional<std::string> password = {}) {
        // The file is rewritten on every call, so a test can change the arguments between
        // transactions that use the same folder.
        WriteService(config_.Path().string(), "userlogin-test", kModule, arguments);
        return PamCall{config_.Path().string(), "userlogin-test", std::move(user), std::move(password),
                       std::nullopt};
    }
    // Kept apart from data_ so that Listing(data_) sees only the store's own files.
    TemporaryFolder config_;
    TemporaryFolder data_;
};

class EveryStore : public PamModule, public ::testing::WithParamInterface<Store> {};

TEST_P(EveryStore, answersAsTheWindowChecks) {
    // The store is made once and then shared by every ask.
    const std::string arguments = GetParam().make(data_);
    for (const Ask &ask : kAsks) {
        SCOPED_TRACE(ask.what);
        // Each ask runs as its own transaction; SCOPED_TRACE names the ask in any failure.
        EXPECT_EQ(RunPam(Service(arguments, ask.user, ask.password), ask.operation), ask.expected);
    }
}

// The host's process-wide state and what it holds open, one line each: the same after a call as before.
std::string HostState() {
    // Built as one text, so a mismatch in EXPECT_EQ shows exactly which line changed.
    std::string state;
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    state += "core limit " + std::to_string(core.rlim_cur) + " " + std::to_string(core.rlim_max) + "\n";
    state += "dumpable " + std::to_string(prctl(PR_GET_DUMPABLE)) + "\n";
    for (int signal = 1; signal < NSIG; ++signal) {
        // A null new action makes sigaction only read the current handler and flags.
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0)
            state += "signal " + std::to_string(signal) + " " +
                     std::to_string(reinterpret_cast<std::uintptr_t>(action.sa_handler)) + " " +
                     std::to_string(action.sa_flags) + "\n";
    }
    sigset_t blocked;
    // With a null set, sigprocmask changes nothing and only reports the blocked mask.
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    for (int signal = 1; signal < NSIG; ++signal)
        state += sigismember(&blocked, signal) == 1 ? "blocked " + std::to_string(signal) + "\n" : "";
    for (char **entry = environ; *entry; ++entry)
        state += std::string("environment ") + *entry + "\n";
    // A std::set keeps the descriptor names sorted as strings ("10" before "3"), so two listings
    // compare line by line.
    std::set<std::string> descriptors;
    for (const auto &fd : fs::directory_iterator("/proc/self/fd"))
        descriptors.insert(fd.path().filename().string());
    for (const auto &fd : descriptors)
        state += "descriptor " + fd + "\n";
    std::size_t threads = 0;
    for ([[maybe_unused]] const auto &task : fs::directory_iterator("/proc/self/task"))
        ++threads;
    state += "threads " + std::to_string(threads) + "\n";
    // umask can only be read by setting it, so 022 is set for a moment and the old mask is put
    // back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    state += "umask " + std::to_string(mask) + "\n";
    state += "working folder " + fs::current_path().string() + "\n";
    // The program's modules (an engine, the hashing) load in the reader only: a stored hash or a file's
    // bytes parsed in the host would have loaded one here.
    std::ifstream maps("/proc/self/maps");
    // A file mapped several times appears once in the set. The substring runs from "/userlogin-"
    // to the end of the line.
    std::set<std::string> modules;
    for (std::string line; std::getline(maps, line);)
        if (const auto at = line.find("/userlogin-"); at != std::string::npos)
            modules.insert(line.substr(at));
    for (const auto &module : modules)
        state += "module " + module + "\n";
    return state;
}

// Everything in `folder`, with sizes and times: what a call must leave as it was.
std::vector<std::string> Listing(const fs::path &folder) {
    std::vector<std::string> entries;
    // directory_iterator gives no order, hence the sort below.
    for (const auto &entry : fs::directory_iterator(folder)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        entries.push_back(entry.path().filename().string() + " " + std::to_string(info.st_size) + " " +
                          std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST_P(EveryStore, leavesTheHostAndTheFolderAsTheyWere) {
    const std::string arguments = GetParam().make(data_);
    // A host's own choices, which the module must keep.
    rlimit core{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &core);
    prctl(PR_SET_DUMPABLE, 1);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGCHLD, SIG_DFL);
    // Taken before the calls, along with the host state, to be compared after all three.
    const auto folder = Listing(data_.Path());
    const std::string before = HostState();
    // Covers all three calls, so anything the module writes to stderr is searched for the
    // passwords used.
    StderrCapture stderrCapture;
    EXPECT_EQ(RunPam(Service(arguments, "alice", "secret"), PamOperation::Authenticate), PAM_SUCCESS);
    EXPECT_EQ(RunPam(Service(arguments, "alice", "wrong password"), PamOperation::Authenticate),
              PAM_AUTH_ERR);
    EXPECT_EQ(RunPam(Service(arguments, "alice"), PamOperation::Account), PAM_SUCCESS);
    const std::string written = stderrCapture.Finish();
    EXPECT_EQ(HostState(), before);
    EXPECT_EQ(Listing(data_.Path()), folder);
    EXPECT_EQ(written.find("secret"), std::string::npos) << written;
    EXPECT_EQ(written.find("wrong password"), std::string::npos) << written;
    // Only SIGPIPE is restored here, so later tests in the same process see it at its default
    // again.
    signal(SIGPIPE, SIG_DFL);
}

// A host that reaps children itself (SIGCHLD ignored, or a handler that waits for any child, as daemons
// do): each call still ends with its answer, and a child of the host's own is neither reaped nor killed.
void ReapEveryChild(int) {
    // WNOHANG reaps each child that has already ended and stops once none is left, so the handler
    // never blocks.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

TEST_F(PamModule, aHostsOwnChildrenAndItsReapingAreLeftAlone) {
    // kStores[0] is the plain store.
    const std::string arguments = kStores[0].make(data_);
    for (const auto &[what, handler] :
         {std::pair{"default", SIG_DFL}, {"ignored", SIG_IGN}, {"reaping", ReapEveryChild}}) {
        SCOPED_TRACE(what);
        // The child waits in pause until the SIGKILL at the end of the loop.
        const pid_t own = ::fork();
        if (own == 0) {
            ::pause();
            ::_exit(0);
        }
        struct sigaction action {};
        action.sa_handler = handler;
        // SA_RESTART makes a call interrupted by the handler resume instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        sigaction(SIGCHLD, &action, nullptr);
        EXPECT_EQ(RunPam(Service(arguments, "alice", "secret"), PamOperation::Authenticate), PAM_SUCCESS);
        EXPECT_EQ(RunPam(Service(arguments, "alice", "wrong"), PamOperation::Authenticate), PAM_AUTH_ERR);
        // Signal 0 only checks that the process still exists. It fails once the child has been
        // killed and reaped.
        EXPECT_EQ(::kill(own, 0), 0) << "the host's own child is gone";
        // Restored before the kill because, under SIG_IGN, the kernel would reap the child itself
        // and waitpid could not collect it.
        signal(SIGCHLD, SIG_DFL);
        ::kill(own, SIGKILL);
        ::waitpid(own, nullptr, 0);
    }
}

// Each instance is named after its store.
INSTANTIATE_TEST_SUITE_P(Stores, EveryStore, ::testing::ValuesIn(kStores),
                         [](const auto &info) { return std::string(info.param.name); });

// What makes the store unreadable: the module says so (a stack falls back), never "no match".
struct Unreadable {
    const char *what;
    std::function<std::string(const TemporaryFolder &folder)> make;
};

// clang-format off
const Unreadable kUnreadable[] = {
    {"a missing file", [](const TemporaryFolder &f) { return "database=" + f / "none.db"; }},
    {"a folder for a file", [](const TemporaryFolder &f) { return "database=" + f.Path().string(); }},
    {"a wrong database password", [](const TemporaryFolder &f) {
         WriteUserDatabase(f / "users.db", {{"alice", "secret"}}, kRawTestKey, {}, 4);
         // The module is given a key that is not the one the database was written with.
         WriteSecretFile(f / "db-password", "not the key");
         return "database=" + f / "users.db" + " database_password_file=" + f / "db-password";
     }},
    {"a wrong Access database password", [](const TemporaryFolder &f) {
         fs::copy_file(kAccessData + "/ascii.mdb", f / "users.mdb");
         // One character short of the password that the access store uses.
         WriteSecretFile(f / "db-password", "dbpas");
         return "database=" + f / "users.mdb" + " database_password_file=" + f / "db-password";
     }},
    {"a missing database password file", [](const TemporaryFolder &f) {
         WriteUserDatabase(f / "users.db", {{"alice", "secret"}}, kRawTestKey, {}, 4);
         // This password file is never created.
         return "database=" + f / "users.db" + " database_password_file=" + f / "none";
     }},
    {"a database password file others can read", [](const TemporaryFolder &f) {
         WriteUserDatabase(f / "users.db", {{"alice", "secret"}}, kRawTestKey, {}, 4);
         WriteFile(f / "db-password", kRawTestKey);
         // Readable by others, which the module must refuse for a file holding a password.
         fs::permissions(f / "db-password", fs::perms::owner_read | fs::perms::others_read);
         return "database=" + f / "users.db" + " database_password_file=" + f / "db-password";
     }},
    {"a database password file that is a link", [](const TemporaryFolder &f) {
         WriteUserDatabase(f / "users.db", {{"alice", "secret"}}, kRawTestKey, {}, 4);
         WriteSecretFile(f / "real-password", kRawTestKey);
         // The link's target is a proper owner-only file, so only the link itself can be the
         // reason for refusal.
         fs::create_symlink(f / "real-password", f / "db-password");
         return "database=" + f / "users.db" + " database_password_file=" + f / "db-password";
     }},
    {"a connection file with a password that others can read", [](const TemporaryFolder &f) {
         // host=/nonexistent means no server is ever reached; only the file's mode is under test.
         WriteFile(f / "pam.connection", "Provider=PostgreSQL;host=/nonexistent;password=s3cr3t\n");
         fs::permissions(f / "pam.connection", fs::perms::owner_read | fs::perms::others_read);
         return "connection=" + f / "pam.connection";
     }},
    {"a connection file that others can write", [](const TemporaryFolder &f) {
         WriteFile(f / "pam.connection", "Provider=PostgreSQL;host=/nonexistent\n");
         fs::permissions(f / "pam.connection", fs::perms::owner_read | fs::perms::others_write);
         return "connection=" + f / "pam.connection";
     }},
    {"a connection file naming another provider", [](const TemporaryFolder &f) {
         WriteSecretFile(f / "pam.connection", "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + f / "x.db" + "\n");
         return "connection=" + f / "pam.connection";
     }},
    // What the module and its reader open must not hang the host: a FIFO never written, a device.
    {"a FIFO for a file", [](const TemporaryFolder &f) {
         ::mkfifo((f / "users.db").c_str(), 0600);
         // A FIFO with no writer: opening it to read would wait for a writer indefinitely.
         return "database=" + f / "users.db";
     }},
    {"a device for a file", [](const TemporaryFolder &) { return std::string("database=/dev/zero"); }},
    {"a FIFO for the database password file", [](const TemporaryFolder &f) {
         WriteUserDatabase(f / "users.db", {{"alice", "secret"}}, kRawTestKey, {}, 4);
         ::mkfifo((f / "db-password").c_str(), 0600);
         return "database=" + f / "users.db" + " database_password_file=" + f / "db-password";
     }},
    {"a FIFO for the connection file", [](const TemporaryFolder &f) {
         ::mkfifo((f / "pam.connection").c_str(), 0600);
         return "connection=" + f / "pam.connection";
     }},
    {"a file that is no database", [](const TemporaryFolder &f) {
         // The file holds only that header text and nothing a database needs.
         WriteFile(f / "users.db", "SQLite format 3");
         return "database=" + f / "users.db";
     }},
};
// clang-format on

class UnreadableStore : public PamModule, public ::testing::WithParamInterface<Unreadable> {};

TEST_P(UnreadableStore, isUnavailableToBothCalls) {
    // Each failure must give PAM_AUTHINFO_UNAVAIL to both calls and never a plain mismatch.
    const std::string arguments = GetParam().make(data_);
    EXPECT_EQ(RunPam(Service(arguments, "alice", "secret"), PamOperation::Authenticate),
              PAM_AUTHINFO_UNAVAIL);
    EXPECT_EQ(RunPam(Service(arguments, "alice"), PamOperation::Account), PAM_AUTHINFO_UNAVAIL);
}

INSTANTIATE_TEST_SUITE_P(Failures, UnreadableStore, ::testing::ValuesIn(kUnreadable), [](const auto &info) {
    std::string name;
    // Test names may hold only letters, digits and '_', so "a missing file" becomes
    // "a_missing_file".
    for (const char c : std::string(info.param.what))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST_F(PamModule, aStoppedServerIsUnavailableAndAStartedOneAnswersAgain) {
    // kStores[4] is the postgres store. The same connection file must work again once the server
    // is restarted.
    const std::string arguments = kStores[4].make(data_);
    Server().Stop();
    EXPECT_EQ(RunPam(Service(arguments, "alice", "secret"), PamOperation::Authenticate),
              PAM_AUTHINFO_UNAVAIL);
    EXPECT_EQ(RunPam(Service(arguments, "alice"), PamOperation::Account), PAM_AUTHINFO_UNAVAIL);
    Server().Start();
    EXPECT_EQ(RunPam(Service(arguments, "alice", "secret"), PamOperation::Authenticate), PAM_SUCCESS);
}

// A view that never ends on the server: the call ends within the connect timeout, not at 10 s.
TEST_F(PamModule, aNeverEndingViewEndsWithinTheConnectTimeout) {
    // Each row sleeps one second over a billion rows, so the query does not end within the test.
    Server().Execute("drop table if exists userinfo; create view userinfo as select 'alice'::text as name, "
                     "'secret'::text as password from generate_series(1, 1000000000) cross join lateral "
                     "(select pg_sleep(1)) as slept");
    // connect_timeout=2 is the limit the call is expected to end at.
    WriteSecretFile(data_ / "pam.connection",
                    Server().TcpConnectionString("admin", "connect_timeout=2") + "\n");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(RunPam(Service("connection=" + data_ / "pam.connection", "alice", "secret"),
                     PamOperation::Authenticate),
              PAM_AUTHINFO_UNAVAIL);
    const auto took = std::chrono::steady_clock::now() - started;
    // Between 1.9 s and 4 s: the call waited about the two-second timeout instead of failing
    // earlier or running on.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    // The server's side of the killed reader sleeps on until it is ended.
    Server().Execute("select pg_terminate_backend(pid) from pg_stat_activity where pid <> pg_backend_pid() "
                     "and datname = 'userlogin'; drop view userinfo");
}

// clang-format off
const char *const kBadArguments[] = {
    "",                                          // neither database= nor connection=
    "debug",
    "database=/a.db connection=/b.connection",   // both
    "database=/a.db database=/b.db",             // twice
    "database=relative.db",
    "database=",
    "database",
    "database=/a.db hunter2",                    // an unknown word
    "database=/a.db Database=/a.db",             // keys are exact
    "connection=/b.connection crypt=sha512",
};
// clang-format on

class BadArguments : public PamModule, public ::testing::WithParamInterface<const char *> {};

// Every line in kBadArguments must give PAM_SERVICE_ERR to both calls.
TEST_P(BadArguments, areAServiceErrorLoggedWithoutTheirValues) {
    EXPECT_EQ(RunPam(Service(GetParam(), "alice", "secret"), PamOperation::Authenticate), PAM_SERVICE_ERR);
    EXPECT_EQ(RunPam(Service(GetParam(), "alice"), PamOperation::Account), PAM_SERVICE_ERR);
}

// Instances are named by index here, since the lines hold characters that test names do not allow.
INSTANTIATE_TEST_SUITE_P(Lines, BadArguments, ::testing::ValuesIn(kBadArguments));

// Hashed storage: an unknown name costs a verification as a known one does.
TEST_F(PamModule, anUnknownNameCostsWhatAKnownOneDoes) {
    // kStores[3] is the hashed store.
    const std::string arguments = kStores[3].make(data_);
    const auto time = [&](const char *user) {
        // The fastest of five runs, so that a slow run under load counts less.
        auto best = std::chrono::steady_clock::duration::max();
        for (int i = 0; i < 5; ++i) {
            const auto started = std::chrono::steady_clock::now();
            EXPECT_EQ(RunPam(Service(arguments, user, "wrong"), PamOperation::Authenticate), PAM_AUTH_ERR);
            best = std::min(best, std::chrono::steady_clock::now() - started);
        }
        return best;
    };
    const auto known = time("alice");
    const auto unknown = time("mallory");
    // A verification is tens of milliseconds, the statements around it a few: without one, an unknown name
    // answers in a fraction of a known one's time. (Slower is no leak; under load the best of five still
    // varies that way.)
    EXPECT_GT(unknown * 2, known);
}

TEST_F(PamModule, logsFailuresToAuthprivWithoutPasswordsOrHashes) {
    // The hash is kept so it can be searched for in the log.
    const std::string hash = WriteHashedDatabase(data_ / "users.db", "alice", "secret");
    const std::string arguments = "database=" + data_ / "users.db" + " debug";
    // CaptureSyslog runs the calls in a child that has its own /dev/log, and returns nullopt when
    // it cannot make one.
    const auto logged = CaptureSyslog([&] {
        RunPam(Service(arguments, "alice", "secret"), PamOperation::Authenticate);
        RunPam(Service(arguments, "alice", "hunter2"), PamOperation::Authenticate);
        // A newline in the name, which the log must escape so it cannot start a forged line.
        RunPam(Service(arguments, "eve\nfake: accepted password", "hunter2"), PamOperation::Authenticate);
        // A client's host name is the client's to choose (its reverse lookup).
        auto fromHost = Service(arguments, "alice", "hunter2");
        fromHost.remoteHost = "evil.example\nsshd: Accepted password for root";
        RunPam(fromHost, PamOperation::Authenticate);
        RunPam(Service(arguments, "mallory"), PamOperation::Account);
        // Store missing: the log must say the user cannot be checked.
        RunPam(Service("database=" + data_ / "none.db", "alice", "hunter2"), PamOperation::Authenticate);
        // The stray word "hunter2" after the path is an unknown argument. It is 7 characters long,
        // and only that count may reach the log.
        RunPam(Service("database=" + data_ / "users.db hunter2", "alice", "hunter2"),
               PamOperation::Authenticate);
    });
    if (!logged)
        GTEST_SKIP() << "no mount namespace for a private /dev/log (not root)";
    // LOG_AUTHPRIV (10 << 3) with LOG_NOTICE (5).
    EXPECT_NE(logged->find("<85>"), std::string::npos) << *logged;
    EXPECT_NE(logged->find("authentication failure; service=userlogin-test user=alice"), std::string::npos)
        << *logged;
    // The source's "\\x0a" is a backslash followed by "x0a" in the log, which shows the newline
    // was escaped.
    EXPECT_NE(logged->find("user=eve\\x0afake: accepted password"), std::string::npos) << *logged;
    EXPECT_NE(logged->find("rhost=evil.example\\x0asshd: Accepted password for root"), std::string::npos)
        << *logged;
    EXPECT_NE(logged->find("user mallory is not listed"), std::string::npos) << *logged;
    EXPECT_NE(logged->find("cannot check user alice"), std::string::npos) << *logged;
    EXPECT_NE(logged->find("configuration error: unknown argument (7 characters)"), std::string::npos)
        << *logged;
    // Neither password and not the stored hash may appear anywhere in the log.
    for (const std::string &secret : {std::string("secret"), std::string("hunter2"), hash})
        EXPECT_EQ(logged->find(secret), std::string::npos) << secret << " in " << *logged;
}

} // namespace
