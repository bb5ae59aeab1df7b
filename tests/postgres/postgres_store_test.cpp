// The user store over a PostgreSQL server: the list, the check, storage, a lost server, timeouts.
#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "data/ado/TADOConnection.h"
#include "data/ado/connection_string.h"
#include "data/database_error.h"
#include "loopback_listener.h"
#include "postgres_fixture.h"
#include "test_database.h"
#include "user_store/password_hash.h"
#include "user_store/user_store.h"
#include "user_store_session.h"

namespace {

using user_store::CheckOutcome;
using Clock = std::chrono::steady_clock;

// Tests the user store through UserStoreSession against the shared server. It covers the list of
// names, the check of a pair, the password storage setting, what failures say, the checks on
// connection strings, and recovery when the server stops, ends a session, hangs or holds a lock.
// Before each test userinfo is rebuilt from kRows, whose values carry quotes, SQL text,
// semicolons, non-ASCII letters, NULLs and an empty name. Tests that put a view in place of
// userinfo rename the table back at their end.
const std::vector<UserRow> kRows = {
    {"alice", "wonderland"},  {"Bob", "secret"},
    {"张三", "密码"},         {"O'Brien", "it's \"quoted\""},
    {"x' or '1'='1", "pw"},   {"Robert'); DROP TABLE userinfo;--", "bobby"},
    {"semi;colon", "a;b"},    {std::nullopt, "nameless"},
    {"nopass", std::nullopt}, {"", "empty name"},
    {"zoë", "zoë-2026"},
};

// The error a call throws, or a failure when it throws none.
template <typename Call> std::string FailureOf(Call call) {
    try {
        call();
    } catch (const EDatabaseError &error) {
        return error.what();
    }
    // Returning an empty string lets the caller's find checks fail as well, instead of reading a
    // message that is not there.
    ADD_FAILURE() << "no failure";
    return {};
}

class PostgresStoreTest : public testing::Test {
protected:
    void SetUp() override { ReplaceUsers(kRows); }
    UserStoreSession session_;
};

TEST_F(PostgresStoreTest, listsEveryNameInTheServersOrderWithNullAsEmpty) {
    session_.Open(ReaderConnectionString());
    std::vector<std::string> expected;
    // The server's own order by gives the expected order, with NULL as ''.
    for (const auto &name : Server().Column("select coalesce(name, '') from userinfo order by name"))
        expected.push_back(*name);
    EXPECT_EQ(session_.Names(), expected);
    // The server's collation, not byte order: 'B' sorts after 'a'.
    const auto names = session_.Names();
    const auto alice = std::find(names.begin(), names.end(), "alice");
    const auto bob = std::find(names.begin(), names.end(), "Bob");
    EXPECT_LT(alice, bob);
    // Two empty strings: the NULL name and the empty name.
    EXPECT_EQ(std::count(names.begin(), names.end(), ""), 2);
    EXPECT_NE(std::find(names.begin(), names.end(), "张三"), names.end());
}

struct CheckCase {
    std::string name;
    std::string password;
    CheckOutcome expected;
};

// The SQL-looking names and passwords match only their own rows, which they could not do if they
// reached the server as statement text.
TEST_F(PostgresStoreTest, checksTheNameByTheServersComparisonAndThePasswordExactly) {
    // clang-format off
    const CheckCase cases[] = {
        {"alice", "wonderland", CheckOutcome::Matched},
        {"ALICE", "wonderland", CheckOutcome::Matched},       // the column's case-insensitive collation
        {"alice", "Wonderland", CheckOutcome::NotMatched},    // ... which the password term overrides
        {"alice", "wonderland ", CheckOutcome::NotMatched},
        {"张三", "密码", CheckOutcome::Matched},
        {"O'Brien", "it's \"quoted\"", CheckOutcome::Matched},
        {"x' or '1'='1", "pw", CheckOutcome::Matched},
        {"alice", "' or '1'='1", CheckOutcome::NotMatched},
        {"' or 1=1 --", "", CheckOutcome::NotMatched},
        {"Robert'); DROP TABLE userinfo;--", "bobby", CheckOutcome::Matched},
        {"semi;colon", "a;b", CheckOutcome::Matched},
        {"nopass", "", CheckOutcome::NotMatched},             // a NULL password never matches
        {"", "nameless", CheckOutcome::NotMatched},           // nor a NULL name
        {"", "empty name", CheckOutcome::Matched},
        {"zoë", "zoë-2026", CheckOutcome::Matched},
        {"ZOË", "zoë-2026", CheckOutcome::Matched},
        {"zoë", "ZOË-2026", CheckOutcome::NotMatched},
    };
    // clang-format on
    session_.Open(ReaderConnectionString());
    for (const auto &c : cases)
        EXPECT_EQ(session_.Check(c.name, c.password), c.expected) << c.name << " / " << c.password;
    // The count is unchanged, so none of the SQL in the names or passwords ran as a statement, the
    // DROP TABLE included.
    EXPECT_EQ(Server().Column("select count(*) from userinfo").front(), std::to_string(kRows.size()));
}

TEST_F(PostgresStoreTest, aValueWithANulByteFailsInsteadOfMatchingWhatComesBeforeIt) {
    session_.Open(ReaderConnectionString());
    // The lengths 7 and 12 keep the NUL and the x after it, which a C string would cut off.
    const std::string name("alice\0x", 7), password("wonderland\0x", 12);
    EXPECT_NE(FailureOf([&] { session_.Check(name, "wonderland"); }).find("NUL"), std::string::npos);
    EXPECT_NE(FailureOf([&] { session_.Check("alice", password); }).find("NUL"), std::string::npos);
    // The refusals leave the session usable.
    EXPECT_EQ(session_.Check("alice", "wonderland"), CheckOutcome::Matched);
}

TEST_F(PostgresStoreTest, aPasswordChangedOnTheServerCountsAtTheNextCheck) {
    // Over TCP. A check after the update sees the new password, so no outcome is kept between
    // checks.
    session_.Open(ReaderTcpConnectionString());
    EXPECT_EQ(session_.Check("Bob", "secret"), CheckOutcome::Matched);
    Server().Execute("update userinfo set password = 'changed' where name = 'Bob'");
    EXPECT_EQ(session_.Check("Bob", "secret"), CheckOutcome::NotMatched);
    EXPECT_EQ(session_.Check("Bob", "changed"), CheckOutcome::Matched);
}

TEST_F(PostgresStoreTest, readsHashedPasswordStorageFromTheSettingsTable) {
    session_.Open(ReaderConnectionString());
    // No settings table exists yet, so storage is plain text.
    EXPECT_EQ(session_.store.Storage(), user_store::PasswordStorage::PlainText);

    Server().Execute("create table userlogin_settings(key text primary key, value text); "
                     "insert into userlogin_settings values ('password_storage', 'crypt'); "
                     "grant select on userlogin_settings to " +
                     kReader + "; update userinfo set password = " +
                     SqlLiteral(user_store::HashPassword("wonderland", 4)) + " where name = 'alice'");
    // A new session is opened because the setting is read at Open, which is also where the unknown
    // 'rot13' fails.
    UserStoreSession hashed;
    hashed.Open(ReaderConnectionString());
    ASSERT_EQ(hashed.store.Storage(), user_store::PasswordStorage::Crypt);
    // The name still compares without regard to case, while the typed password is checked against
    // the stored hash, so its case counts.
    EXPECT_EQ(hashed.Check("Alice", "wonderland"), CheckOutcome::Matched);
    EXPECT_EQ(hashed.Check("alice", "Wonderland"), CheckOutcome::NotMatched);

    Server().Execute("update userlogin_settings set value = 'rot13'");
    EXPECT_NE(FailureOf([&] { UserStoreSession().Open(ReaderConnectionString()); }).find("does not know"),
              std::string::npos);
}

TEST_F(PostgresStoreTest, aWrongPasswordFailsWithLibpqsMessageAndNeverTheTypedPassword) {
    const std::string wrong = "Not-the-Password-42";
    // The unquoted wrong password is tried over the socket and over TCP.
    for (const auto &text : {Server().SocketConnectionString(kReader, "password=" + wrong),
                             Server().TcpConnectionString(kReader, "password=" + wrong)}) {
        const auto message = FailureOf([&] { session_.Open(text); });
        EXPECT_NE(message.find("password authentication failed for user \"login_reader\""), std::string::npos)
            << message;
        EXPECT_EQ(message.find(wrong), std::string::npos) << message;
        // A failed Open leaves no connection behind.
        EXPECT_FALSE(session_.connection.Connected());
    }
}

TEST_F(PostgresStoreTest, aConnectedStringNoLongerShowsThePasswords) {
    session_.Open(ReaderConnectionString("sslpassword=keyphrase;application_name=login"));
    const auto shown = session_.connection.ConnectionString();
    // Both password and sslpassword are gone with their values, while other keys stay.
    EXPECT_EQ(shown.find("password"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("keyphrase"), std::string::npos) << shown;
    EXPECT_NE(shown.find("application_name=login"), std::string::npos) << shown;
}

TEST_F(PostgresStoreTest, theServerSeesTheProgramsNameUnlessTheStringGivesAnApplicationName) {
    // The one row names what the server holds for the very connection that reads it.
    Server().Execute("alter table userinfo rename to userinfo_rows; create view userinfo as select "
                     "current_setting('application_name') as name, null::text as password; grant select on "
                     "userinfo to " +
                     kReader);
    // With no application_name the server sees the program's name, userlogin. An explicit one
    // replaces it, but fallback_application_name does not.
    const std::pair<std::string, std::string> cases[] = {
        {"", "userlogin"},
        {"application_name=login", "login"},
        {"fallback_application_name=other", "userlogin"},
    };
    for (const auto &[extra, seen] : cases) {
        SCOPED_TRACE(extra);
        session_.Open(ReaderConnectionString(extra));
        EXPECT_EQ(session_.Names(), std::vector<std::string>{seen});
    }
    Server().Execute("drop view userinfo; alter table userinfo_rows rename to userinfo");
}

TEST_F(PostgresStoreTest, refusesKeysLibpqDoesNotKnowWithoutQuotingThem) {
    // An unquoted ';' in a password leaves its rest as a key of its own, or as a piece without a key.
    const auto unknown =
        FailureOf([&] { session_.Open(Server().SocketConnectionString(kReader, "password=ab;cd=ef")); });
    // The fixture's string has five keys, so password=ab is the sixth and cd=ef the seventh. The
    // message gives the position and never the key or its text.
    EXPECT_NE(unknown.find("key number 7 is not a libpq connection keyword"), std::string::npos) << unknown;
    EXPECT_EQ(unknown.find("cd"), std::string::npos) << unknown;
    const auto bare =
        FailureOf([&] { session_.Open(Server().SocketConnectionString(kReader, "password=ab;cd")); });
    EXPECT_NE(bare.find("has no key=value"), std::string::npos) << bare;
    EXPECT_EQ(bare.find("cd"), std::string::npos) << bare;
    // Keys are matched without regard to case, as in every connection string.
    session_.Open("PROVIDER=postgresql;HOST=" + Server().Folder() +
                  ";Port=" + std::to_string(Server().Port()) + ";DbName=userlogin;User=" + kReader +
                  ";Password=" + connection_string::QuoteValue(kReaderPassword));
}

TEST_F(PostgresStoreTest, refusesNumbersOutOfTheirRangeByKeyNeverByValue) {
    // Key number 6 is the first after the fixture's own.
    // clang-format off
    const std::pair<std::string, std::string> cases[] = {
        {"connect_timeout=2147484", "key number 6 (connect_timeout) must be a whole number from 0 to 3600"},
        {"connect_timeout=-1", "key number 6 (connect_timeout) must be a whole number from 0 to 3600"},
        {"connect_timeout=5s", "key number 6 (connect_timeout) must be a whole number from 0 to 3600"},
        {"port=70000", "key number 6 (port) must be a whole number from 1 to 65535 for each host"},
        {"port=5432,x9", "key number 6 (port) must be a whole number from 1 to 65535 for each host"},
        {"keepalives_count=1000", "key number 6 (keepalives_count) must be a whole number from 0 to 127"},
        {"tcp_user_timeout=99999999999", "key number 6 (tcp_user_timeout) must be a whole number from 0 to"},
    };
    // clang-format on
    for (const auto &[extra, expected] : cases) {
        const auto message =
            FailureOf([&] { session_.Open(Server().SocketConnectionString(kReader, extra)); });
        EXPECT_NE(message.find(expected), std::string::npos) << extra << ": " << message;
        // The value after '=' must be absent from the message; for example, 2147484 is refused as
        // out of range without being quoted.
        const auto value = extra.substr(extra.find('=') + 1);
        EXPECT_EQ(message.find(value), std::string::npos) << extra << ": " << message;
    }
    // An empty value is none given, as libpq has it; the bounds themselves are allowed.
    session_.Open(ReaderConnectionString("connect_timeout=;keepalives_count=127"));
    EXPECT_EQ(session_.Check("alice", "wonderland"), CheckOutcome::Matched);
    // 0, the lower bound, is accepted too.
    session_.Open(ReaderConnectionString("connect_timeout=0"));
    EXPECT_EQ(session_.Check("alice", "wonderland"), CheckOutcome::Matched);
}

TEST_F(PostgresStoreTest, refusesASocketFolderEveryUserMayWriteUnlessTheServersUserIsRequired) {
    TemporaryFolder open;
    // perms::all makes the folder 0777, which Open refuses unless requirepeer names the server's
    // user.
    std::filesystem::permissions(open.Path(), std::filesystem::perms::all);
    const std::string host =
        "Provider=PostgreSQL;host=" + open.Path().string() + ";port=" + std::to_string(Server().Port()) +
        ";dbname=userlogin;user=" + kReader + ";password=" + connection_string::QuoteValue(kReaderPassword);
    const auto refused = FailureOf([&] { session_.Open(host); });
    EXPECT_NE(refused.find("every user may write to the socket folder"), std::string::npos) << refused;
    EXPECT_NE(refused.find("requirepeer="), std::string::npos) << refused;
    // Named, libpq checks the peer itself: here no server answers at all.
    const auto tried = FailureOf([&] { session_.Open(host + ";requirepeer=postgres"); });
    // With requirepeer given, the folder is accepted and libpq tries to connect. The folder holds
    // no socket, so the system reports the missing file.
    EXPECT_NE(tried.find("No such file or directory"), std::string::npos) << tried;
}

TEST_F(PostgresStoreTest, aCheckWhileTheServerIsAwayFailsAndTheNextOneConnectsAgain) {
    // Runs once over the socket and once over TCP.
    for (const auto &text : {ReaderConnectionString(), ReaderTcpConnectionString()}) {
        session_.Open(text);
        // Stopped and started between two checks: the next one connects again by itself.
        Server().Stop();
        Server().Start();
        EXPECT_EQ(session_.Check("alice", "wonderland"), CheckOutcome::Matched);

        Server().Stop();
        // Two checks in a row fail while the server is down, and each message is free of tabs and
        // of both passwords.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto message = FailureOf([&] { session_.Check("alice", "wonderland"); });
            EXPECT_NE(message.find("connection to server"), std::string::npos) << message;
            EXPECT_EQ(message.find('\t'), std::string::npos) << message;
            EXPECT_EQ(message.find(kReaderPassword), std::string::npos) << message;
            EXPECT_EQ(message.find("wonderland"), std::string::npos) << message;
        }
        Server().Start();
        // Once the server is started again, the next check connects by itself and the list is
        // whole.
        EXPECT_EQ(session_.Check("alice", "wonderland"), CheckOutcome::Matched);
        EXPECT_EQ(session_.Names().size(), kRows.size());
    }
}

// pg_sleep in the view's condition costs 0.05 s for each row read. The list is therefore still
// running when the other thread ends the backend at 200 ms. Getting all rows means the statement
// ran again on a new connection.
TEST_F(PostgresStoreTest, aStatementCutOffByTheServerRunsOnceMoreAndComesWhole) {
    // The list takes a second on the server, and the server ends the session meanwhile.
    Server().Execute(
        "alter table userinfo rename to userinfo_rows; create view userinfo as select name, "
        "password from userinfo_rows where pg_sleep(0.05) is not null; grant select on userinfo to " +
        kReader + "; grant select on userinfo_rows to " + kReader);
    session_.Open(ReaderConnectionString("application_name=cut-off"));
    // The thread finds the session by its application_name, cut-off.
    std::thread terminate([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Server().Execute("select pg_terminate_backend(pid) from pg_stat_activity where application_name = "
                         "'cut-off'");
    });
    const auto names = session_.Names();
    // Joined before the checks, so the thread never outlives the test.
    terminate.join();
    EXPECT_EQ(names.size(), kRows.size());
    Server().Execute("drop view userinfo; alter table userinfo_rows rename to userinfo");
}

// A loopback port that takes connections and never answers: a server that is there and hangs.
class SilentListener {
public:
    SilentListener() : listening_(ListenOnLoopback(8)) {}
    ~SilentListener() { ::close(listening_.fd); }
    // The descriptor is closed once, by the destructor, which is why copying is deleted.
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;
    int Port() const { return listening_.port; }

private:
    LoopbackListener listening_;
};

TEST_F(PostgresStoreTest, anUnansweringHostFailsWithinTheConnectTimeoutFiveSecondsByDefault) {
    SilentListener silent;
    const std::string host = "Provider=PostgreSQL;hostaddr=127.0.0.1;port=" + std::to_string(silent.Port()) +
                             ";dbname=userlogin;user=" + kReader + ";password=x";
    for (const auto &[extra, least, most] :
         {std::tuple{";connect_timeout=2", 1.5, 4.0}, std::tuple{"", 4.5, 8.0}}) {
        const auto start = Clock::now();
        const auto message = FailureOf([&] { session_.Open(host + extra); });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_NE(message.find("timeout expired"), std::string::npos) << message;
        EXPECT_GE(seconds, least) << extra;
        EXPECT_LE(seconds, most) << extra;
    }
}

TEST_F(PostgresStoreTest, aServerThatStopsAnsweringFailsTheCheckWithinTheTimeoutAndTheNextConnectsAgain) {
    session_.Open(ReaderTcpConnectionString("connect_timeout=2;application_name=stalled"));
    ASSERT_EQ(session_.Check("alice", "wonderland"), CheckOutcome::Matched);
    const auto pid = Server().Column("select pid from pg_stat_activity where application_name = 'stalled'");
    ASSERT_EQ(pid.size(), 1u);
    // The backend's process id, so the test can stop it with a signal.
    const pid_t backend = std::stoi(*pid.front());
    std::vector<bool> waits; // what the busy cursor is told
    session_.connection.SetWaitObserver([&](bool waiting) { waits.push_back(waiting); });
    // SIGSTOP freezes the backend: its connection stays open but nothing answers, unlike a stopped
    // server.
    ASSERT_EQ(::kill(backend, SIGSTOP), 0);
    const auto start = Clock::now();
    const auto message = FailureOf([&] { session_.Check("alice", "wonderland"); });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::kill(backend, SIGCONT);
    // The observer is told of one wait: its start and its end.
    EXPECT_EQ(waits, (std::vector<bool>{true, false}));
    // With connect_timeout=2 the check gives up after 2 s; the 4 s bound leaves room for the
    // cancel and a loaded machine.
    EXPECT_NE(message.find("did not answer within 2 s"), std::string::npos) << message;
    EXPECT_LE(seconds, 4.0);
    // The next check connects again.
    EXPECT_EQ(session_.Check("alice", "wonderland"), CheckOutcome::Matched);
}

TEST_F(PostgresStoreTest, aStatementGivenUpAtItsDeadlineIsCancelledAndLeavesNothingOnTheServer) {
    session_.Open(ReaderConnectionString("connect_timeout=2;application_name=given-up"));
    ASSERT_EQ(session_.Check("alice", "wonderland"), CheckOutcome::Matched);
    // Another session holds the table; a backend waiting for its lock does not notice a client gone.
    const std::string port = std::to_string(Server().Port());
    // A separate libpq connection as admin, whose key and value arrays end with nullptr.
    const char *keys[] = {"host", "port", "user", "dbname", nullptr};
    const char *values[] = {Server().Folder().c_str(), port.c_str(), "admin", "userlogin", nullptr};
    std::unique_ptr<PGconn, decltype(&PQfinish)> locker(PQconnectdbParams(keys, values, 0), PQfinish);
    ASSERT_EQ(PQstatus(locker.get()), CONNECTION_OK) << PQerrorMessage(locker.get());
    // The transaction stays open, so the lock is held until the rollback below.
    PQclear(PQexec(locker.get(), "begin; lock table userinfo in access exclusive mode"));
    // Two checks in a row, each waiting behind the lock until its deadline.
    for (int press = 0; press < 2; ++press) {
        const auto message = FailureOf([&] { session_.Check("alice", "wonderland"); });
        EXPECT_NE(message.find("did not answer within 2 s"), std::string::npos) << message;
    }
    const auto ours = [] {
        return *Server()
                    .Column("select count(*) from pg_stat_activity where application_name = 'given-up'")
                    .front();
    };
    // Polls every 50 ms, for up to 3 s, until no session named given-up is left. That shows each
    // statement given up was cancelled and its connection closed, not left waiting behind the
    // lock.
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (ours() != "0" && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ours(), "0");
    // Releasing the lock lets the next check reconnect and match.
    PQclear(PQexec(locker.get(), "rollback"));
    EXPECT_EQ(session_.Check("alice", "wonderland"), CheckOutcome::Matched);
}

} // namespace
