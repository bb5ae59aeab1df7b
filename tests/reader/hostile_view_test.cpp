// Files whose views or values would hold one step of the engine for minutes: each ends in a failure that
// names its cause, well within the statement's deadline, and the connection goes on serving.
#include <gtest/gtest.h>

#include <chrono>

#include "data/database_error.h"
#include "data/sqlite/sqlite_handle.h"
#include "failure_of.h"
#include "test_database.h"
#include "user_store/user_database.h"
#include "user_store_session.h"

namespace {

using Clock = std::chrono::steady_clock;

// One case: a label for test output, SQL run on a fresh file to make it hostile, and words the
// failure message must contain.
struct HostileView {
    const char *what;
    const char *schema;
    const char *words; // in the failure
};

// gtest prints the case by its label instead of its raw bytes.
void PrintTo(const HostileView &c, std::ostream *out) { *out << c.what; }

class HostileViewTest : public testing::TestWithParam<HostileView> {
protected:
    TemporaryFolder folder_;
};

// Set as the command timeout below, so the never-ending view's failure reads "did not answer
// within 2 s".
constexpr auto kDeadline = std::chrono::seconds(2);

// Each case writes its schema into a new file, then opens it, lists names and checks a login, all
// within one FailureOf, so whichever step fails first gives the message.
TEST_P(HostileViewTest, failsWithinTheDeadlineAndTheNextFileReads) {
    const auto &c = GetParam();
    const auto path = folder_ / "test.mdb";
    {
        auto db = sqlite::Database::OpenReadWrite(path);
        db.Execute(c.schema);
    }
    UserStoreSession session;
    session.connection.SetCommandTimeout(kDeadline);
    const auto start = Clock::now();
    // The failure may come at the open or at either statement; only its message and the time taken
    // are checked.
    const std::string message = FailureOf([&] {
                                    session.Open(user_store::UserDatabaseFileConnectionString("", path));
                                    session.Names();
                                    session.Check("admin", "secret");
                                }).message;
    const auto took = Clock::now() - start;
    EXPECT_NE(message.find(c.words), std::string::npos) << message;
    // Half a second past the deadline allows for process and teardown time; a step the engine ran
    // for minutes would go far past it.
    EXPECT_LT(took, kDeadline + std::chrono::milliseconds(500));
    // The file is put right: the same connection reads it at its next statement.
    std::filesystem::remove(path);
    WriteUserDatabase(path, {{"admin", "secret"}});
    // A failure may have dropped the connection, which is then opened again; if it is still
    // connected, the same connection must read the rewritten file.
    if (!session.connection.Connected())
        session.Open(user_store::UserDatabaseFileConnectionString("", path));
    EXPECT_EQ(session.Check("admin", "secret"), user_store::CheckOutcome::Matched);
}

// Texts of 16 million letters, the longest the engine made before, and a needle of half that.
#define HAYSTACK "replace(hex(zeroblob(8000000)), '0', 'a')"
// hex(zeroblob(n)) gives 2n zeros, so HAYSTACK is 16,000,000 letters 'a' and NEEDLE 8,000,000 'a'
// then a 'b', which never matches.
#define NEEDLE "replace(hex(zeroblob(4000000)), '0', 'a') || 'b'"

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Views, HostileViewTest,
    testing::Values(
        HostileView{"instr over long texts",
                    "create view userinfo as select instr(" HAYSTACK ", " NEEDLE ") as name, 'p' as password",
                    "not authorized to use function: instr"},
        HostileView{"instr alone", "create view userinfo as select instr(name, name) as name, password from "
                    "(select 'a' as name, 'p' as password)", "not authorized to use function: instr"},
        HostileView{"trim with a long set", "create view userinfo as select trim(x, x || 'b') as name, "
                    "'p' as password from (select 'aaaaaaaa' as x)", "not authorized to use function: trim"},
        HostileView{"printf of a huge width", "create view userinfo as select printf('%.*c', 100000000, 'a') "
                    "as name, 'p' as password", "not authorized to use function: printf"},
        HostileView{"zeroblob", "create view userinfo as select zeroblob(1000000000) as name, 'p' as password",
                    "not authorized to use function: zeroblob"},
        HostileView{"randomblob", "create view userinfo as select randomblob(16000000) as name, 'p' as password",
                    "not authorized to use function: randomblob"},
        HostileView{"a stored name of 2 MiB", "create table userinfo(name, password); insert into userinfo "
                    "select replace(hex(zeroblob(1048576)), '0', 'a'), 'p'", "string or blob too big"},
        HostileView{"a view that never ends", "create view userinfo as with recursive r(x) as (select 1 union "
                    "all select x + 1 from r) select x as name, 'p' as password from r",
                    "did not answer within 2 s"}));
// clang-format on

} // namespace
