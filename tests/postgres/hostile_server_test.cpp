// The backend against servers that misbehave (tests/support/fake_postgres_server.h): every wait ends at
// the statement's deadline however much the server keeps saying, the statement is cancelled before its
// connection goes, and no message shows a password, a bound value or bytes that are no text.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "data/ado/connection_string.h"
#include "data/database_error.h"
#include "data/postgres/utf8_decoding.h"
#include "fake_postgres_server.h"
#include "test_database.h"
#include "user_store_session.h"

namespace {

using Answer = FakePostgresServer::Answer;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kDatabasePassword = "Db-Pässwörd-€-77";
const std::string kTypedPassword = "Typed-€uro-Pässword";
const std::string kName = "Zoë Secretname";

// Each secret as the server could quote it: its UTF-8 bytes and its Windows-1252 / Latin-1 bytes.
const std::string kDatabasePasswordLatin1 = "Db-P\xe4ssw\xf6rd-\x80-77";
const std::string kTypedPasswordLatin1 = "Typed-\x80uro-P\xe4ssword";

bool IsValidUtf8(const std::string &text) {
    for (std::size_t at = 0; at < text.size();)
        if (!postgres::DecodeUtf8(text, at))
            return false;
    return true;
}

// What a failure shows must hold no form of any secret, only valid UTF-8 and no control character.
void ExpectNoSecret(const std::string &message, const std::string &what) {
    for (const auto &secret : {kDatabasePassword, kDatabasePasswordLatin1, kTypedPassword,
                               kTypedPasswordLatin1, kName, std::string("0xe2"), std::string("\xe2\x82\xac")})
        EXPECT_EQ(message.find(secret), std::string::npos) << what << ": " << message;
    EXPECT_TRUE(IsValidUtf8(message)) << what << ": " << message;
    for (const char c : message)
        EXPECT_FALSE((unsigned char)c < 0x20 && c != '\n') << what << ": " << message;
}

struct Run {
    std::string message;
    double seconds = 0;
};

// Connects to the fake server with the database password and a short deadline, then checks the pair.
Run CheckAgainst(FakePostgresServer &server, const std::string &extra = "connect_timeout=2") {
    UserStoreSession session;
    Run run;
    const auto start = Clock::now();
    try {
        session.Open(server.ConnectionString("password=" + connection_string::QuoteValue(kDatabasePassword) +
                                             ";" + extra));
        session.Check(kName, kTypedPassword);
        ADD_FAILURE() << "no failure";
    } catch (const EDatabaseError &error) {
        run.message = error.what();
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

struct StallCase {
    const char *what;
    FakePostgresServer::Behaviour behaviour;
};

class AServerThatKeepsTalking : public testing::TestWithParam<StallCase> {};

TEST_P(AServerThatKeepsTalking, endsTheStatementAtItsDeadlineAndCancelsItFirst) {
    FakePostgresServer server(GetParam().behaviour);
    const auto run = CheckAgainst(server);
    EXPECT_NE(run.message.find("did not answer within 2 s"), std::string::npos) << run.message;
    EXPECT_GE(run.seconds, 1.9);
    EXPECT_LE(run.seconds,
              5.0); // the deadline, the cancel's wait of at most 1 s, and room for a loaded machine
    EXPECT_EQ(server.CancelsWhileOpen(), 1);
    ExpectNoSecret(run.message, GetParam().what);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Stalls, AServerThatKeepsTalking, testing::Values(
    StallCase{"notices", {.answer = Answer::NoticesForever, .interval = milliseconds(300)}},
    StallCase{"a byte at a time", {.answer = Answer::Trickle, .interval = milliseconds(100)}},
    StallCase{"a row that never ends", {.answer = Answer::EndlessRow, .interval = milliseconds(20)}},
    StallCase{"a huge row, then nothing", {.answer = Answer::EndlessRow, .interval = milliseconds(1000),
                                           .burstBytes = std::size_t(128) << 20}},
    StallCase{"silence", {.answer = Answer::Silent}},
    StallCase{"silence, and a cancel request never answered", {.answer = Answer::Silent, .holdCancelOpen = true}}),
    [](const auto &info) { return "case" + std::to_string(info.index); });
// clang-format on

TEST(AServerThatKeepsTalkingAtLogin, failsTheConnectionAtTheConnectTimeout) {
    FakePostgresServer server({.answer = Answer::NoticesAtLogin, .interval = milliseconds(300)});
    const auto run = CheckAgainst(server);
    EXPECT_NE(run.message.find("timeout expired"), std::string::npos) << run.message;
    EXPECT_LE(run.seconds, 5.0); // libpq counts whole seconds; room for a loaded machine
    ExpectNoSecret(run.message, "notices at login");
}

TEST(AServerThatWorks, answersThroughTheFake) {
    // The fake itself: a check it answers with a row matches.
    FakePostgresServer server({.answer = Answer::Rows});
    UserStoreSession session;
    session.Open(server.ConnectionString("connect_timeout=2"));
    EXPECT_EQ(session.Check(kName, kTypedPassword), user_store::CheckOutcome::Matched);
    EXPECT_EQ(server.CancelsWhileOpen(), 0);
}

TEST(AServerThatSendsAHugeRow, isTakenWholeAndItsConnectionMadeAgainToFreeLibpqsBuffer) {
    FakePostgresServer server({.answer = Answer::HugeRow, .burstBytes = std::size_t(20) << 20});
    UserStoreSession session;
    // The row's size is under test, not the deadline, which a loaded or sanitized run may reach first.
    session.connection.SetCommandTimeout(std::chrono::minutes(2));
    session.Open(server.ConnectionString("connect_timeout=60"));
    for (int run = 1; run <= 2; ++run) {
        const auto names = session.Names();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names.front().size(), std::size_t(20) << 20);
        EXPECT_EQ(server.Sessions(), run);
    }
}

// What the connection's failure says, run as `nobody` when the tests run as root (who may read any file).
std::string FailureAsAnotherUser(const std::string &connectionString) {
    if (::geteuid() != 0) {
        try {
            UserStoreSession().Open(connectionString);
        } catch (const EDatabaseError &error) {
            return error.what();
        }
        return "no failure";
    }
    int ends[2];
    if (::pipe(ends) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const passwd *nobody = ::getpwnam("nobody");
        std::string message = "cannot become nobody";
        if (nobody && ::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 &&
            ::setuid(nobody->pw_uid) == 0) {
            message = "no failure";
            try {
                UserStoreSession().Open(connectionString);
            } catch (const EDatabaseError &error) {
                message = error.what();
            }
        }
        (void)!::write(ends[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string message;
    char buffer[4096];
    for (ssize_t count; (count = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, std::size_t(count));
    ::close(ends[0]);
    ::waitpid(child, nullptr, 0);
    return message;
}

TEST(AClientCertificateLibpqCannotRead, isRefusedWithTheSystemsReasonBeforeLibpqReadsPastItsBuffer) {
    // libpq 15 reads the certificate once the server says yes to TLS, and when it cannot, shows a buffer its
    // GNU strerror_r never wrote as the reason: bytes of freed memory read up to some NUL, or nothing.
    TemporaryFolder folder;
    std::filesystem::permissions(folder.Path(), std::filesystem::perms::owner_all |
                                                    std::filesystem::perms::group_exec |
                                                    std::filesystem::perms::others_exec);
    const std::string certificate = folder / "client.crt";
    WriteFile(certificate, "not for you\n");
    std::filesystem::permissions(certificate, std::filesystem::perms::none);
    FakePostgresServer server({.answer = Answer::Rows, .offerTls = true});
    const std::string text =
        "Provider=PostgreSQL;hostaddr=127.0.0.1;port=" + std::to_string(server.Port()) +
        ";user=reader;sslmode=require;gssencmode=disable;connect_timeout=2;sslcert=" + certificate +
        ";sslkey=" + (folder / "client.key");
    const auto message = FailureAsAnotherUser(text);
    EXPECT_NE(message.find("the file \"" + certificate + "\" (sslcert) cannot be read: Permission denied"),
              std::string::npos)
        << message;
    ExpectNoSecret(message, "an unreadable certificate");
}

struct QuotingCase {
    const char *what;
    std::string errorText;
    std::string kept; // what of the server's words still stands
};

TEST(AServerErrorQuotingSecrets, showsItsWordsWithoutThem) {
    // clang-format off
    const QuotingCase cases[] = {
        {"a typed character it cannot convert",
         "character with byte sequence 0xe2 0x82 0xac in encoding \"UTF8\" has no equivalent in encoding \"LATIN1\"",
         "character with byte sequence (bytes not shown) in encoding \"UTF8\" has no equivalent in encoding \"LATIN1\""},
        {"an invalid sequence", "invalid byte sequence for encoding \"UTF8\": 0xe2 0x82",
         "invalid byte sequence for encoding \"UTF8\": (bytes not shown)"},
        {"the typed password", "invalid input syntax for type integer: \"" + kTypedPassword + "\"",
         "invalid input syntax for type integer: \"(hidden)\""},
        {"the typed password in Latin-1", "no match for \"" + kTypedPasswordLatin1 + "\"", "no match for \"(hidden)\""},
        {"the name", "role \"" + kName + "\" does not exist", "role \"(hidden)\" does not exist"},
        {"the database password in Latin-1", "bad " + kDatabasePasswordLatin1, "bad (hidden)"},
        {"bytes that are no text", "broken \xa4\xeb\xff here", "broken \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd here"},
        {"a terminal's escape sequence", "red \x1b[31mtext", "red [31mtext"},
    };
    // clang-format on
    for (const auto &c : cases) {
        FakePostgresServer server({.answer = Answer::Error, .errorText = c.errorText});
        const auto run = CheckAgainst(server);
        EXPECT_NE(run.message.find(c.kept), std::string::npos) << c.what << ": " << run.message;
        ExpectNoSecret(run.message, c.what);
        EXPECT_EQ(server.CancelsWhileOpen(), 0) << c.what;
    }
}

TEST(AServerErrorQuotingSecrets, atLoginShowsItsWordsWithoutTheDatabasePassword) {
    FakePostgresServer server(
        {.answer = Answer::ErrorAtLogin, .errorText = "password \"" + kDatabasePassword + "\" is wrong"});
    const auto run = CheckAgainst(server);
    EXPECT_NE(run.message.find("password \"(hidden)\" is wrong"), std::string::npos) << run.message;
    ExpectNoSecret(run.message, "at login");
}

} // namespace
