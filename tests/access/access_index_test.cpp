// An equality on a text column goes through the table's index and gives exactly the rows, in the order, a
// pass over every row gives: `(comparison) = 1` is no constraint the engine can give the table, yet
// compares as the comparison does (a unary + would drop the column's affinity), so each statement is run
// both ways over every stored value and the values a typed name may differ from it by.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "access_test_support.h"
#include "data/ado/connection_string.h"
#include "user_store/user_database.h"
#include "user_store_session.h"

using namespace access_test;

namespace {

std::string Quote(const std::string &name) { return "\"" + name + "\""; }

std::string Upper(std::string text) {
    for (char &c : text)
        c = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    return text;
}

// What a typed name may differ from a stored one by: case, blanks, a NUL, a number's forms.
std::set<std::string> Probes(const sqlite::Database &db, const std::string &table,
                             const std::string &column) {
    std::set<std::string> probes = {"",    " ",   "0",  "1",  "01",
                                    "1.0", "1e0", " 1", "-0", std::string("a\0b", 3)};
    for (const auto &row :
         Query(db, "select distinct cast(" + Quote(column) + " as text) from " + Quote(table))) {
        if (!row[0])
            continue;
        const std::string &stored = *row[0];
        for (const std::string &probe :
             {stored, Upper(stored), stored + " ", " " + stored, stored + std::string(1, '\0') + "x",
              stored.substr(0, stored.size() / 2)})
            probes.insert(probe);
    }
    return probes;
}

// The check's own forms of an equality, and the collations a statement may ask for.
const char *const kComparisons[] = {
    "%c = :v",
    "%c = :v collate binary",
    "%c = :v collate nocase",
    "%c in (:v, case when cast(cast(:v as numeric) as text) = :v then cast(:v as numeric) end)",
    "%c in (:v, upper(:v), lower(:v))",
    "%c = cast(:v as numeric)",
};

std::string WithColumn(std::string form, const std::string &column) {
    return form.replace(form.find("%c"), 2, column);
}

class IndexedEquality : public testing::TestWithParam<std::string> {};

TEST_P(IndexedEquality, givesTheRowsOfAFullPass) {
    const auto expected = nlohmann::json::parse(ReadFile(DataFile("expected.json"))).at(GetParam());
    const std::string password =
        expected.at("password").is_null() ? "" : expected.at("password").get<std::string>();
    sqlite::Database db = Attach(DataFile(GetParam()), password);
    for (const auto &[table, contents] : expected.at("tables").items()) {
        for (const auto &columnName : contents.at("columns")) {
            const std::string column = Quote(columnName.get<std::string>());
            SCOPED_TRACE(table + "." + column);
            const std::set<std::string> probes = Probes(db, table, columnName.get<std::string>());
            for (const char *form : kComparisons) {
                const std::string indexed =
                    "select rowid, * from " + Quote(table) + " where " + WithColumn(form, column);
                const std::string scanned =
                    "select rowid, * from " + Quote(table) + " where (" + WithColumn(form, column) + ") = 1";
                for (const std::string &probe : probes)
                    ASSERT_EQ(Query(db, indexed, {{"v", probe}}), Query(db, scanned, {{"v", probe}}))
                        << form << " with \"" << probe << "\"";
            }
        }
    }
}

// The files with text names worth comparing: letter case, blanks, NULL and empty names, other scripts.
INSTANTIATE_TEST_SUITE_P(Files, IndexedEquality,
                         testing::Values("ascii.mdb", "unicode.mdb", "edge.mdb", "nulls.mdb", "empty.mdb",
                                         "deleted.mdb", "with_id.mdb"));

TEST(IndexedEquality, isWhatTheEngineChoosesForTheCheck) {
    sqlite::Database db = Attach(DataFile("ascii.mdb"), "dbpass");
    const auto plan =
        Query(db, "explain query plan select password from userinfo where name = :v", {{"v", "x"}});
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].back()->find("INDEX 0:"), std::string::npos) << *plan[0].back();
    const auto scan =
        Query(db, "explain query plan select password from userinfo where (name = :v) = 1", {{"v", "x"}});
    ASSERT_EQ(scan.size(), 1u);
    EXPECT_NE(scan[0].back()->find("INDEX 0:"), std::string::npos) << *scan[0].back();
}

// The index belongs to the rows read from one file: a file put in its place is read, and indexed, anew.
TEST(IndexedEquality, followsAReplacedFile) {
    TemporaryFolder folder;
    const std::string path = folder / "users.mdb";
    std::filesystem::copy_file(DataFile("edge.mdb"), path);
    UserStoreSession session;
    session.Open(user_store::UserDatabaseFileConnectionString("", path));
    EXPECT_EQ(session.Check("TAB\there", "new\r\nline"), user_store::CheckOutcome::Matched);
    EXPECT_NE(session.Check("nullpw", ""), user_store::CheckOutcome::Matched);

    std::filesystem::copy_file(DataFile("nulls.mdb"), folder / "next.mdb");
    ASSERT_EQ(std::rename((folder / "next.mdb").c_str(), path.c_str()), 0);
    EXPECT_NE(session.Check("TAB\there", "new\r\nline"), user_store::CheckOutcome::Matched);
    EXPECT_EQ(session.Check("EMPTYPW", ""), user_store::CheckOutcome::Matched);
}

} // namespace
