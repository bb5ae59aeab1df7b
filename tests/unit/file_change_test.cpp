// The file at the path answers every check as it is now: replaced, changed in place, truncated, deleted,
// or with a trap laid beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "data/ado/file_backend.h"
#include "data/database_error.h"
#include "data/sqlite/sqlite_handle.h"
#include "failure_of.h"
#include "test_database.h"
#include "user_store/user_database.h"
#include "user_store_session.h"

namespace {

namespace fs = std::filesystem;
using user_store::CheckOutcome;

// The parameter is the database key, so each test runs once on a plain file and once on an
// encrypted one. The folder and session live for the whole test, so checks after a change reach a
// connection that is already open.
class FileChangeTest : public testing::TestWithParam<std::string> {
protected:
    const std::string &Key() const { return GetParam(); }
    std::string Path() const { return folder_ / "test.mdb"; }
    void Open() { session_.Open(user_store::UserDatabaseFileConnectionString(Key(), Path())); }
    // Written beside and renamed over the open file, as tools save safely.
    void Replace(const std::vector<UserRow> &rows) {
        // Renaming swaps the directory entry in one step, so the open session still holds the old
        // file and must notice that the path now names another one.
        const auto beside = folder_ / "new.mdb";
        WriteUserDatabase(beside, rows, Key());
        fs::rename(beside, Path());
    }
    // Turns a throw from checking admin/secret into its message, or into "no failure", so an
    // expectation can search the text either way.
    std::string CheckFailure() {
        const Failure failure = FailureOf([&] { session_.Check("admin", "secret"); });
        return failure.thrown ? failure.message : "no failure";
    }

    TemporaryFolder folder_;
    UserStoreSession session_;
};

TEST_P(FileChangeTest, aReplacedFileAnswersTheNextCheck) {
    WriteUserDatabase(Path(), {{"admin", "secret"}}, Key());
    Open();
    ASSERT_EQ(session_.Check("admin", "secret"), CheckOutcome::Matched);
    // admin's password is revoked and carol is added, so both the answers and the listed names
    // must come from the new file.
    Replace({{"admin", "revoked"}, {"carol", "new"}});
    EXPECT_EQ(session_.Check("admin", "secret"), CheckOutcome::NotMatched);
    EXPECT_EQ(session_.Check("carol", "new"), CheckOutcome::Matched);
    EXPECT_EQ(session_.Names(), (std::vector<std::string>{"admin", "carol"}));
}

TEST_P(FileChangeTest, aDeletedFileFailsTheCheckAndAReturnedOneAnswersAgain) {
    WriteUserDatabase(Path(), {{"admin", "secret"}}, Key());
    Open();
    // The session's connection opened the file before it was removed; the check must still report
    // the path as gone.
    fs::remove(Path());
    // CheckFailure runs a second time only to show the message if the expectation fails.
    EXPECT_NE(CheckFailure().find("no longer there"), std::string::npos) << CheckFailure();
    // A file put back at the path lets the same session answer again without reopening.
    Replace({{"admin", "secret"}});
    EXPECT_EQ(session_.Check("admin", "secret"), CheckOutcome::Matched);
}

TEST_P(FileChangeTest, aFileTruncatedWhileOpenSaysSo) {
    WriteUserDatabase(Path(), {{"admin", "secret"}}, Key());
    Open();
    // Truncating keeps the same file, so this is a change in place; the message must say both that
    // the file shrank and that it is now empty.
    fs::resize_file(Path(), 0);
    const auto message = CheckFailure();
    EXPECT_NE(message.find("shrank"), std::string::npos) << message;
    EXPECT_NE(message.find("empty"), std::string::npos) << message;
}

// gtest needs identifier-like test names, which kRawTestKey's quotes are not, so the empty key is
// named "plain" and the other "encrypted".
INSTANTIATE_TEST_SUITE_P(Formats, FileChangeTest, testing::Values(std::string(), kRawTestKey),
                         [](const auto &info) { return info.param.empty() ? "plain" : "encrypted"; });

// A file rekeyed and renamed over the open one: the password is asked for again, once per change.
TEST(RekeyedFileTest, asksForThePasswordAgainOncePerChangeOfTheFile) {
    // A raw key in the same x'...' form as kRawTestKey but with different digits, so the renamed
    // file cannot be read with the old key.
    const std::string newKey = "x'" + std::string(64, 'e') + "'";
    struct Case {
        const char *label;
        // What the password setting yields when the connection asks again; the third case throws
        // instead.
        std::function<data::Secret()> renewal;
        std::string outcome; // "matched", or a part of the failure's message
    };
    // clang-format off
    const Case cases[] = {
        {"the setting now holds the new password", [&] { return data::Secret(newKey); }, "matched"},
        {"the setting still holds the old one", [] { return data::Secret(kRawTestKey); }, "password is not valid"},
        {"the setting cannot be had again", []() -> data::Secret { throw EDatabaseError("read once at start"); },
         "password is not valid\n\nread once at start"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TemporaryFolder folder;
        const std::string path = folder / "test.mdb";
        WriteUserDatabase(path, {{"admin", "secret"}}, kRawTestKey);
        // Counts calls to the renewal hook: none while the file is unchanged, and exactly one over
        // both checks after the change.
        int asked = 0;
        UserStoreSession session;
        // Set before Open so the hook is in place when the file changes under the session.
        session.connection.SetPasswordRenewal([&] {
            ++asked;
            return c.renewal();
        });
        session.Open(user_store::UserDatabaseFileConnectionString(kRawTestKey, path));
        ASSERT_EQ(session.Check("admin", "secret"), CheckOutcome::Matched);
        EXPECT_EQ(asked, 0);
        // Written beside and renamed over the path, so the path now names a file that opens only
        // with newKey.
        WriteUserDatabase(folder / "new.mdb", {{"admin", "secret"}}, newKey);
        fs::rename(folder / "new.mdb", path);
        // Two presses: the second must reuse the first renewal's result, whether it matched or
        // failed, without asking again.
        for (int press = 0; press < 2; ++press) {
            std::string outcome;
            const Failure failure = FailureOf([&] {
                outcome =
                    session.Check("admin", "secret") == CheckOutcome::Matched ? "matched" : "not matched";
            });
            // A thrown message replaces the outcome, so one search covers both answers and
            // failures.
            if (failure.thrown)
                outcome = failure.message;
            EXPECT_NE(outcome.find(c.outcome), std::string::npos) << outcome;
            // Neither an answer nor a failure message may contain the new key's text.
            EXPECT_EQ(outcome.find(newKey), std::string::npos);
        }
        EXPECT_EQ(asked, 1);
    }
}

// Plain files with one session per test; Files lists the folder's entries sorted, so a test can
// assert that nothing was made beside the database.
class SideFileTest : public testing::Test {
protected:
    std::string Path() const { return folder_ / "test.mdb"; }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder_.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void WriteAheadLogFile(const std::vector<UserRow> &rows) {
        WriteUserDatabase(Path(), rows);
        // The journal mode is set by a temporary connection that closes at the end of the
        // statement; a later test asserts that no side file is left after such a close.
        sqlite::Database::OpenReadWrite(Path()).Execute("pragma journal_mode=wal");
    }

    TemporaryFolder folder_;
    UserStoreSession session_;
};

// A writer that opens the file after us makes its log; the next check reads through it, never from the
// unlocked copy it would otherwise corrupt.
TEST_F(SideFileTest, aWriterArrivingAfterUsIsSeenAtTheNextCheck) {
    WriteAheadLogFile({{"admin", "secret"}});
    session_.Open(user_store::UserDatabaseFileConnectionString("", Path()));
    ASSERT_EQ(session_.Check("admin", "secret"), CheckOutcome::Matched);
    // The writer stays open, so its log and index remain beside the file while the session checks.
    auto writer = sqlite::Database::OpenReadWrite(Path());
    writer.Execute("update userinfo set password = 'changed'");
    // Two hundred rows after the update, and user199, the last of them, must be found too.
    for (int i = 0; i < 200; ++i)
        writer.Execute("insert into userinfo values('user" + std::to_string(i) + "', 'pw')");
    EXPECT_EQ(session_.Check("admin", "secret"), CheckOutcome::NotMatched);
    EXPECT_EQ(session_.Check("admin", "changed"), CheckOutcome::Matched);
    EXPECT_EQ(session_.Check("user199", "pw"), CheckOutcome::Matched);
    // Gone again: its last commit stays readable through the log our reader keeps from being folded away.
    writer.Execute("update userinfo set password = 'last'");
    // Assigning an empty Database closes the writer.
    writer = sqlite::Database();
    EXPECT_EQ(session_.Check("admin", "last"), CheckOutcome::Matched);
}

// A writer that comes and goes between two checks folds its log back into the file: nothing beside it
// tells, but the file's size and time do.
TEST_F(SideFileTest, aWriterThatCameAndWentBetweenTwoChecksIsSeen) {
    WriteAheadLogFile({{"admin", "secret"}});
    session_.Open(user_store::UserDatabaseFileConnectionString("", Path()));
    ASSERT_EQ(session_.Check("admin", "secret"), CheckOutcome::Matched);
    // The temporary connection opens, commits and closes within one statement, so its log is
    // folded back before the next check; only the file's size and time show the change.
    sqlite::Database::OpenReadWrite(Path()).Execute("update userinfo set password = 'changed'");
    ASSERT_EQ(Files(), std::vector<std::string>{"test.mdb"});
    EXPECT_EQ(session_.Check("admin", "changed"), CheckOutcome::Matched);
    // The check itself must not leave a log or index beside the file either.
    EXPECT_EQ(Files(), std::vector<std::string>{"test.mdb"});
}

// Installed, test.mdb may be a link to the file in another folder; the engine keeps the log beside the
// file itself, and so must every look for it.
TEST_F(SideFileTest, throughALinkTheLogBesideTheRealFileCounts) {
    const fs::path real = folder_ / "data";
    fs::create_directory(real);
    WriteUserDatabase((real / "test.mdb").string(), {{"admin", "secret"}});
    sqlite::Database::OpenReadWrite((real / "test.mdb").string()).Execute("pragma journal_mode=wal");
    // test.mdb becomes a link to data/test.mdb, where the engine keeps the log and index.
    fs::create_symlink(real / "test.mdb", Path());
    session_.Open(user_store::UserDatabaseFileConnectionString("", Path()));
    ASSERT_EQ(session_.Check("admin", "secret"), CheckOutcome::Matched);
    // The writer opens through the real path, so its log lands in data/, beside the real file and
    // not beside the link.
    auto writer = sqlite::Database::OpenReadWrite((real / "test.mdb").string());
    writer.Execute("update userinfo set password = 'changed'");
    EXPECT_EQ(session_.Check("admin", "changed"), CheckOutcome::Matched);
    writer = sqlite::Database();

    const auto precious = folder_ / "precious";
    WriteFile(precious, "keep me");
    // A second session, so the side-file checks run during its Open, against the trap laid at the
    // real file's -shm.
    UserStoreSession trapped;
    fs::remove(real / "test.mdb-shm");
    // The index left by the earlier use is replaced by a link to precious.
    fs::create_symlink(precious, (real / "test.mdb-shm").string());
    const std::string message =
        FailureOf([&] { trapped.Open(user_store::UserDatabaseFileConnectionString("", Path())); }).message;
    // The message names the -shm path as a link, and precious must keep its bytes.
    EXPECT_NE(message.find("test.mdb-shm\" is a symbolic link"), std::string::npos) << message;
    EXPECT_EQ(ReadFile(precious), "keep me");
}

// In rollback mode there is no log; the update rewrites the file's pages in place, and the next
// check must read them rather than older ones.
TEST_F(SideFileTest, anInPlaceChangeInRollbackModeIsSeenAtTheNextCheck) {
    WriteUserDatabase(Path(), {{"admin", "secret"}});
    session_.Open(user_store::UserDatabaseFileConnectionString("", Path()));
    ASSERT_EQ(session_.Check("admin", "secret"), CheckOutcome::Matched);
    sqlite::Database::OpenReadWrite(Path()).Execute("update userinfo set password = 'changed'");
    EXPECT_EQ(session_.Check("admin", "changed"), CheckOutcome::Matched);
}

// The statements are prepared once per connection; a change of the schema in place must still reach every
// answer, the columns of `select *` included.
TEST_F(SideFileTest, aSchemaChangedInPlaceIsSeenByTheNextCheck) {
    // In the second case every password becomes "other", so admin/secret must no longer match; in
    // the third the view puts "x" before each name, so only xadmin matches.
    struct Case {
        const char *label;
        const char *change;
        const char *name, *password;
        CheckOutcome outcome;
        std::vector<std::string> columns; // of `select *` after the change
    };
    // clang-format off
    const Case cases[] = {
        {"columns reordered", "drop table userinfo; create table userinfo (note text, password text, name text); "
         "insert into userinfo values ('n', 'secret', 'admin')", "admin", "secret", CheckOutcome::Matched,
         {"note", "password", "name"}},
        {"a column put first", "alter table userinfo rename to old; create table userinfo (id integer, name text, "
         "password text); insert into userinfo select 1, name, 'other' from old", "admin", "secret",
         CheckOutcome::NotMatched, {"id", "name", "password"}},
        {"the table became a view", "alter table userinfo rename to old; create view userinfo as select "
         "'x' || name as name, password from old", "xadmin", "secret", CheckOutcome::Matched,
         {"name", "password"}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from a new file.
        fs::remove(Path());
        WriteUserDatabase(Path(), {{"admin", "secret"}});
        UserStoreSession session;
        session.Open(user_store::UserDatabaseFileConnectionString("", Path()));
        // A FileBackend opened straight on the path, with empty options, reports the columns that
        // select * returns.
        FileBackend backend(Path(), {});
        ASSERT_EQ(session.Check("admin", "secret"), CheckOutcome::Matched);
        ASSERT_EQ(backend.Run("select * from userinfo", {}).columns,
                  (std::vector<std::string>{"name", "password"}));
        // The schema is changed by another connection while the session and the backend stay open.
        sqlite::Database::OpenReadWrite(Path()).Execute(c.change);
        EXPECT_EQ(session.Check(c.name, c.password), c.outcome);
        // Checked twice, so the answer after the change holds beyond the first check.
        EXPECT_EQ(session.Check(c.name, c.password), c.outcome) << "at the second check";
        EXPECT_EQ(backend.Run("select * from userinfo", {}).columns, c.columns);
    }
}

// Each trap: a symbolic link to a file of the user's, or a folder, where the engine looks for a journal,
// a log or its index. Opening fails, naming it, and the link's target keeps its bytes.
TEST_F(SideFileTest, aSideFileThatIsNoRegularFileIsNeverFollowed) {
    // Each of the three side-file suffixes, laid once as a link to precious and once as a folder.
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        for (const bool link : {true, false}) {
            SCOPED_TRACE(std::string(suffix) + (link ? " as a link" : " as a folder"));
            TemporaryFolder folder;
            const auto path = folder / "test.mdb";
            WriteUserDatabase(path, {{"admin", "secret"}});
            // The file is in WAL mode before the trap is laid; opening must fail for every suffix
            // all the same.
            sqlite::Database::OpenReadWrite(path).Execute("pragma journal_mode=wal");
            const auto precious = folder / "precious";
            WriteFile(precious, "keep me");
            if (link)
                fs::create_symlink(precious, path + suffix);
            else
                fs::create_directory(path + suffix);
            UserStoreSession session;
            // Open and the first check share one lambda, because the failure may come from either.
            const std::string message =
                FailureOf([&] {
                    session.Open(user_store::UserDatabaseFileConnectionString("", path));
                    session.Check("admin", "secret");
                }).message;
            EXPECT_NE(message.find("is not followed"), std::string::npos) << message;
            EXPECT_NE(message.find(suffix), std::string::npos) << message;
            EXPECT_EQ(ReadFile(precious), "keep me");
        }
    }
}

TEST_F(SideFileTest, aTrapLaidWhileOpenFailsTheNextCheckAndNothingIsMadeBesideTheFile) {
    WriteAheadLogFile({{"admin", "secret"}});
    session_.Open(user_store::UserDatabaseFileConnectionString("", Path()));
    ASSERT_EQ(session_.Check("admin", "secret"), CheckOutcome::Matched);
    // After Open and one check, nothing but the file is in the folder.
    EXPECT_EQ(Files(), std::vector<std::string>{"test.mdb"});
    const auto precious = folder_ / "precious";
    WriteFile(precious, "keep me");
    // The trap is laid while the session is open, at the log's path.
    fs::create_symlink(precious, Path() + "-wal");
    // The check must throw rather than follow the link, and precious must keep its bytes.
    EXPECT_THROW(session_.Check("admin", "secret"), EDatabaseError);
    EXPECT_EQ(ReadFile(precious), "keep me");
    fs::remove(Path() + "-wal");
    // Once the link is removed, the same session answers again without reopening.
    EXPECT_EQ(session_.Check("admin", "secret"), CheckOutcome::Matched);
    // Only precious has joined the file: the session has made no log or index beside it.
    EXPECT_EQ(Files(), (std::vector<std::string>{"precious", "test.mdb"}));
}

} // namespace
