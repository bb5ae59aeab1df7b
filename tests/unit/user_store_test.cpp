// The user store over SQLite-format files: opening, the name list and the check.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "data/database_error.h"
#include "data/sqlite/sqlite_handle.h"
#include "failure_of.h"
#include "test_database.h"
#include "user_store/user_database.h"
#include "user_store/user_store.h"
#include "user_store_session.h"

namespace {

using user_store::CheckOutcome;

// Mixes a semicolon, an apostrophe and a double quote, so both the connection string and the SQL
// text see grammar characters; its first five characters are what the bad-file test searches
// messages for.
const std::string kSecret = "Sw0rdf1sh;'\"";

// Each test gets a fresh folder, a counter for unique file names and one UserStoreSession, whose
// connection and query are exposed for tests that drive them directly.
class UserStoreTest : public testing::Test {
public:
    std::string Write(const std::vector<UserRow> &rows, const std::string &key = {},
                      const UserDatabaseLayout &layout = {}) {
        // The counter is bumped first, so a test's files are db1, db2 and so on, and several
        // databases in one test never overwrite each other.
        const auto path = folder_ / ("db" + std::to_string(++files_));
        WriteUserDatabase(path, rows, key, layout);
        return path;
    }

    // Opens as the program does; throws what opening throws.
    void Open(const std::string &path, const std::string &password) {
        // The connection string names the file directly, through the same pieces as the program's
        // own string.
        session_.Open(user_store::UserDatabaseFileConnectionString(password, path));
    }
    std::vector<std::string> Names() { return session_.Names(); }
    CheckOutcome Check(const std::string &name, const std::string &password) {
        return session_.Check(name, password);
    }

protected:
    TemporaryFolder folder_;
    int files_ = 0;
    UserStoreSession session_;
    // Bound to members of session_, which is declared first and so already constructed when these
    // references are initialised.
    TADOConnection &connection_ = session_.connection;
    TADOQuery &query_ = session_.query;
};

TEST_F(UserStoreTest, namesComeInTheDatabasesOrderWithDuplicatesEmptiesAndNulls) {
    Open(Write({{"carol", "1"},
                {"Bob", "2"},
                {"alice", "3"},
                {"", "4"},
                {std::nullopt, "5"},
                {"bob", "6"},
                {"张三", "7"},
                {"alice", "8"}}),
         "");
    // Null names read as empty text and duplicates are kept. The order is not byte order, in which
    // "Bob" would come before "alice".
    EXPECT_EQ(Names(), (std::vector<std::string>{"", "", "alice", "alice", "Bob", "bob", "carol", "张三"}));
}

// The window keeps the taken list for as long as it is open, and checks on the same query meanwhile.
TEST_F(UserStoreTest, aTakenNameListOutlivesItsQueryWhichGoesOnChecking) {
    Open(Write({{"alice", "pw"}, {"bob", "other"}}), "");
    // Taking the names empties the query: it goes inactive, and a second TakeResult throws. The
    // list stays readable after later checks reuse that query.
    const user_store::NameList names = session_.store.TakeNames();
    EXPECT_FALSE(query_.Active());
    EXPECT_THROW(query_.TakeResult(), EDatabaseError);
    EXPECT_EQ(Check("alice", "pw"), CheckOutcome::Matched);
    EXPECT_EQ(Check("bob", "pw"), CheckOutcome::NotMatched);
    ASSERT_EQ(names.Size(), 2u);
    EXPECT_EQ(names.Name(0), "alice");
    EXPECT_EQ(names.Name(1), "bob");
}

TEST_F(UserStoreTest, anEmptyTableYieldsNoNamesAndNeverMatches) {
    Open(Write({}), "");
    EXPECT_TRUE(Names().empty());
    // Even an empty name and password match nothing when there are no rows.
    EXPECT_EQ(Check("", ""), CheckOutcome::NotMatched);
    EXPECT_EQ(Check("admin", "admin"), CheckOutcome::NotMatched);
}

struct CheckCase {
    const char *name;
    const char *password;
    CheckOutcome expected;
};

// Runs every CheckCase against the same ten-row file.
class CheckTest : public UserStoreTest, public testing::WithParamInterface<CheckCase> {};

TEST_P(CheckTest, answersByTheStoredValues) {
    // The rows cover duplicates, blank and null names and passwords, quote and semicolon
    // characters, text shaped like SQL, and non-ASCII text.
    Open(Write({{"admin", "secret"},
                {"twice", "same"},
                {"twice", "same"},
                {"", "blank-name"},
                {"no-password", ""},
                {"null-password", std::nullopt},
                {std::nullopt, "null-name"},
                {"o'brien", "a\"b;c"},
                {"x' or '1'='1", "' or 1=1 --"},
                {"张三", "密码"}}),
         "");
    Names(); // the check replaces the open name list on the same query
    const auto &c = GetParam();
    // The name and password are printed when the expectation fails.
    EXPECT_EQ(Check(c.name, c.password), c.expected) << c.name << " / " << c.password;
}

// one case a line reads as a table
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Pairs, CheckTest,
    testing::Values(
        CheckCase{"admin", "secret", CheckOutcome::Matched},
        CheckCase{"admin", "wrong", CheckOutcome::NotMatched},
        CheckCase{"ADMIN", "secret", CheckOutcome::Matched},    // the name keeps the file's comparison
        CheckCase{"admin", "SECRET", CheckOutcome::NotMatched}, // the password is exact
        CheckCase{"admin", "secret ", CheckOutcome::NotMatched},
        CheckCase{"twice", "same", CheckOutcome::Matched},
        CheckCase{"", "blank-name", CheckOutcome::Matched},
        CheckCase{"no-password", "", CheckOutcome::Matched},
        CheckCase{"", "", CheckOutcome::NotMatched},
        CheckCase{"null-password", "", CheckOutcome::NotMatched},
        CheckCase{"", "null-name", CheckOutcome::NotMatched},
        CheckCase{"o'brien", "a\"b;c", CheckOutcome::Matched},
        CheckCase{"admin", "' or '1'='1", CheckOutcome::NotMatched},
        CheckCase{"admin' --", "", CheckOutcome::NotMatched},
        CheckCase{"x' or '1'='1", "' or 1=1 --", CheckOutcome::Matched},
        CheckCase{"admin; drop table userinfo", "x", CheckOutcome::NotMatched},
        CheckCase{"张三", "密码", CheckOutcome::Matched}));
// clang-format on

// A column without a type keeps numbers as numbers, and one of numeric type turns digits into them: either
// way a listed user logs in with the text the list shows. The password takes no other spelling of its
// number; the name keeps the file's comparison, which in a numeric column takes any.
TEST_F(UserStoreTest, valuesStoredAsNumbersCompareAsTheirText) {
    // One expected answer for each column layout, since the two layouts store the same inserts
    // differently.
    struct NumberCase {
        const char *name;
        const char *password;
        CheckOutcome typeless;
        CheckOutcome numeric;
    };
    // Short names that keep the table below one case per line.
    constexpr auto Yes = CheckOutcome::Matched;
    constexpr auto No = CheckOutcome::NotMatched;
    // clang-format off
    const NumberCase cases[] = {
        {"1001", "1234", Yes, Yes},
        {"1.5", "2.25", Yes, Yes},
        {"alice", "7", Yes, Yes},
        {"1001", "01234", No, No},
        {"1001", "1234.0", No, No},
        {"alice", "7.0", No, No},
        {"1001.0", "1234", No, Yes},
        {"01001", "1234", No, Yes},
        {"1.50", "2.25", No, Yes},
    };
    // clang-format on
    for (const bool typeless : {true, false}) {
        // Each pass takes a new file name from the fixture's counter.
        const auto path = folder_ / ("numbers" + std::to_string(++files_));
        {
            // The handle lives only inside this block, so the writer is closed before the session
            // opens the file.
            auto db = sqlite::Database::OpenReadWrite(path);
            // Without a declared type the inserted numbers keep numeric storage; with INTEGER
            // declared, SQLite's numeric affinity applies to text compared against the column as
            // well.
            db.Execute(typeless ? "create table userinfo(name, password)"
                                : "create table userinfo(name INTEGER, password INTEGER)");
            db.Execute("insert into userinfo values(1001, 1234), (1.5, 2.25), ('alice', 7)");
        }
        SCOPED_TRACE(typeless ? "columns without a type" : "columns of numeric type");
        UserStoreSession session;
        session.Open(user_store::UserDatabaseFileConnectionString("", path));
        // Stored numbers list as their text, 1001 as "1001" and 1.5 as "1.5".
        EXPECT_EQ(session.Names(), (std::vector<std::string>{"1.5", "1001", "alice"}));
        // For example, "01001" matches only in the numeric column, where it compares equal to the
        // stored 1001; in the typeless column it stays text and fails.
        for (const auto &c : cases)
            EXPECT_EQ(session.Check(c.name, c.password), typeless ? c.typeless : c.numeric)
                << c.name << " / " << c.password;
    }
}

TEST_F(UserStoreTest, theStatementSurvivesHostileTextAndLaterChecksStillWork) {
    Open(Write({{"admin", "secret"}}), "");
    // The name closes a quote and appends a drop. The later match and the unchanged name list show
    // the table survived and the text never ran as SQL.
    EXPECT_EQ(Check("x'); drop table userinfo; --", "select * from userinfo"), CheckOutcome::NotMatched);
    EXPECT_EQ(Check("admin", "secret"), CheckOutcome::Matched);
    EXPECT_EQ(Names(), std::vector<std::string>{"admin"});
}

TEST_F(UserStoreTest, anEncryptedFileOpensWithItsPasswordOnly) {
    // Written encrypted with kSecret, and opened with that same password.
    const auto path = Write({{"admin", "secret"}}, kSecret);
    Open(path, kSecret);
    EXPECT_EQ(Check("admin", "secret"), CheckOutcome::Matched);
}

TEST_F(UserStoreTest, aPlainFileOpensWhateverThePasswordSettingHolds) {
    // The password setting plays no part for a file that was written without a key.
    Open(Write({{"admin", "secret"}}), kSecret);
    EXPECT_EQ(Names(), std::vector<std::string>{"admin"});
}

TEST_F(UserStoreTest, onceConnectedTheConnectionStringHidesThePassword) {
    const auto path = Write({{"admin", "secret"}}, kRawTestKey);
    // Before connecting, the string still holds the key as it was set.
    connection_.SetConnectionString(user_store::UserDatabaseFileConnectionString(kRawTestKey, path));
    EXPECT_NE(connection_.ConnectionString().find(kRawTestKey), std::string::npos);
    connection_.SetConnected(true);
    // Once connected, the string shown leaves out the password piece entirely but keeps the Data
    // Source.
    const auto shown = connection_.ConnectionString();
    EXPECT_EQ(shown.find("2DD29CA8"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Password"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Data Source="), std::string::npos) << shown;
}

// Each bad file must fail somewhere on the way from opening to the check, with the engine's words and
// without the password, and is never answered "not matched".
struct BadFileCase {
    // A label used for printing and, made safe, as the test's name.
    const char *what;
    // Builds the bad file in the given folder; it may use the fixture to write a database first.
    std::function<std::string(UserStoreTest &, const TemporaryFolder &)> make; // returns the path
    // The password setting used when opening.
    std::string password;
    // Text that must appear in the failure message.
    const char *words;
};

// These let gtest print a case by its label or its pair, instead of dumping raw bytes.
void PrintTo(const BadFileCase &c, std::ostream *out) { *out << c.what; }
void PrintTo(const CheckCase &c, std::ostream *out) { *out << c.name << " / " << c.password; }

class BadFileTest : public UserStoreTest, public testing::WithParamInterface<BadFileCase> {};

// A fixed seed makes the bytes, and so the test, the same on every run; char() keeps the low eight
// bits of each draw.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto &b : bytes)
        b = char(random());
    return bytes;
}

TEST_P(BadFileTest, failsWithTheEnginesWordsAndNoSecret) {
    const auto &c = GetParam();
    const auto path = c.make(*this, folder_);
    // All three steps run, and whichever throws first supplies the message, so a bad file may fail
    // at opening, at listing or at the check.
    const Failure failure = FailureOf([&] {
        Open(path, c.password);
        Names();
        Check("admin", "secret");
    });
    // Any answer at all fails here, a NotMatched answer included.
    ASSERT_TRUE(failure.thrown) << c.what << ": no failure";
    const std::string &message = failure.message;
    EXPECT_NE(message.find(c.words), std::string::npos) << c.what << ": " << message;
    // The password used is searched for only when one was given.
    if (!c.password.empty()) {
        EXPECT_EQ(message.find(c.password), std::string::npos) << c.what << ": " << message;
    }
    // kSecret's first five characters, so even part of that secret must never show, whatever
    // password the case used.
    EXPECT_EQ(message.find("Sw0rd"), std::string::npos) << c.what << ": " << message;
}

// A maker of a file holding these bytes.
auto FileOf(std::string bytes) {
    // The bytes are captured by value, so the maker owns them after FileOf returns; every such
    // maker writes bad.mdb.
    return [bytes](UserStoreTest &, const TemporaryFolder &folder) {
        const auto path = folder / "bad.mdb";
        WriteFile(path, bytes);
        return path;
    };
}

std::string Truncated(UserStoreTest &, const TemporaryFolder &folder, const std::string &key,
                      std::size_t keep) {
    const auto full = folder / "full";
    std::vector<UserRow> rows;
    // 500 rows take far more than 1500 bytes, and 1500 is not a multiple of any page size of 512
    // or more, so the cut always ends within a page.
    for (int i = 0; i < 500; ++i)
        rows.push_back({"user" + std::to_string(i), "pw"});
    WriteUserDatabase(full, rows, key);
    const auto path = folder / "truncated";
    WriteFile(path, ReadFile(full).substr(0, keep));
    return path;
}

// A writer that dies mid-transaction leaves a hot journal beside the file.
std::string WithHotJournal(UserStoreTest &t, const TemporaryFolder &) {
    const auto path = t.Write({{"admin", "secret"}});
    // The child takes a one-page cache so its inserts spill to disk mid-transaction; _exit skips
    // db's destructor, so the transaction is neither committed nor closed, and the journal stays
    // behind.
    const pid_t writer = fork();
    if (writer == 0) {
        auto db = sqlite::Database::OpenReadWrite(path);
        db.Execute("pragma cache_size=1");
        db.Execute("begin");
        for (int i = 0; i < 5000; ++i)
            db.Execute("insert into userinfo values('user" + std::to_string(i) + "', 'x')");
        _exit(0);
    }
    // The parent waits for the child, so the journal exists before the test opens the file.
    waitpid(writer, nullptr, 0);
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFileTest,
    testing::Values(BadFileCase{"missing", [](auto &, auto &f) { return f / "absent.mdb"; }, kSecret,
                                "No such file or directory"},
                    BadFileCase{"zero bytes", FileOf(""), kSecret, "not a database"},
                    BadFileCase{"random bytes", FileOf(RandomBytes(8192, 1)), "", "is not a database"},
                    BadFileCase{"random bytes with a password", FileOf(RandomBytes(8192, 2)), kRawTestKey,
                                "password is not valid"},
                    BadFileCase{"truncated plain", [](auto &t, auto &f) { return Truncated(t, f, "", 1500); },
                                "", "malformed"},
                    BadFileCase{"truncated encrypted",
                                [](auto &t, auto &f) { return Truncated(t, f, kRawTestKey, 1500); },
                                kRawTestKey, "truncated"},
                    BadFileCase{"wrong password",
                                [](auto &t, auto &) {
                                    // Encrypted with kRawTestKey but opened with kSecret.
                                    return t.Write({{"admin", "secret"}}, kRawTestKey);
                                },
                                kSecret, "password is not valid"},
                    BadFileCase{"missing password",
                                [](auto &t, auto &) {
                                    // The same encrypted file, opened with no password set.
                                    return t.Write({{"admin", "secret"}}, kRawTestKey);
                                },
                                "", "no database password is set"},
                    BadFileCase{"missing table",
                                [](auto &, auto &f) {
                                    // A database whose only table has another name, so the
                                    // userinfo table is missing.
                                    auto db = sqlite::Database::OpenReadWrite(f / "other");
                                    db.Execute("create table users(name, password)");
                                    return f / "other";
                                },
                                kSecret, "no such table: userinfo"},
                    BadFileCase{"missing password column",
                                [](auto &t, auto &) {
                                    // The password column is named pass instead, and the layout
                                    // drops the name index.
                                    return t.Write({{"admin", std::nullopt}}, "",
                                                   {.nameIndex = false, .passwordColumn = "pass TEXT"});
                                },
                                "", "no such column: password"},
                    BadFileCase{"hot journal", WithHotJournal, "", "interrupted write"},
                    BadFileCase{"a folder",
                                [](auto &, auto &f) {
                                    // A folder and a pipe must be refused before any read; a pipe
                                    // with no writer would otherwise block the open.
                                    std::filesystem::create_directory(f / "folder.mdb");
                                    return f / "folder.mdb";
                                },
                                "", "not a regular file"},
                    BadFileCase{"a pipe that nobody writes",
                                [](auto &, auto &f) {
                                    mkfifo((f / "pipe.mdb").c_str(), 0600);
                                    return f / "pipe.mdb";
                                },
                                "", "not a regular file"}),
    [](const auto &info) {
        // gtest accepts only letters, digits and underscores in names, so every other character
        // becomes '_'; "zero bytes" becomes "zero_bytes".
        std::string name = info.param.what;
        for (auto &c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST_F(UserStoreTest, aMissingFileIsNeverCreated) {
    const auto path = folder_ / "test.mdb";
    // Opening a missing file must fail and must leave nothing at that path.
    EXPECT_THROW(Open(path, ""), EDatabaseError);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A plain file's page size is read from its header before any engine opens it: one SQLite never writes is
// refused in our words, with the number as stored.
TEST_F(UserStoreTest, aPageSizeSqliteNeverWritesIsRefusedBeforeTheEngineOpensTheFile) {
    struct HeaderCase {
        const char *what;
        // Stored high byte first, as in SQLite's header.
        std::uint16_t stored; // bytes 16 and 17, big-endian
        // When not zero, the file is cut to this many bytes after the field is set.
        std::size_t cutTo;    // 0: the whole file
        bool refused;
    };
    // clang-format off
    const HeaderCase cases[] = {
        {"zero", 0x0000, 0, true},
        {"below 512", 0x0100, 0, true},
        {"not a power of two", 0x0300, 0, true},
        {"high byte only", 0x8000, 0, false},        // 32768
        {"1 for 65536", 0x0001, 0, false},
        {"a stub that ends within the fields", 0x0003, 21, true},
        {"a stub that ends before them", 0x0003, 19, false},
    };
    // clang-format on
    const std::string whole = ReadFile(Write({{"admin", "secret"}}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = whole;
        // Big-endian: 0x0300 puts 3 in byte 16 and 0 in byte 17, which reads back as 768.
        bytes[16] = char(c.stored >> 8);
        bytes[17] = char(c.stored & 0xff);
        // A cut to 21 bytes must still be refused over the page size; a cut to 19 must not be
        // refused in these words.
        if (c.cutTo != 0)
            bytes.resize(c.cutTo);
        const auto path = folder_ / "header.db";
        WriteFile(path, bytes);
        // Only opening is tried, since the refusal must come at the open.
        const auto failure = FailureOf([&] { Open(path, ""); });
        // The number is shown as stored: 0x0300 reads "768" and 0x0100 reads "256". The accepted
        // 0x0001 would read "1", though it stands for 65536.
        const std::string refusal =
            "its header is damaged (the page size " + std::to_string(c.stored) + " is not valid)";
        // For accepted cases the open may still fail in other words, or succeed; only this
        // refusal's absence is checked.
        EXPECT_EQ(failure.message.find(refusal) != std::string::npos, c.refused) << failure.message;
    }
}

TEST_F(UserStoreTest, afterAFailedOpenTheConnectionStaysClosedAndEveryCheckFails) {
    // A failed open leaves the connection closed, and later listing and checking throw instead of
    // answering.
    EXPECT_THROW(Open(folder_ / "absent.mdb", ""), EDatabaseError);
    EXPECT_FALSE(connection_.Connected());
    EXPECT_THROW(Names(), EDatabaseError);
    EXPECT_THROW(Check("admin", "secret"), EDatabaseError);
    EXPECT_FALSE(query_.Active());
}

TEST_F(UserStoreTest, anUnknownProviderFails) {
    const auto path = Write({{"admin", "secret"}});
    // A provider the connection does not handle must make connecting throw and leave it
    // unconnected.
    connection_.SetConnectionString("Provider=SQLOLEDB;Data Source=" + path);
    EXPECT_THROW(connection_.SetConnected(true), EDatabaseError);
    EXPECT_FALSE(connection_.Connected());
}

TEST_F(UserStoreTest, theFileIsOpenedReadOnly) {
    const auto path = Write({{"admin", "secret"}});
    Open(path, "");
    // A write sent straight to the backend must throw, since the file was opened read-only; the
    // match that follows shows the row is still there and the connection still works.
    EXPECT_THROW(connection_.Backend()->Run("delete from userinfo", {}), EDatabaseError);
    EXPECT_EQ(Check("admin", "secret"), CheckOutcome::Matched);
}

std::string WriteAheadLogDatabase(const std::string &path, const std::vector<UserRow> &rows) {
    WriteUserDatabase(path, rows);
    // The last connection to close folds the log back into the file and removes it.
    sqlite::Database::OpenReadWrite(path).Execute("pragma journal_mode=wal");
    return path;
}

TEST_F(UserStoreTest, aWriteAheadLogFileNobodyHasOpenIsReadWithoutMakingFilesBesideIt) {
    // Characters with meaning in URIs and connection strings, so the path must reach the engine
    // unaltered.
    const auto folder = folder_.Path() / "odd ?#%;' name";
    std::filesystem::create_directory(folder);
    const auto path = WriteAheadLogDatabase(folder / "test.mdb", {{"admin", "secret"}, {"bob", "pw"}});
    // Byte 18 of an SQLite header is the file-format write version, and 2 marks write-ahead-log
    // mode.
    ASSERT_EQ(ReadFile(path)[18], 2) << "the file is not in write-ahead-log mode";
    {
        // Scoped, so the session closes before the folder is listed.
        UserStoreSession session;
        session.Open(user_store::UserDatabaseFileConnectionString("", path));
        EXPECT_EQ(session.Names().size(), 2u);
        EXPECT_EQ(session.Check("bob", "pw"), CheckOutcome::Matched);
    }
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path().filename().string());
    // Only the database itself may remain; any log or shared-memory file left behind fails this.
    EXPECT_EQ(files, std::vector<std::string>{"test.mdb"});
}

TEST_F(UserStoreTest, aWriteAheadLogFileInUseShowsTheWritersCommittedRows) {
    const auto path = WriteAheadLogDatabase(folder_ / "test.mdb", {{"admin", "secret"}});
    // The writer stays open, so the log stays in use while the store reads.
    auto writer = sqlite::Database::OpenReadWrite(path);
    writer.Execute("insert into userinfo values('early', 'bird')");
    Open(path, "");
    // A row committed before the store opened is seen.
    EXPECT_EQ(Check("early", "bird"), CheckOutcome::Matched);
    writer.Execute("insert into userinfo values('late', 'comer')");
    // A row committed after the store opened is seen by the next check too.
    EXPECT_EQ(Check("late", "comer"), CheckOutcome::Matched);
}

// Another process holds the write lock for a moment; the check waits for it and sees the committed row.
TEST_F(UserStoreTest, aCheckWaitsForAnotherProcesssWriteAndSeesItsRows) {
    const auto path = Write({{"admin", "secret"}});
    Open(path, "");
    // Before the writer runs, the row is absent.
    EXPECT_EQ(Check("late", "comer"), CheckOutcome::NotMatched);

    // The child writes one byte once it holds the exclusive lock and has inserted; the parent's
    // read blocks until then.
    int locked[2];
    ASSERT_EQ(pipe(locked), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        try {
            auto db = sqlite::Database::OpenReadWrite(path);
            db.Execute("begin exclusive");
            db.Execute("insert into userinfo values('late', 'comer')");
            (void)!write(locked[1], "x", 1);
            // The lock is held for 300 ms, so the check below must wait for the commit.
            usleep(300'000);
            db.Execute("commit");
            _exit(0);
        } catch (...) {
            // Any failure in the child exits 1, which the parent's status check catches.
            _exit(1);
        }
    }
    char byte;
    ASSERT_EQ(read(locked[0], &byte, 1), 1);
    std::vector<bool> told; // what the window hears, for its busy cursor
    // The observer records each wait starting (true) and ending (false).
    connection_.SetWaitObserver([&](bool waiting) { told.push_back(waiting); });
    EXPECT_EQ(Check("late", "comer"), CheckOutcome::Matched);
    // Exactly one wait, begun and then ended.
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    int status = 0;
    waitpid(writer, &status, 0);
    // The child must have committed and exited cleanly.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(locked[0]);
    close(locked[1]);
}

} // namespace
