// An equality on a text column goes through the table's index and gives exactly the rows, in the order, a
// pass over every row gives: `(comparison) = 1` is no constraint the engine can give the table, yet
// compares as the comparison does (a unary + would drop the column's affinity), so each statement is run
// both ways over every stored value and the values a typed name may differ from it by: over the test files,
// over a table of texts made to trip the index up, and with the index built ahead in part or whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <span>
#include <thread>

#include <nlohmann/json.hpp>

#include "access_test_support.h"
#include "data/access/virtual_tables.h"
#include "data/ado/connection_string.h"
#include "user_store/user_database.h"
#include "user_store_session.h"

using namespace access_test;
using namespace std::string_literals;

namespace {

std::string Quote(const std::string &name) { return "\"" + name + "\""; }

std::string Upper(std::string text) {
    for (char &c : text)
        c = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    return text;
}

// What a typed name may differ from a stored one by: case, blanks, a NUL, a number's forms.
std::set<std::string> ProbesOf(const std::set<std::string> &stored) {
    std::set<std::string> probes = {"",    " ",   "0",  "1",  "01",
                                    "1.0", "1e0", " 1", "-0", std::string("a\0b", 3)};
    for (const std::string &text : stored)
        for (const std::string &probe : {text, Upper(text), text + " ", " " + text,
                                         text + std::string(1, '\0') + "x", text.substr(0, text.size() / 2)})
            probes.insert(probe);
    return probes;
}

std::set<std::string> Probes(const sqlite::Database &db, const std::string &table,
                             const std::string &column) {
    std::set<std::string> stored;
    for (const auto &row :
         Query(db, "select distinct cast(" + Quote(column) + " as text) from " + Quote(table)))
        if (row[0])
            stored.insert(*row[0]);
    return ProbesOf(stored);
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

// Each form of equality over the column, with each probe, gives the rows a pass over every row gives.
void ExpectIndexedAsScanned(const sqlite::Database &db, const std::string &table, const std::string &column,
                            const std::set<std::string> &probes,
                            std::span<const char *const> forms = kComparisons) {
    for (const char *form : forms) {
        const std::string indexed =
            "select rowid, * from " + Quote(table) + " where " + WithColumn(form, Quote(column));
        const std::string scanned =
            "select rowid, * from " + Quote(table) + " where (" + WithColumn(form, Quote(column)) + ") = 1";
        for (const std::string &probe : probes)
            ASSERT_EQ(Query(db, indexed, {{"v", probe}}), Query(db, scanned, {{"v", probe}}))
                << form << " with \"" << probe << "\"";
    }
}

class IndexedEquality : public testing::TestWithParam<std::string> {};

TEST_P(IndexedEquality, givesTheRowsOfAFullPass) {
    const auto expected = nlohmann::json::parse(ReadFile(DataFile("expected.json"))).at(GetParam());
    const std::string password =
        expected.at("password").is_null() ? "" : expected.at("password").get<std::string>();
    sqlite::Database db = Attach(DataFile(GetParam()), password);
    for (const auto &[table, contents] : expected.at("tables").items()) {
        for (const auto &columnName : contents.at("columns")) {
            const std::string column = columnName.get<std::string>();
            SCOPED_TRACE(table + "." + column);
            ASSERT_NO_FATAL_FAILURE(ExpectIndexedAsScanned(db, table, column, Probes(db, table, column)));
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

// Texts an index by hashed, folded words may get wrong: case at either side of a word's end, a NUL before,
// at and after one, the bytes next to the letters, bytes whose low seven bits are a letter, number-looking
// text, empty text beside NULL.
// clang-format off
const std::vector<std::string> kTrickyTexts = {
    "bob", "Bob", "BOB", "bob ", " bob", "", "a\0b"s, "a\0c"s, "a\0"s, "a", "A",
    "1", "01", "1.0", " 1", "1e0", "-0", "+1", "1 ",
    "\xC1", "\xE1", "\301BC", "\341bc", "\xFF\xFE", "caf\xC3\xA9", "CAF\xC3\x89", "\x80",
    "@", "`", "[", "{", "Z", "z",
    "abcdefG", "abcdefg", "abcdefgH", "abcdefgh", "abcdefghI", "abcdefghi",
    "ABCDEFGHIJKLMNO", "abcdefghijklmnop", "ABCDEFGHIJKLMNOPQ",
    "abcdefg\0x"s, "abcdefg\0y"s, "abcdefgh\0"s, "ABCDEFGH\0z"s, "abcdefghi\0"s};
// clang-format on

jet::Value Text(std::string text) { return {jet::Value::Kind::Text, 0, 0, std::move(text)}; }

// userinfo(name NOCASE, code BINARY, mixed: text but for one number) holding the tricky texts, then
// `fillers` other names and some NULLs, then the tricky texts again: every one twice, far apart.
jet::TableData TrickyTable(std::size_t fillers) {
    jet::TableData table{
        "userinfo",
        {{"name", "TEXT COLLATE NOCASE"}, {"code", "TEXT"}, {"mixed", "TEXT COLLATE NOCASE"}},
        {}};
    auto add = [&](jet::Value value) {
        table.cells.push_back(value);
        table.cells.push_back(value);
        table.cells.push_back(std::move(value));
    };
    for (const std::string &text : kTrickyTexts)
        add(Text(text));
    char filler[16];
    for (std::size_t i = 0; i < fillers; ++i) {
        std::snprintf(filler, sizeof filler, i % 2 ? "user%05zu" : "USER%05zu", i);
        add(i % 1000 == 7 ? jet::Value{} : Text(filler));
    }
    for (auto text = kTrickyTexts.rbegin(); text != kTrickyTexts.rend(); ++text)
        add(Text(*text));
    table.cells[table.RowCount() / 2 * 3 + 2] = {jet::Value::Kind::Integer, 1, 0, {}};
    return table;
}

std::set<std::string> TrickyProbes() {
    std::set<std::string> stored(kTrickyTexts.begin(), kTrickyTexts.end());
    stored.insert({"user00001", "USER00002", "user00007"});
    return ProbesOf(stored);
}

// An in-memory table of more rows than one group of the index holds, and of more than one block a group.
TEST(IndexedEquality, givesTheRowsOfAFullPassOverTextsThatFoldOrHashAlike) {
    sqlite::Database db = sqlite::Database::OpenInMemory();
    jet::RegisterVirtualTables(db.Handle(), {TrickyTable(1100)});
    for (const char *column : {"name", "code", "mixed"}) {
        SCOPED_TRACE(column);
        ASSERT_NO_FATAL_FAILURE(ExpectIndexedAsScanned(db, "userinfo", column, TrickyProbes()));
    }
}

// The check comes after the names were listed in order, with the index they asked for built ahead in
// none, some or all of its pieces (-1: until there is nothing left to build): the check completes it, and
// answers as a scan does.
struct BuildAhead {
    std::size_t fillers;
    int pieces;
};
void PrintTo(const BuildAhead &build, std::ostream *out) {
    *out << build.fillers << " fillers, " << build.pieces << " pieces ahead";
}

class IndexBuiltAhead : public testing::TestWithParam<BuildAhead> {};

TEST_P(IndexBuiltAhead, answersAsAScanWhereverItsBuildStands) {
    sqlite::Database db = sqlite::Database::OpenInMemory();
    jet::IndexesAhead &ahead = jet::RegisterVirtualTables(db.Handle(), {TrickyTable(GetParam().fillers)});
    EXPECT_FALSE(ahead.BuildPiece()) << "nothing was asked for yet";
    EXPECT_EQ(Query(db, "select name from userinfo order by name").size(),
              GetParam().fillers + 2 * kTrickyTexts.size());
    if (GetParam().pieces < 0) {
        int pieces = 0;
        while (pieces < 1000 && ahead.BuildPiece())
            ++pieces;
        EXPECT_LT(pieces, 1000) << "it stops once the index is built";
    }
    for (int piece = 0; piece < GetParam().pieces; ++piece)
        ASSERT_TRUE(ahead.BuildPiece()) << "piece " << piece;
    const char *const checkForms[] = {kComparisons[0], kComparisons[3]};
    ASSERT_NO_FATAL_FAILURE(ExpectIndexedAsScanned(db, "userinfo", "name", TrickyProbes(), checkForms));
    EXPECT_FALSE(ahead.BuildPiece()) << "the check completed what was asked for";
}

// 9,000 rows take several pieces.
INSTANTIATE_TEST_SUITE_P(Pieces, IndexBuiltAhead,
                         testing::Values(BuildAhead{9000, 0}, BuildAhead{9000, 1}, BuildAhead{9000, 3},
                                         BuildAhead{9000, -1}));

// Through the reader, which builds the index between its answers once it has been asked nothing for a
// fifth of a second: the first check comes as that build has just started (its 100,000 rows take some
// milliseconds), the others after it. Each name is stored twice. (Opening more rows takes the sanitizers'
// build past the statement deadline.)
TEST(IndexBuiltAhead, inTheReaderAnswersChecksThatComeWhileItIsBuilt) {
    using user_store::CheckOutcome;
    TemporaryFolder folder;
    const std::string path = folder / "users.mdb";
    WriteFile(path, WithRowsRepeated(ReadFile(DataFile("bench-50k.mdb")), 2));
    UserStoreSession session;
    session.Open(user_store::UserDatabaseFileConnectionString("bench", path));
    EXPECT_EQ(session.store.TakeNames().Size(), 100'000u);
    for (const int pause : {202, 0, 300}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        ASSERT_EQ(session.Check("user049999", "pw049999"), CheckOutcome::Matched)
            << "after " << pause << " ms";
    }
    EXPECT_EQ(session.Check("USER000000", "pw000000"), CheckOutcome::Matched);
    EXPECT_EQ(session.Check("user000000", "pw000001"), CheckOutcome::NotMatched);
    EXPECT_EQ(session.Check("user050000", "pw050000"), CheckOutcome::NotMatched);
    EXPECT_EQ(session.Check("user025000", "pw025000"), CheckOutcome::Matched);
}

} // namespace
