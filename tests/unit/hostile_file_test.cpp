// Files made to crash, hang or mislead the reader: each ends in names and answers or in a failure that
// says what is wrong, within the statement bounds.
#include <gtest/gtest.h>

#include "data/database_error.h"
#include "data/sqlite/sqlite_handle.h"
#include "failure_of.h"
#include "test_database.h"
#include "user_store/user_database.h"
#include "user_store_session.h"

namespace {

struct HostileCase {
    const char *what;
    const char *schema; // run on a new plain file, one statement after another
    const char *words;  // in the failure; nullptr when the file must read
};

void PrintTo(const HostileCase &c, std::ostream *out) { *out << c.what; }

class HostileFileTest : public testing::TestWithParam<HostileCase> {
protected:
    TemporaryFolder folder_;
};

TEST_P(HostileFileTest, endsInAnswersOrAFailureThatNamesTheCause) {
    const auto &c = GetParam();
    const auto path = folder_ / "test.mdb";
    {
        auto db = sqlite::Database::OpenReadWrite(path);
        db.Execute(c.schema);
    }
    UserStoreSession session;
    // The bounds inside the engine are under test here, not the statement's deadline behind them, which a
    // loaded or sanitized run would reach first.
    session.connection.SetCommandTimeout(std::chrono::minutes(5));
    const std::string message = FailureOf([&] {
                                    session.Open(user_store::UserDatabaseFileConnectionString("", path));
                                    session.Names();
                                    session.Check("admin", "secret");
                                }).message;
    if (c.words)
        EXPECT_NE(message.find(c.words), std::string::npos) << message;
    else
        EXPECT_EQ(message, "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Schemas, HostileFileTest,
    testing::Values(
        HostileCase{"a table made by a select in the schema",
                    "create table userinfo(name, password); pragma writable_schema = on; update sqlite_master "
                    "set sql = 'CREATE TABLE userinfo AS SELECT 1 AS name, 2 AS password' where name = 'userinfo'",
                    "malformed database schema"},
        HostileCase{"an R*Tree inspection function in a view",
                    "create view userinfo as select rtreenode(2, x'0000ffff') as name, 'p' as password",
                    "unsafe use of rtreenode()"},
        HostileCase{"an R*Tree with an empty node under a view",
                    "create virtual table rt using rtree(id, x0, x1); insert into rt values(1, 0, 1); "
                    "update rt_node set data = x''; "
                    "create view userinfo as select id as name, 'p' as password from rt",
                    "undersize RTree blobs"},
        HostileCase{"a view that never ends",
                    "create view userinfo as with recursive r(x) as (select 1 union all select x + 1 from r) "
                    "select x as name, 'p' as password from r",
                    "than this program allows"},
        HostileCase{"a view that never yields a row",
                    "create view userinfo as with recursive r(x) as (select 1 union all select x + 1 from r) "
                    "select x as name, 'p' as password from r where x < 0",
                    "more work than this program allows"},
        HostileCase{"a trigger on the table",
                    "create table userinfo(name, password); create table log(x); "
                    "create trigger t after insert on userinfo begin insert into log values(1); end",
                    nullptr},
        HostileCase{"a finite view",
                    "create table users(n, p); insert into users values('admin', 'secret'); "
                    "create view userinfo as select n as name, p as password from users",
                    nullptr}));
// clang-format on

// Written straight into the schema table, in one statement: creating each view through the engine would
// expand the chain below it every time.
std::string NestedViews(int depth) {
    std::string rows;
    auto view = [&](const std::string &name, int below) {
        rows += std::string(rows.empty() ? "" : ", ") + "('view', '" + name + "', '" + name +
                "', 0, 'CREATE VIEW " + name + " AS SELECT * FROM v" + std::to_string(below) + "')";
    };
    for (int i = 1; i < depth; ++i)
        view("v" + std::to_string(i), i - 1);
    view("userinfo", depth - 1);
    return "create table users(name, password); create view v0 as select * from users; "
           "pragma writable_schema = on; insert into sqlite_master values " +
           rows;
}

// A chain within the schema bound prepares within the statement bounds.
TEST(NestedViewsTest, aDeepChainFailsWhileAShallowOneReads) {
    for (const auto &[depth, words] :
         {std::pair{20, ""}, std::pair{490, ""}, std::pair{4000, "its schema has 4002 entries"}}) {
        TemporaryFolder folder;
        const auto path = folder / "test.mdb";
        sqlite::Database::OpenReadWrite(path).Execute(NestedViews(depth));
        UserStoreSession session;
        const std::string message = FailureOf([&] {
                                        session.Open(user_store::UserDatabaseFileConnectionString("", path));
                                        session.Names();
                                    }).message;
        if (*words)
            EXPECT_NE(message.find(words), std::string::npos) << depth << ": " << message;
        else
            EXPECT_EQ(message, "") << depth;
    }
}

} // namespace
