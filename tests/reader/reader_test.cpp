/*
 * Drives the reader through a build that also answers probes, and checks what that reader process
 * may and may not do. ReaderTest writes a two-user database, opens a session on it and reaches the
 * reader through the connection's backend. Each test then sends probes or statements and checks
 * the answers, the process's /proc files or the errors thrown. A second suite forks a writer that
 * keeps renaming new files over the database while a hundred sessions open it, with or without an
 * early reader.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "data/ado/TADOConnection.h"
#include "data/database_error.h"
#include "data/reader/reader_backend.h"
#include "failure_of.h"
#include "test_database.h"
#include "user_store/user_database.h"
#include "user_store_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using user_store::CheckOutcome;

// A sanitizer's handler takes a crash and ends the reader with its own exit code.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char *kCrashWords = "ended with exit code";
#else
// Without a sanitizer, the failure message is expected to name the signal itself.
constexpr const char *kCrashWords = "SIGSEGV";
#endif

// A user database and a session over it whose reader answers the tests' probes.
class ReaderTest : public testing::Test {
protected:
    void SetUp() override {
        // Written before Open, which opens this file; the password file beside it is what the
        // Landlock cases must see refused.
        WriteUserDatabase(path_, {{"alice", "wonderland"}, {"bob", "builder"}});
        WriteFile(folder_ / "database-password", "kept-beside\n");
        Open();
    }
    // Sets the executable and the statement deadline before opening, so a later Open with a
    // shorter deadline, as the deadline test makes, applies to the session it opens.
    void Open(std::chrono::milliseconds deadline = std::chrono::milliseconds(10'000)) {
        session_.connection.SetReaderExecutable(READER_WITH_PROBES);
        session_.connection.SetCommandTimeout(deadline);
        session_.Open(user_store::UserDatabaseFileConnectionString("", path_));
    }
    data::reader::ReaderBackend &Reader() {
        // A dynamic_cast to a reference throws std::bad_cast when the backend is of another kind,
        // so a test fails loudly rather than probing the wrong object.
        return dynamic_cast<data::reader::ReaderBackend &>(*session_.connection.Backend());
    }
    std::string Probe(const std::string &what) { return Reader().Probe(what); }

    TemporaryFolder folder_;
    // Members initialise in declaration order, and folder_ is declared first, so the folder exists
    // when its path is taken.
    const std::string path_ = folder_ / "test.mdb";
    UserStoreSession session_;
};

TEST_F(ReaderTest, theReaderReadsItsFileAndNothingElse) {
    // The seccomp filter is required; Landlock is only reported when the kernel has it, and the
    // cases that need it are skipped otherwise.
    const auto restrictions = Probe("restrictions");
    EXPECT_NE(restrictions.find("seccomp"), std::string::npos) << restrictions;
    const bool landlock = restrictions.find("landlock") != std::string::npos;
    struct Case {
        std::string probe;
        std::string answer; // after "probe: "
        bool needsLandlock;
    };
    // clang-format off
    const Case cases[] = {
        {"open " + path_, "done", false},
        {"open /etc/passwd", "Permission denied", true},
        {"open " + (folder_ / "database-password"), "Permission denied", true},
        {"open " + folder_.Path().string(), "Permission denied", true},
        {"write " + (folder_ / "new"), "Operation not permitted", false},
        {"write " + path_, "Operation not permitted", false},
        {"write /dev/shm/userlogin-reader-probe", "Operation not permitted", false},
        {"exec /bin/true", "Operation not permitted", false},
        {"memfd", "Operation not permitted", false},
        {"truncate-held", "none cut", false},
        {"kill-parent", "Operation not permitted", false},
    };
    // clang-format on
    for (const auto &c : cases) {
        if (c.needsLandlock && !landlock)
            continue;
        // Each answer echoes its probe, so a mismatch shows which case failed; for example "memfd"
        // must come back as "memfd: Operation not permitted".
        EXPECT_EQ(Probe(c.probe), c.probe + ": " + c.answer);
    }
    // The refused write must not have left the file behind either.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "new"));
    // What it was let read it still reads.
    EXPECT_EQ(session_.Check("alice", "wonderland"), CheckOutcome::Matched);
}

// A list of many names comes back in the reader's sealed memory file, read where it lies; the next one
// (the file is handed over once) in a frame, alike.
TEST_F(ReaderTest, manyNamesComeBackInOneSharedPieceAndThenInAFrame) {
    // 3000 names plus one row whose name is null; the zero-padded numbers from 10000 keep the sort
    // order equal to the insertion order.
    std::vector<UserRow> rows;
    for (int i = 0; i < 3000; ++i)
        rows.push_back({"user" + std::to_string(10000 + i), "p"});
    rows.push_back({std::nullopt, "q"});
    // Written beside the file and renamed over it, so the database is replaced whole.
    WriteUserDatabase(path_ + ".new", rows);
    std::filesystem::rename(path_ + ".new", path_);
    for (const bool shared : {true, false}) {
        const auto result = Reader().Run("select name from userinfo order by name", {});
        EXPECT_EQ(result.shared.ends != nullptr, shared);
        ASSERT_EQ(result.rowCount, rows.size());
        // The null name sorts first and reads back as an empty cell, so row r holds rows[r - 1];
        // for example, row 1 holds user10000.
        EXPECT_TRUE(result.IsNull(0));
        EXPECT_EQ(result.Cell(0), "");
        for (std::size_t row = 1; row < rows.size(); ++row)
            ASSERT_EQ(result.Cell(row), *rows[row - 1].name);
    }
    // A statement through the session still works after both runs.
    EXPECT_EQ(session_.Check("user10042", "p"), CheckOutcome::Matched);
}

TEST_F(ReaderTest, aFileReaderConnectsNowhere) {
    // A real listener on a loopback port, so "Operation not permitted" points at the reader rather
    // than at nothing listening there.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t size = sizeof address;
    // The zeroed address asked bind for port 0, so the system chose one; getsockname reads back
    // which.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size), 0);
    const auto probe = "connect " + std::to_string(ntohs(address.sin_port));
    EXPECT_EQ(Probe(probe), probe + ": Operation not permitted");
    ::close(listener);
}

// Reads a whole /proc/<pid>/ file as bytes; a file that cannot be opened gives an empty string.
std::string ProcFile(int pid, const char *name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(ReaderTest, thePasswordsReachTheReaderOverItsSocketOnly) {
    const std::string password = "not-in-argv-or-env";
    // The database is encrypted with this password, so the open below can only succeed if the
    // password reaches the reader.
    WriteUserDatabase(path_ + ".new", {{"carol", "x"}}, password);
    std::filesystem::rename(path_ + ".new", path_);
    ::setenv("USERLOGIN_DB_PASSWORD", password.c_str(), 1);
    // The password is also in this process's environment during the open, so a reader that
    // inherited the environment would show it in environ.
    session_.Open(user_store::UserDatabaseFileConnectionString(password, path_));
    // A wrong typed password is sent too, so both secrets the reader handles are looked for.
    EXPECT_EQ(session_.Check("carol", "typed-secret"), CheckOutcome::NotMatched);
    const int pid = Reader().ReaderPid();
    ::unsetenv("USERLOGIN_DB_PASSWORD");
    ASSERT_GT(pid, 0);
    // cmdline holds the reader's arguments and environ its starting environment; neither may
    // contain either secret.
    for (const char *file : {"cmdline", "environ"}) {
        const auto text = ProcFile(pid, file);
        EXPECT_EQ(text.find(password), std::string::npos) << file;
        EXPECT_EQ(text.find("typed-secret"), std::string::npos) << file;
    }
}

// Started by root (sshd, sudo, a PAM greeter), the reader keeps the user id and of the capabilities only
// reading past permissions (bit 2, CAP_DAC_READ_SEARCH): no writing past them, no signal to others, no raw
// socket, and none can come back.
TEST_F(ReaderTest, aReaderStartedByRootKeepsOnlyTheCapabilityToRead) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "not started by root";
    EXPECT_EQ(session_.Check("alice", "wonderland"), CheckOutcome::Matched);
    const auto status = ProcFile(Reader().ReaderPid(), "status");
    // Each line is matched with its tab and trailing newline, so a longer mask that merely starts
    // with the expected digits cannot pass.
    for (const auto &[set, value] : {std::pair{"CapInh", "0000000000000000"},
                                     {"CapPrm", "0000000000000004"},
                                     {"CapEff", "0000000000000004"},
                                     {"CapBnd", "0000000000000004"},
                                     {"CapAmb", "0000000000000000"}})
        EXPECT_NE(status.find(std::string(set) + ":\t" + value + "\n"), std::string::npos) << set << "\n"
                                                                                           << status;
    // With NoNewPrivs set, exec cannot raise privileges again.
    EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos) << status;
}

TEST_F(ReaderTest, aStatementPastTheDeadlineFailsSayingSoAndTheNextGetsANewReader) {
    // Reopened with a 1 s deadline so the hang probe fails quickly.
    Open(std::chrono::milliseconds(1'000));
    std::vector<bool> told;
    int ticks = 0;
    // The observer records each change of the waiting state, and the ticker counts the calls made
    // while waiting.
    session_.connection.SetWaitObserver([&](bool waiting) { told.push_back(waiting); });
    session_.connection.SetWaitTicker([&] { ++ticks; });
    const int first = Reader().ReaderPid();
    const auto start = Clock::now();
    // "hang" makes the reader never answer, so only the deadline ends the call.
    const auto message = FailureOf([&] { Probe("hang"); }).message;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(message, "The database did not answer within 1 s; it may be damaged or hostile, or the server "
                       "is overloaded");
    // The call must last the full second but end soon after; for example, 1.2 s passes and 1.6 s
    // fails.
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, 1.5);
    // Exactly one wait began and one ended.
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    // Ticked all the while, so that a window goes on painting.
    EXPECT_GE(ticks, 10);
    // kill with signal 0 only checks that the process exists; -1 means the stalled reader was
    // ended and reaped.
    EXPECT_EQ(::kill(first, 0), -1) << "the stalled reader was left running";
    EXPECT_EQ(session_.Check("bob", "builder"), CheckOutcome::Matched);
    // The next statement ran on a new reader, as the changed pid shows.
    EXPECT_NE(Reader().ReaderPid(), first);
}

// One parameter: the signal sent to the reader during a statement, and the words its failure
// message must contain.
struct Death {
    int signal;
    const char *words;
};

// Lets googletest print a parameter by its words rather than as raw bytes.
void PrintTo(const Death &c, std::ostream *out) { *out << c.words; }

class ReaderDeathTest : public ReaderTest, public testing::WithParamInterface<Death> {};

TEST_P(ReaderDeathTest, aReaderThatDiesInAStatementFailsItOnceAndTheNextWorks) {
    const int pid = Reader().ReaderPid();
    // The ticker runs while the statement waits, so the signal lands mid-statement; "hang" keeps
    // the reader from answering first.
    session_.connection.SetWaitTicker([&] { ::kill(pid, GetParam().signal); });
    const auto message = FailureOf([&] { Probe("hang"); }).message;
    EXPECT_NE(message.find("The database reader stopped before it answered"), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().words), std::string::npos) << message;
    // Cleared so that later waits send no more signals to that pid.
    session_.connection.SetWaitTicker({});
    // Only the one statement fails; the next runs on a new reader.
    EXPECT_EQ(session_.Check("alice", "wonderland"), CheckOutcome::Matched);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Signals, ReaderDeathTest,
    testing::Values(Death{SIGKILL, "SIGKILL"}, Death{SIGSEGV, kCrashWords}, Death{SIGXCPU, "more processor time"},
                    Death{SIGTERM, "SIGTERM"}));
// clang-format on

TEST_F(ReaderTest, aReaderThatCrashesItselfIsReplaced) {
    // The reader crashes on its own, with no signal sent from here.
    const auto message = FailureOf([&] { Probe("crash"); }).message;
    EXPECT_NE(message.find(kCrashWords), std::string::npos) << message;
    // The next statement lists both users, so the crashed reader was replaced.
    EXPECT_EQ(session_.Names(), (std::vector<std::string>{"alice", "bob"}));
}

TEST_F(ReaderTest, aReaderGoneBetweenStatementsIsReplacedUnseen) {
    const int pid = Reader().ReaderPid();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // It is reaped by us alone, at the next statement.
    usleep(50'000);
    EXPECT_EQ(session_.Check("alice", "wonderland"), CheckOutcome::Matched);
    // A new pid, and the old one no longer exists, so it was reaped.
    EXPECT_NE(Reader().ReaderPid(), pid);
    EXPECT_EQ(::kill(pid, 0), -1);
}

TEST_F(ReaderTest, aReplacedFileIsReadByANewReaderAndNeverFails) {
    const int pid = Reader().ReaderPid();
    // Replaced with an encrypted file and reopened with its key; the second replacement below
    // comes without a reopen, and the check must still find the new name.
    WriteUserDatabase(path_ + ".new", {{"dave", "d"}}, kRawTestKey);
    std::filesystem::rename(path_ + ".new", path_);
    session_.Open(user_store::UserDatabaseFileConnectionString(kRawTestKey, path_));
    EXPECT_EQ(session_.Check("dave", "d"), CheckOutcome::Matched);
    WriteUserDatabase(path_ + ".new", {{"erin", "e"}}, kRawTestKey);
    std::filesystem::rename(path_ + ".new", path_);
    EXPECT_EQ(session_.Check("erin", "e"), CheckOutcome::Matched);
    EXPECT_NE(Reader().ReaderPid(), pid);
}

// No fixture: a bare connection pointed at a reader that does not exist.
TEST(ReaderStart, aMissingReaderFailsTheOpenWithTheSystemsWords) {
    TemporaryFolder folder;
    TADOConnection connection;
    connection.SetReaderExecutable(folder / "no-such-reader");
    connection.SetConnectionString(user_store::UserDatabaseFileConnectionString("", folder / "test.mdb"));
    const auto message = FailureOf([&] { connection.SetConnected(true); }).message;
    EXPECT_NE(message.find("no-such-reader"), std::string::npos) << message;
    // The message carries the system's own text for the missing file as well as its path.
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
    // A failed start leaves the connection closed.
    EXPECT_FALSE(connection.Connected());
}

} // namespace

namespace {

// Another program replaces an encrypted file over and over (whole new files renamed over it, as the
// operator's tool does) while connections open it: the keys are derived from the very file whose pages are
// read, so each open lists the old names or the new ones, and none fails; so too when the open and the
// start's statements were sent ahead to an early reader, as the window's main does.
class ReplacedWhileOpening : public testing::TestWithParam<bool> {};

TEST_P(ReplacedWhileOpening, everyOpenListsTheOldOrTheNewNames) {
    // When true, the reader is started early and the start's statements are sent ahead before each
    // session opens; when false, the connection starts the reader itself.
    const bool readAhead = GetParam();
    TemporaryFolder folder;
    const auto path = folder / "test.mdb";
    // A raw key keeps a start quick; the pages' check keys still come from each file's own salt.
    const std::string password = kRawTestKey;
    const std::vector<std::string> before = {"alice", "bob"};
    const std::vector<std::string> after = {"carol", "dave", "erin"};
    const auto write = [&](const std::vector<std::string> &names, const std::string &to) {
        std::vector<UserRow> rows;
        for (const auto &name : names)
            rows.push_back({name, "p"});
        WriteUserDatabase(to, rows, password, {}, 3);
    };
    write(before, path);
    // The child writes and renames forever and never returns to the test; the parent kills and
    // reaps it at the end.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        for (int round = 0;; ++round) {
            // A fresh name each round, so no write lands in the file that connections are opening.
            const auto next = path + ".new-" + std::to_string(round);
            write(round % 2 == 0 ? after : before, next);
            std::filesystem::rename(next, path);
        }
    }
    int failures = 0;
    // A hundred opens race the writer, and each must list one set of names whole.
    for (int start = 0; start < 100; ++start) {
        UserStoreSession session;
        const auto text = user_store::UserDatabaseFileConnectionString(password, path);
        if (readAhead) {
            data::reader::StartReaderEarly(READER_WITH_PROBES);
            user_store::SendStartAhead(text);
            session.connection.SetReaderExecutable(READER_WITH_PROBES);
        }
        try {
            session.Open(text);
            const auto names = session.Names();
            // The names must equal one list exactly, so a mix of old and new names fails here.
            EXPECT_TRUE(names == before || names == after) << names.size() << " names";
        } catch (const EDatabaseError &error) {
            // Each failing start is recorded with its number and the engine's message, and
            // counted.
            ADD_FAILURE() << "start " << start << ": " << error.what();
            ++failures;
        }
    }
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    // Even one failed open among the 100 fails the test here as well.
    EXPECT_EQ(failures, 0);
}

// Names the two instances after how the reader is started.
INSTANTIATE_TEST_SUITE_P(Start, ReplacedWhileOpening, testing::Bool(),
                         [](const auto &info) { return info.param ? "readAhead" : "byTheConnection"; });

} // namespace
