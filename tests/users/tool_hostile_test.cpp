// userlogin-users over files made to harm it, and over files that change or vanish under it: no text
// from a file runs, no statement runs without end, no change of another program is lost, and a run that
// dies or meets a full disk leaves the old file or the new one, and nothing beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "data/sqlite/sqlite_handle.h"
#include "test_database.h"
#include "tool_runner.h"
#include "user_store_session.h"

namespace {

namespace fs = std::filesystem;
using user_store::CheckOutcome;

constexpr char kPrivateRow[] = "private-row-of-root";

std::string Quoted(const std::string &text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// Rewrites the stored text of one schema entry, as an editor of the file can.
void SetSchemaText(const std::string &path, const std::string &entry, const std::string &sql) {
    auto db = sqlite::Database::OpenReadWrite(path);
    db.Execute("pragma writable_schema = 1; update sqlite_master set sql = " + Quoted(sql) +
               " where name = " + Quoted(entry) + "; pragma writable_schema = 0");
}

bool HasTable(const std::string &path, const std::string &table) {
    auto db = sqlite::Database::OpenReadWrite(path);
    sqlite::Statement find(db, "select 1 from sqlite_master where name = ?");
    find.BindText(1, table);
    return find.Step();
}

std::string ErrLabel(const std::vector<std::string> &args, const Result &result) {
    std::string label;
    for (const auto &arg : args)
        label += arg + " ";
    return label + "-> " + std::to_string(result.exit) + ": " + result.err;
}

class HostileFile : public ::testing::Test {
protected:
    std::string Path(const std::string &name) const { return folder / name; }

    // A plain file of small pages (a copy into new pages was made for any change of it) holding alice.
    std::string MakeUsers(const std::string &name) const {
        const std::string path = Path(name);
        auto db = sqlite::Database::OpenReadWrite(path);
        db.Execute("pragma page_size = 1024; create table userinfo(name TEXT NOT NULL UNIQUE COLLATE NOCASE, "
                   "password TEXT); insert into userinfo values('alice', 'wonderland'); create index "
                   "userinfo_password on userinfo(password); create view names as select name from userinfo");
        return path;
    }

    // Stored text that, run as a script, writes a file outside and copies a private table in.
    std::string Attack(const std::string &entryText) const {
        return entryText + "; COMMIT; ATTACH " + Quoted("file:" + Path("outside.db") + "?mode=rwc") +
               " AS x; CREATE TABLE x.t(v); ATTACH " + Quoted("file:" + privateDb + "?mode=ro") +
               " AS p; CREATE TABLE main.copied AS SELECT * FROM p.secrets; BEGIN";
    }

    void SetUp() override {
        auto db = sqlite::Database::OpenReadWrite(privateDb);
        db.Execute(std::string("create table secrets(v); insert into secrets values('") + kPrivateRow + "')");
        WriteFile(Path("new-password"), "");
        WriteFile(Path("new-key"), "x'00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF'\n");
        WriteFile(Path("plain.csv"), "name,password\nzed,zz\n");
    }

    // Every verb over `target` (copied fresh for each), and `target` as a source of import.
    struct VerbRun {
        std::string label;
        std::vector<std::string> args; // "%" stands for the copy
        std::string input;
    };
    std::vector<VerbRun> EveryVerb() const {
        return {
            {"add", {"add", "%", "bob"}, "pw\n"},
            {"passwd", {"passwd", "%", "alice"}, "pw2\n"},
            {"remove", {"remove", "%", "alice"}, ""},
            {"list", {"list", "%"}, ""},
            {"import into it", {"import", "%", Path("plain.csv")}, ""},
            {"rekey to encrypted", {"rekey", "%", "--new-password-file", Path("new-key")}, ""},
            {"import from it", {"import", "@", "%"}, ""},
        };
    }

    // The arguments with `%` as a fresh copy of `from` and `@` as a fresh empty users file.
    std::vector<std::string> Arguments(const VerbRun &verb, const std::string &from,
                                       const std::string &copy) {
        fs::remove(copy);
        fs::copy_file(from, copy);
        std::vector<std::string> args = verb.args;
        for (auto &arg : args) {
            if (arg == "%")
                arg = copy;
            if (arg == "@") {
                arg = copy + "-target";
                fs::remove(arg);
                EXPECT_EQ(RunTool({"create", "--plain-passwords", arg}).exit, 0);
            }
        }
        return args;
    }

    TemporaryFolder folder;
    TemporaryFolder privateFolder;
    const std::string privateDb = privateFolder / "private.db";
};

TEST_F(HostileFile, SchemaTextNeverRuns) {
    struct Entry {
        const char *label;
        std::string name, text;
    };
    const std::vector<Entry> entries = {
        {"in userinfo", "userinfo",
         "CREATE TABLE userinfo(name TEXT NOT NULL UNIQUE COLLATE NOCASE, password TEXT)"},
        {"in an index", "userinfo_password", "CREATE INDEX userinfo_password on userinfo(password)"},
        {"in a view", "names", "CREATE VIEW names as select name from userinfo"},
    };
    for (const Entry &entry : entries) {
        const std::string hostile = MakeUsers(std::string("hostile-") + entry.name + ".db");
        SetSchemaText(hostile, entry.name, Attack(entry.text));
        for (const VerbRun &verb : EveryVerb()) {
            SCOPED_TRACE(std::string(entry.label) + ", " + verb.label);
            const std::string copy = Path("copy.db");
            const auto args = Arguments(verb, hostile, copy);
            const Result result = RunTool(args, {verb.input});
            // The file is sound apart from the text after its first statement, which the engine never
            // parses: every verb does its work.
            EXPECT_EQ(result.exit, 0) << ErrLabel(args, result);
            EXPECT_FALSE(fs::exists(Path("outside.db")));
            for (const std::string &written : {copy, copy + "-target"}) {
                if (!fs::exists(written))
                    continue;
                if (verb.label == "rekey to encrypted") {
                    // Back to plain to look inside.
                    ASSERT_EQ(
                        RunTool(
                            {"rekey", written, "--new-password-file", Path("new-password")},
                            {"", std::string(
                                     "x'00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF'")})
                            .exit,
                        0);
                }
                EXPECT_EQ(ReadFile(written).find(kPrivateRow), std::string::npos);
                EXPECT_FALSE(HasTable(written, "copied"));
            }
            EXPECT_EQ(result.out.find(kPrivateRow), std::string::npos);
            for (const auto &name : NamesIn(folder.Path()))
                EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
            EXPECT_EQ(NamesIn(privateFolder.Path().string()), std::vector<std::string>{"private.db"});
            fs::remove(Path("outside.db"));
        }
    }
}

// The database readers still running that one of `starters` started (a reader's argument is its starter's
// process id), after a moment for the kernel to end them.
std::size_t ReadersStartedBy(const std::vector<pid_t> &starters) {
    std::size_t left = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        left = 0;
        for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream file(entry.path() / "cmdline"); // gone, or no process: nothing read
            const std::string arguments{std::istreambuf_iterator<char>(file),
                                        std::istreambuf_iterator<char>()};
            const auto split = arguments.find('\0');
            if (split == std::string::npos || !arguments.substr(0, split).ends_with("userlogin-reader"))
                continue;
            const std::string starter =
                arguments.substr(split + 1, arguments.find('\0', split + 1) - split - 1);
            for (const pid_t pid : starters)
                left += starter == std::to_string(pid);
        }
        if (left == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return left;
}

TEST_F(HostileFile, AStatementThatDoesNotEndEndsAtTheDeadline) {
    // The name is computed by a function that takes minutes in one call, where no count of the engine's
    // steps can stop it: trim with a long set of characters (small enough that trim's own table of them stays
    // under the bound on one value).
    const std::string slow = Path("slow.db");
    {
        auto db = sqlite::Database::OpenReadWrite(slow);
        db.Execute("create table userinfo(realname TEXT, password TEXT, name TEXT GENERATED ALWAYS AS "
                   "(realname) VIRTUAL); insert into userinfo(realname, password) values('alice', 'pw')");
    }
    SetSchemaText(
        slow, "userinfo",
        "CREATE TABLE userinfo(realname TEXT, password TEXT, name TEXT GENERATED ALWAYS AS (realname || "
        "trim(hex(zeroblob(500000)), replace(hex(zeroblob(40000)), '0', 'b') || '0')) VIRTUAL)");
    std::vector<std::unique_ptr<ToolRun>> runs;
    std::vector<std::vector<std::string>> arguments;
    int n = 0;
    const auto start = std::chrono::steady_clock::now();
    // All at once: each waits out the deadline.
    const auto verbs = EveryVerb();
    for (const VerbRun &verb : verbs) {
        arguments.push_back(Arguments(verb, slow, Path("copy" + std::to_string(n++) + ".db")));
        runs.push_back(std::make_unique<ToolRun>(arguments.back(), RunOptions{verb.input}));
    }
    std::vector<pid_t> tools;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        tools.push_back(runs[i]->Pid());
        const Result result = runs[i]->Wait();
        const std::string &label = verbs[i].label;
        // Every verb reads a name, the rekey's copy too.
        EXPECT_EQ(result.exit, 1) << label << ": " << ErrLabel(arguments[i], result);
        EXPECT_NE(result.err.find("ran past 10 s"), std::string::npos) << label << ": " << result.err;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
    // A tool that gave up leaves no database reader computing on behind it.
    EXPECT_EQ(ReadersStartedBy(tools), 0u);
    std::size_t temporaries = 0;
    for (const auto &name : NamesIn(folder.Path()))
        temporaries += name.find(".tmp-") != std::string::npos;
    EXPECT_EQ(temporaries, 0u);
}

// The fixture's FIFO lets a test act while the tool waits just before it replaces the file.
class ChangedUnderTheTool : public HostileFile {
protected:
    // Starts the tool, does `meanwhile` while it waits before its replace, then lets it go on.
    Result RunWhile(const std::vector<std::string> &args, const std::string &input,
                    const std::function<void()> &meanwhile) {
        const std::string fifo = Path("pause");
        fs::remove(fifo);
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        RunOptions options{input};
        options.environment["USERLOGIN_USERS_TEST_PAUSE"] = fifo;
        options.pausable = true;
        ToolRun run(args, options);
        int writer = -1;
        // It opens the FIFO when it reaches the pause; a run that fails earlier never does.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && !run.Ended() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GE(writer, 0) << "the tool never reached its replace";
        if (writer >= 0) {
            meanwhile();
            ::close(writer);
        }
        Result result = run.Wait();
        fs::remove(fifo);
        return result;
    }
};

TEST_F(ChangedUnderTheTool, AReplacedOrRewrittenFileIsLeftAsTheOtherProgramMadeIt) {
    struct Change {
        const char *label;
        std::function<void(const std::string &)> apply;
    };
    const std::vector<Change> changes = {
        {"renamed over",
         [&](const std::string &path) {
             const std::string other = Path("other.db");
             fs::copy_file(path, other);
             {
                 auto db = sqlite::Database::OpenReadWrite(other);
                 db.Execute("insert into userinfo values('carol', 'c-pw')");
             }
             ASSERT_EQ(::chmod(other.c_str(), 0666), 0);
             ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
         }},
        // As cp does: the same file, new contents. (An engine cannot write it meanwhile: the tool holds the
        // engine's read lock.)
        {"copied into",
         [&](const std::string &path) {
             const std::string other = Path("other.db");
             fs::copy_file(path, other);
             {
                 auto db = sqlite::Database::OpenReadWrite(other);
                 db.Execute("insert into userinfo values('carol', 'c-pw')");
             }
             WriteFile(path, ReadFile(other));
             fs::remove(other);
         }},
    };
    const std::string users = MakeUsers("users.db");
    ASSERT_EQ(::chmod(users.c_str(), 0640), 0);
    for (const Change &change : changes) {
        for (const VerbRun &verb : EveryVerb()) {
            if (verb.label == "list" || verb.label == "import from it")
                continue; // they change nothing
            SCOPED_TRACE(std::string(change.label) + ", " + verb.label);
            const std::string copy = Path("copy.db");
            const auto args = Arguments(verb, users, copy);
            const Result result = RunWhile(args, verb.input, [&] { change.apply(copy); });
            EXPECT_EQ(result.exit, 1) << ErrLabel(args, result);
            EXPECT_NE(result.err.find("another program replaced or changed it"), std::string::npos)
                << result.err;
            // The other program's change is there, and nothing of this run.
            EXPECT_EQ(WindowAnswer(copy, "", "carol", "c-pw"), CheckOutcome::Matched);
            EXPECT_EQ(WindowAnswer(copy, "", "alice", "wonderland"), CheckOutcome::Matched);
            EXPECT_EQ(WindowAnswer(copy, "", "bob", "pw"), CheckOutcome::NotMatched);
            EXPECT_EQ(WindowAnswer(copy, "", "zed", "zz"), CheckOutcome::NotMatched);
            struct stat after {};
            ASSERT_EQ(::stat(copy.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode & 07777, std::string(change.label) == "renamed over" ? 0666u : 0640u);
            std::size_t beside = 0;
            for (const auto &name : NamesIn(folder.Path()))
                beside += name.starts_with("copy.db.");
            EXPECT_EQ(beside, 0u);
        }
    }
    // Undisturbed, the same run goes through.
    const std::string copy = Path("copy.db");
    const auto args = Arguments(EveryVerb()[0], users, copy);
    const Result result = RunWhile(args, "pw\n", [] {});
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_EQ(WindowAnswer(copy, "", "bob", "pw"), CheckOutcome::Matched);
    struct stat after {};
    ASSERT_EQ(::stat(copy.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// The installed tool never reads the tests' variable: with it naming a FIFO no one writes, a change still
// goes through.
TEST_F(ChangedUnderTheTool, TheInstalledToolIgnoresTheTestsPause) {
    const std::string fifo = Path("pause");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string users = MakeUsers("users.db");
    RunOptions options{"pw\n"};
    options.environment["USERLOGIN_USERS_TEST_PAUSE"] = fifo;
    ToolRun run({"add", users, "bob"}, options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!run.Ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(run.Ended()) << "the installed tool waits at the FIFO";
    EXPECT_EQ(run.Wait().exit, 0);
    EXPECT_EQ(WindowAnswer(users, "", "bob", "pw"), CheckOutcome::Matched);
}

} // namespace

namespace {

class Bounds : public HostileFile {};

TEST_F(Bounds, ACsvOverABoundIsRefusedWholeNamingTheLine) {
    struct Case {
        const char *label;
        std::string text;
        int exit;
        std::string errContains;
    };
    const std::string field(4096, 'f');
    const std::vector<Case> cases = {
        {"a field at the bound", "name,password\nlong," + field + "\n", 0, ""},
        {"a field past the bound", "name,password\nok,1\nlong," + field + "f\nlater,2\n", 1,
         "line 3: a field is longer than 4096 bytes"},
        {"a quoted name past the bound", "name,password\n\"" + field + "\n" + field + "\",1\n", 1,
         "line 2: a field is longer"},
        // The quote that a doubled one stands for counts too: it took a field past the bound, unbounded.
        {"a doubled quote past the bound", "name,password\nok,1\n\"" + field + "\"\"" + field + "\",2\n", 1,
         "line 3: a field is longer than 4096 bytes"},
        // A line of commas would grow a list of fields without end.
        {"a line of commas", "name,password\nok,1\n" + std::string(1 << 20, ',') + "\n", 1,
         "line 3: a record must have two fields, not more"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string users = Path("users.db");
        fs::remove(users);
        ASSERT_EQ(RunTool({"create", "--plain-passwords", users}).exit, 0);
        const std::string before = ReadFile(users);
        WriteFile(Path("source.csv"), c.text);
        const Result result = RunTool({"import", users, Path("source.csv")});
        EXPECT_EQ(result.exit, c.exit) << result.err;
        EXPECT_NE(result.err.find(c.errContains), std::string::npos) << result.err;
        if (c.exit != 0) {
            EXPECT_EQ(ReadFile(users), before);
        }
        EXPECT_EQ(result.err.find("ffff"), std::string::npos) << "a field in a message";
    }
}

TEST_F(Bounds, ACsvFileOverItsBoundIsRefusedNotCut) {
    // Sparse past 1 GiB, where the import cut the file and took a part of a line for a password; later
    // lines went missing.
    const std::string csv = Path("big.csv");
    WriteFile(csv, "name,password\nbob,first-ten-bytes-of-a-longer-password\n");
    ASSERT_EQ(::truncate(csv.c_str(), (off_t{1} << 30) + 100), 0);
    const std::string users = Path("users.db");
    ASSERT_EQ(RunTool({"create", "--plain-passwords", users}).exit, 0);
    const std::string before = ReadFile(users);
    const Result result = RunTool({"import", users, csv});
    EXPECT_EQ(result.exit, 1);
    EXPECT_NE(result.err.find("The CSV file is larger than this program imports (256 MiB)"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(ReadFile(users), before);
}

class Interrupted : public HostileFile {
protected:
    // A file large enough that a change of it takes a while to write.
    std::string MakeLarge() {
        std::vector<UserRow> rows;
        for (int i = 0; i < 20'000; ++i)
            rows.push_back({"user" + std::to_string(i), "password-" + std::to_string(i)});
        const std::string path = Path("users.db");
        WriteUserDatabase(path, rows);
        return path;
    }

    // The folder holds the database and, at most, temporaries named for it.
    void ExpectNothingBeside(const std::string &path, bool temporariesAllowed) {
        const std::string base = fs::path(path).filename().string();
        for (const auto &name : NamesIn(folder.Path())) {
            if (name == base || name == "new-password" || name == "new-key" || name == "plain.csv")
                continue;
            EXPECT_TRUE(temporariesAllowed && name.starts_with(base + ".tmp-")) << name;
        }
    }
};

TEST_F(Interrupted, KilledAtRandomMomentsTheFileIsOldOrNewAndNothingStays) {
    const std::string users = MakeLarge();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(RunTool({"add", users, "first"}, {"pw\n"}).exit, 0);
    const auto oneRun = std::chrono::steady_clock::now() - started;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long long> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(oneRun).count() * 5 / 4);
    int killed = 0, leftovers = 0;
    for (int i = 0; i < 30; ++i) {
        const std::string name = "killed" + std::to_string(i);
        {
            ToolRun run({"add", users, name}, {"pw\n"});
            std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
            ::kill(run.Pid(), SIGKILL);
            killed += run.Wait().exit == 128 + SIGKILL;
        }
        EXPECT_EQ(WindowAnswer(users, "", "user19999", "password-19999"), CheckOutcome::Matched) << i;
        EXPECT_EQ(WindowAnswer(users, "", "first", "pw"), CheckOutcome::Matched) << i;
        for (const auto &entry : NamesIn(folder.Path()))
            leftovers += entry.find(".tmp-") != std::string::npos;
        // Only where the new file was named for its rename and not renamed yet, and the next run takes it.
        ExpectNothingBeside(users, true);
    }
    ASSERT_EQ(RunTool({"add", users, "last"}, {"pw\n"}).exit, 0);
    ExpectNothingBeside(users, false);
    EXPECT_EQ(WindowAnswer(users, "", "last", "pw"), CheckOutcome::Matched);
    std::printf("%d of 30 runs killed before their end; %d temporaries seen right after\n", killed,
                leftovers);
}

TEST_F(Interrupted, AFullFileSystemLeavesTheOldFileAndNothingBeside) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a small file system of its own";
    // A private mount namespace: the small file system is seen by this process and its children only.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "cannot make a mount namespace here: " << std::strerror(errno);
    TemporaryFolder small;
    if (::mount("tmpfs", small.Path().c_str(), "tmpfs", 0, "size=2m,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    const std::string users = small / "users.db";
    std::vector<UserRow> rows;
    for (int i = 0; i < 20'000; ++i)
        rows.push_back({"user" + std::to_string(i), "password-" + std::to_string(i)});
    WriteUserDatabase(users, rows);
    const std::string before = ReadFile(users);
    ASSERT_GT(before.size(), 600'000u);
    // Less room than one more copy needs.
    struct statvfs room {};
    ASSERT_EQ(::statvfs(small.Path().c_str(), &room), 0);
    const auto free = std::uint64_t(room.f_bavail) * room.f_frsize;
    WriteFile(small / "filler", std::string(std::size_t(free - before.size() / 2), 'x'));
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"add", users, "bob"},
                                               {"remove", users, "user1"},
                                               {"rekey", users, "--new-password-file", Path("new-key")}}) {
        SCOPED_TRACE(args[0]);
        const Result result = RunTool(args, {"pw\n"});
        EXPECT_EQ(result.exit, 1);
        EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
        EXPECT_EQ(ReadFile(users), before);
        EXPECT_EQ(NamesIn(small.Path().string()), (std::vector<std::string>{"filler", "users.db"}));
    }
    fs::remove(small / "filler");
    EXPECT_EQ(RunTool({"add", users, "bob"}, {"pw\n"}).exit, 0);
    EXPECT_EQ(WindowAnswer(users, "", "bob", "pw"), CheckOutcome::Matched);
    EXPECT_EQ(NamesIn(small.Path().string()), std::vector<std::string>{"users.db"});
    ::umount2(small.Path().c_str(), MNT_DETACH);
}

} // namespace

namespace {

TEST_F(Interrupted, TheNextChangeRemovesWhatADeadRunLeftAndNothingElse) {
    const std::string users = Path("users.db");
    ASSERT_EQ(RunTool({"create", "--plain-passwords", users}).exit, 0);
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string ofDead = users + ".tmp-" + std::to_string(dead) + "-0-0";
    const std::string ofLive = users + ".tmp-" + std::to_string(::getpid()) + "-0-0";
    const std::string notOurs = users + ".tmp-" + std::to_string(dead) + "-notes";
    for (const std::string &path : {ofDead, ofLive, notOurs})
        WriteFile(path, "x");
    ASSERT_EQ(RunTool({"add", users, "bob"}, {"pw\n"}).exit, 0);
    EXPECT_FALSE(fs::exists(ofDead));
    EXPECT_TRUE(fs::exists(ofLive)); // its writer may still rename it
    EXPECT_TRUE(fs::exists(notOurs));
}

} // namespace
