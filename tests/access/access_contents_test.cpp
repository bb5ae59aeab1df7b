// Every test file the reading library can read gives exactly its listed contents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "access_test_support.h"
#include "data/database_error.h"

using namespace access_test;

namespace {

// Makes a table or column name an SQL identifier by wrapping it in double quotes, so names with
// spaces or keywords still work.
std::string Quote(const std::string &name) { return "\"" + name + "\""; }

using Json = nlohmann::json;

// Turns an expected JSON value into the cell the query gives: null is no value, a boolean is "1"
// or "0", a number is rounded to the nearest integer (2.5 gives "3", -2.5 gives "-3") and a string
// stays as it is.
Cell ExpectedCell(const Json &v) {
    if (v.is_null())
        return std::nullopt;
    if (v.is_boolean())
        return std::string(v.get<bool>() ? "1" : "0");
    if (v.is_number())
        return std::to_string(static_cast<long long>(std::llround(v.get<double>())));
    return v.get<std::string>();
}

// Every table the catalog lists, kept as a set, so that a table the file should not have, or one
// it lacks, fails the comparison.
std::set<std::string> UserTables(const sqlite::Database &db) {
    std::set<std::string> names;
    for (const auto &row : Query(db, "select name from sqlite_master where type = 'table'"))
        names.insert(*row[0]);
    return names;
}

// Each parameter is a fixture's file name, which is also its key in expected.json.
class FixtureContents : public testing::TestWithParam<std::string> {};

TEST_P(FixtureContents, readsExactlyTheListedRows) {
    const Json all = Json::parse(ReadFile(DataFile("expected.json")));
    const Json &expected = all.at(GetParam());
    // A null password in the JSON means the file has none, and it is attached with an empty one.
    const std::string password =
        expected.at("password").is_null() ? "" : expected.at("password").get<std::string>();
    sqlite::Database db = Attach(DataFile(GetParam()), password);

    std::set<std::string> expectedTables;
    for (const auto &[table, contents] : expected.at("tables").items()) {
        expectedTables.insert(table);
        SCOPED_TRACE(table);
        std::string columns;
        // Columns are asked for in the order the JSON lists them, so that each cell lines up with
        // the expected rows; for example, id and name give "id", "name".
        for (const auto &column : contents.at("columns"))
            columns += (columns.empty() ? "" : ", ") + Quote(column.get<std::string>());
        Rows actual = Query(db, "select " + columns + " from " + Quote(table));
        Rows wanted;
        for (const auto &row : contents.at("rows")) {
            Row cells;
            for (const auto &cell : row)
                cells.push_back(ExpectedCell(cell));
            wanted.push_back(std::move(cells));
        }
        // Sorting both sides means the order of the rows in the file does not matter; a NULL cell
        // sorts before any value.
        std::sort(actual.begin(), actual.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(actual, wanted);
    }
    EXPECT_EQ(UserTables(db), expectedTables);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureContents,
                         testing::Values("ascii.mdb", "unicode.mdb", "edge.mdb", "nulls.mdb", "empty.mdb",
                                         "deleted.mdb", "many.mdb", "with_id.mdb"),
                         [](const auto &info) {
                             // A test's name is the file name up to its first dot, with hyphens
                             // turned to underscores because test names allow no hyphen:
                             // "with_id.mdb" gives "with_id".
                             std::string name = info.param.substr(0, info.param.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The samples' known facts: tables with their row and column counts, and the first values of one text
// column in code-point order (NULLs left out; a value ending in "…" is a prefix).
struct SampleTable {
    std::string name;
    std::size_t rows;
    std::size_t columns;
    // Empty when only the table's counts are checked, not its values.
    std::string textColumn;
    std::vector<std::string> firstSorted;
};

struct Sample {
    std::string file;
    std::string password;
    std::vector<SampleTable> tables;
};

const std::vector<SampleTable> kJackcessTables = {{"Table1", 2, 9, "A", {"a", "abcdefg"}},
                                                  {"Table2", 0, 89, "", {}},
                                                  {"Table3", 0, 2, "", {}},
                                                  {"Table4", 0, 2, "", {}}};
const SampleTable kOneTwoThree = {"Table1", 3, 2, "Data", {"One", "Three", "Two"}};
const SampleTable kHelloWorld = {"Table1", 2, 3, "col1", {"hello", "world"}};

// Each sample that has no password gets an empty one.
const std::vector<Sample> kSamples = {
    {"ace12_testV2007.accdb", "", kJackcessTables},
    {"ace14_V2010_no-password.accdb", "", {kOneTwoThree}},
    {"ace14_testEmoticonsV2010.accdb", "", {{"data", 80, 2, "data", {"a😀a", "a😁a", "a😂a"}}}},
    {"jet3_rc4encoded_db97-enc.mdb", "", {kHelloWorld}},
    {"jet3_testV1997.mdb", "", kJackcessTables},
    {"jet3_ucanaccess_charsetGBK.mdb", "", {{"table1", 1, 2, "field1", {"GBK±àÂë"}}}},
    {"jet4_V2000_empty.mdb", "", {}},
    {"jet4_V2000_no-password.mdb", "", {kOneTwoThree}},
    {"jet4_V2000_with-password.mdb", "password", {kOneTwoThree}},
    {"jet4_V2003_with-password.mdb", "password", {kOneTwoThree}},
    {"jet4_rc4encoded_db-enc.mdb", "", {kHelloWorld}},
    {"jet4_testUnicodeCompV2003.mdb",
     "",
     {{"Table",
       8,
       2,
       "Unicode",
       {"\x01\x02\x03\x04\x05\x06\x07\b\t\n\x0b\f\r\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b"
        "\x1c\x1d"
        "\x1e\x1f !\"#$%&'(…",
        "3L9\x1d"
        "52\x02_AB(¥\x05!!V",
        "only ascii chars"}}}},
    {"jet4_ucanaccess_password.mdb", "ucanaccess", {}},
};

class SampleContents : public testing::TestWithParam<Sample> {};

TEST_P(SampleContents, givesItsKnownTablesAndValues) {
    const Sample &sample = GetParam();
    sqlite::Database db = Attach(DataFile(sample.file), sample.password);
    std::set<std::string> wantedTables;
    for (const auto &table : sample.tables) {
        SCOPED_TRACE(table.name);
        wantedTables.insert(table.name);
        EXPECT_EQ(Query(db, "select count(*) from " + Quote(table.name)),
                  (Rows{{std::to_string(table.rows)}}));
        // The column count comes from the statement for select *, however many rows the table
        // holds.
        sqlite::Statement columns(db, "select * from " + Quote(table.name));
        EXPECT_EQ(static_cast<std::size_t>(columns.ColumnCount()), table.columns);
        if (table.textColumn.empty())
            continue;
        // Binary collation orders UTF-8 text by its bytes, which matches code-point order; NULLs
        // are left out and only as many values as listed are fetched, so Table1 of kJackcessTables
        // asks for 2.
        Rows sorted =
            Query(db, "select " + Quote(table.textColumn) + " from " + Quote(table.name) + " where " +
                          Quote(table.textColumn) + " is not null order by " + Quote(table.textColumn) +
                          " collate binary limit " + std::to_string(table.firstSorted.size()));
        // ASSERT ends the test here, because the loop below indexes both vectors by the same
        // position.
        ASSERT_EQ(sorted.size(), table.firstSorted.size());
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            const std::string &want = table.firstSorted[i];
            const std::string ellipsis = "…";
            // A wanted value that ends in the ellipsis and is longer than it is a prefix: the
            // ellipsis's bytes are cut off, and the value read must begin with the rest.
            if (want.size() > ellipsis.size() && want.ends_with(ellipsis))
                EXPECT_TRUE(sorted[i][0]->starts_with(want.substr(0, want.size() - ellipsis.size())))
                    << *sorted[i][0];
            else
                EXPECT_EQ(sorted[i][0], want);
        }
    }
    EXPECT_EQ(UserTables(db), wantedTables);
}

// Every byte that is not a letter or digit becomes an underscore: "jet4_V2000_with-password.mdb"
// gives "jet4_V2000_with_password_mdb".
INSTANTIATE_TEST_SUITE_P(Samples, SampleContents, testing::ValuesIn(kSamples), [](const auto &info) {
    std::string name = info.param.file;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

} // namespace
