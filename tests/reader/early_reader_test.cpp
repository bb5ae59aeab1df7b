#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "data/ado/TADOConnection.h"
#include "data/reader/reader_backend.h"
#include "data/sqlite/sqlite_handle.h"
#include "failure_of.h"
#include "test_database.h"
#include "user_store/password_hash.h"
#include "user_store/user_database.h"
#include "user_store/user_store.h"
#include "user_store_session.h"

namespace {

// The start's open and statements sent ahead to an early reader, as the window's main does, and then the
// start as the window makes it. Over a file without settings the window asks two statements: a reader
// that answered them ahead has run three (the storage rows too), a fresh one two.
class EarlyReaderTest : public testing::Test {
protected:
    void SetUp() override { WriteUserDatabase(path_, {{"alice", "wonderland"}, {"bob", "builder"}}); }
    void SendAhead(const std::string &connectionString) {
        data::reader::StartReaderEarly(READER_WITH_PROBES);
        user_store::SendStartAhead(connectionString);
    }
    void SendAhead() { SendAhead(plain_); }
    void Start(const std::string &connectionString) {
        session_.connection.SetReaderExecutable(READER_WITH_PROBES);
        session_.Open(connectionString);
    }
    void Start() { Start(plain_); }
    data::reader::ReaderBackend &Reader() {
        return dynamic_cast<data::reader::ReaderBackend &>(*session_.connection.Backend());
    }
    std::string StatementsRun() { return Reader().Probe("statements"); }
    void ReplaceFile(const std::vector<UserRow> &rows) {
        WriteUserDatabase(path_ + ".new", rows);
        std::filesystem::rename(path_ + ".new", path_);
    }

    TemporaryFolder folder_;
    const std::string path_ = folder_ / "test.mdb";
    const std::string plain_ = user_store::UserDatabaseFileConnectionString("", path_);
    UserStoreSession session_;
};

TEST_F(EarlyReaderTest, theStartTakesTheAnswersReadAheadAndRunsNothingAgain) {
    SendAhead();
    Start();
    EXPECT_EQ(session_.Names(), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(StatementsRun(), "3");
    // Later statements go to the same reader as ever.
    EXPECT_EQ(session_.Check("bob", "builder"), user_store::CheckOutcome::Matched);
    EXPECT_EQ(StatementsRun(), "4");
}

TEST_F(EarlyReaderTest, aHashedFilesStorageRowsAreTakenTooAndItsChecksVerify) {
    std::filesystem::remove(path_);
    {
        auto db = sqlite::Database::OpenReadWrite(path_);
        db.Execute(
            "create table userinfo(name TEXT, password TEXT); create table userlogin_settings(key TEXT "
            "PRIMARY KEY, value TEXT); insert into userlogin_settings values('password_storage', "
            "'crypt')");
        sqlite::Statement insert(db, "insert into userinfo values('carol', ?)");
        const std::string hash = user_store::HashPassword("secret");
        insert.BindText(1, hash);
        insert.Step();
    }
    SendAhead();
    Start();
    EXPECT_EQ(session_.store.Storage(), user_store::PasswordStorage::Crypt);
    EXPECT_EQ(session_.Names(), (std::vector<std::string>{"carol"}));
    EXPECT_EQ(StatementsRun(), "3");
    EXPECT_EQ(session_.Check("carol", "secret"), user_store::CheckOutcome::Matched);
    EXPECT_EQ(session_.Check("carol", "other"), user_store::CheckOutcome::NotMatched);
}

// An Access-format file has no settings table: the storage rows sent ahead fail at once, and are skipped.
TEST_F(EarlyReaderTest, anAccessFormatFilesNamesAreTakenAndItsChecksAnswer) {
    std::filesystem::copy_file(std::string(ACCESS_TEST_DATA) + "/ascii.mdb", path_,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string access = user_store::UserDatabaseFileConnectionString("dbpass", path_);
    SendAhead(access);
    Start(access);
    EXPECT_EQ(session_.Names(), (std::vector<std::string>{" dave ", "alice", "Bob", "carol"}));
    EXPECT_EQ(StatementsRun(), "3");
    EXPECT_EQ(session_.Check("Bob", "hunter2"), user_store::CheckOutcome::Matched);
    EXPECT_EQ(session_.Check("Bob", "secret"), user_store::CheckOutcome::NotMatched);
}

TEST_F(EarlyReaderTest, aFileReplacedAfterTheEarlyReadListsTheNewFilesNames) {
    SendAhead();
    Start();
    ReplaceFile({{"carol", "c"}});
    EXPECT_EQ(session_.Names(), (std::vector<std::string>{"carol"}));
    EXPECT_EQ(StatementsRun(), "1"); // a fresh reader's name list
    EXPECT_EQ(session_.Check("carol", "c"), user_store::CheckOutcome::Matched);
}

TEST_F(EarlyReaderTest, aFileReplacedWhileTheEarlyReaderReadsListsTheNewFilesNames) {
    SendAhead();
    // The early reader's answers are there by now, or come from the file it holds.
    ReplaceFile({{"dave", "d"}, {"erin", "e"}});
    Start();
    EXPECT_EQ(session_.Names(), (std::vector<std::string>{"dave", "erin"}));
}

// A journal or log that appears beside the file belongs to a state the early reader did not read: a fresh
// reader answers from that state (an empty journal is passed over; a log without its index is refused).
struct Beside {
    const char *suffix;
    const char *failure; // what the name list fails with; nullptr: it lists the names
};

void PrintTo(const Beside &beside, std::ostream *out) { *out << beside.suffix; }

class EarlyReaderBesideTest : public EarlyReaderTest, public testing::WithParamInterface<Beside> {};

TEST_P(EarlyReaderBesideTest, aJournalOrLogAppearingMeanwhileHasAFreshReaderAnswer) {
    SendAhead();
    Start();
    // By then the early reader has answered the name list from the state it holds (it takes well under a
    // millisecond); its own look before the statement saw no journal.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    WriteFile(path_ + GetParam().suffix, "");
    if (!GetParam().failure) {
        EXPECT_EQ(session_.Names(), (std::vector<std::string>{"alice", "bob"}));
        EXPECT_EQ(StatementsRun(), "1");
        return;
    }
    const auto failure = FailureOf([&] { session_.Names(); });
    ASSERT_TRUE(failure.thrown);
    EXPECT_NE(failure.message.find(GetParam().failure), std::string::npos) << failure.message;
}

INSTANTIATE_TEST_SUITE_P(Beside, EarlyReaderBesideTest,
                         testing::Values(Beside{"-journal", nullptr},
                                         Beside{"-wal", "has no index beside it"}),
                         [](const auto &info) { return std::string(info.param.suffix + 1); });

TEST_F(EarlyReaderTest, anOpenOtherThanTheEarlyOneIsMadeByAFreshReader) {
    std::filesystem::remove(path_);
    WriteUserDatabase(path_, {{"frank", "f"}}, kRawTestKey);
    SendAhead(user_store::UserDatabaseFileConnectionString("not the key", path_));
    Start(user_store::UserDatabaseFileConnectionString(kRawTestKey, path_));
    EXPECT_EQ(session_.Names(), (std::vector<std::string>{"frank"}));
    EXPECT_EQ(StatementsRun(), "2");
}

// The storage rows of a view named as the settings table (which the start does not take for settings, and
// so never reads) never end: neither the name list nor a statement the early reader was not sent waits for
// them.
class EarlyReaderBusyTest : public EarlyReaderTest, public testing::WithParamInterface<bool> {};

TEST_P(EarlyReaderBusyTest, aStatementAfterOneTheStartDoesNotAskWaitsForNothing) {
    const bool names = GetParam(); // else a check first
    sqlite::Database::OpenReadWrite(path_).Execute(
        "create view userlogin_settings as with recursive r(x) as (select 1 union all select x + 1 from r) "
        "select 'password_storage' as key, 'crypt' as value from r");
    SendAhead();
    Start();
    const auto started = std::chrono::steady_clock::now();
    if (names)
        EXPECT_EQ(session_.Names(), (std::vector<std::string>{"alice", "bob"}));
    else
        EXPECT_EQ(session_.Check("alice", "wonderland"), user_store::CheckOutcome::Matched);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(StatementsRun(), "1");
}

INSTANTIATE_TEST_SUITE_P(FirstAsked, EarlyReaderBusyTest, testing::Bool(),
                         [](const auto &info) { return info.param ? "names" : "check"; });

// An early open that failed fails the start with the words the start gives without one.
class EarlyReaderFailedOpenTest : public EarlyReaderTest, public testing::WithParamInterface<bool> {};

TEST_P(EarlyReaderFailedOpenTest, failsTheStartWithItsOwnWords) {
    const bool missing = GetParam(); // else a wrong database password
    std::filesystem::remove(path_);
    if (!missing)
        WriteUserDatabase(path_, {{"frank", "f"}}, kRawTestKey);
    const auto text = user_store::UserDatabaseFileConnectionString("not the key", path_);
    const auto failureOfStart = [&] {
        UserStoreSession session;
        session.connection.SetReaderExecutable(READER_WITH_PROBES);
        const auto failure = FailureOf([&] { session.Open(text); });
        EXPECT_FALSE(session.store.IsOpen());
        return failure;
    };
    const auto without = failureOfStart();
    ASSERT_TRUE(without.thrown);
    SendAhead(text);
    const auto failure = failureOfStart();
    EXPECT_EQ(failure.message, without.message);
    EXPECT_EQ(failure.code, without.code);
}

INSTANTIATE_TEST_SUITE_P(Open, EarlyReaderFailedOpenTest, testing::Bool(),
                         [](const auto &info) { return info.param ? "missingFile" : "wrongPassword"; });

} // namespace
