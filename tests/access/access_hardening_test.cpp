// What the reader does with files it must not read the way the reading library would.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "access_test_support.h"
#include "data/access/file_image.h"
#include "data/access/jet_header.h"
#include "data/access/jet_text.h"
#include "data/access/table_reader.h"
#include "data/database_error.h"

using namespace access_test;

namespace {

std::string MessageOf(const std::string &path, const std::string &password = "") {
    try {
        Attach(path, password);
    } catch (const EDatabaseError &e) {
        return e.what();
    }
    return "";
}

// The library looks a missing file up in every folder of MDBPATH; we must not.
TEST(AccessHardening, neverOpensAFileFromAnotherFolder) {
    TemporaryFolder elsewhere;
    WriteFile(elsewhere / "test.mdb", ReadFile(DataFile("edge.mdb")));
    const char *saved = std::getenv("MDBPATH");
    const std::string restore = saved ? saved : "";
    setenv("MDBPATH", ((elsewhere.Path().string() + "/") + ":").c_str(), 1);
    const std::string message = MessageOf("test.mdb");
    if (saved)
        setenv("MDBPATH", restore.c_str(), 1);
    else
        unsetenv("MDBPATH");
    EXPECT_NE(message.find("Cannot open the database file"), std::string::npos) << message;
}

TEST(AccessHardening, refusesWhatIsNotARegularAccessFile) {
    TemporaryFolder folder;
    WriteFile(folder / "short.mdb", ReadFile(DataFile("edge.mdb")).substr(0, 100));
    WriteFile(folder / "header-only.mdb", ReadFile(DataFile("edge.mdb")).substr(0, 4096));
    EXPECT_EQ(MessageOf((folder / "short.mdb")), "The file is not an Access-format database");
    EXPECT_NE(MessageOf((folder / "header-only.mdb")).find("damaged"), std::string::npos);
    EXPECT_NE(MessageOf((folder.Path().string() + "/")).find("not a regular file"), std::string::npos);
}

TEST(AccessHardening, refusesATableWithAnEmptyOrShortUsageMap) {
    TemporaryFolder folder;
    for (std::size_t length : {0, 1, 4}) {
        SCOPED_TRACE(length);
        WriteFile(folder / "bad-map.mdb", WithCatalogUsageMapOf(length));
        const std::string message = MessageOf((folder / "bad-map.mdb"));
        EXPECT_TRUE(message.starts_with("The database file is damaged: ")) << message;
        EXPECT_NE(message.find("MSysObjects"), std::string::npos) << message;
    }
}

// Hostile files made from the generated Jet 4 fixtures (see kPage in access_test_support.h).
constexpr std::size_t kColumnsStart = 63; // the first column entry, as there are no index entries
constexpr std::size_t kColumnEntry = 25;

// The definition's column counts (most in a row, variable, all), with nothing else changed; a stated
// length, when given, replaces the definition's own.
std::string ClaimingColumns(std::string bytes, unsigned columns, std::uint32_t statedLength = 0) {
    for (std::size_t at : {0x29, 0x2B, 0x2D})
        Put16(bytes, kUserInfo + at, columns);
    if (statedLength != 0)
        Put32(bytes, kUserInfo + 8, statedLength);
    return bytes;
}

// userinfo with `columns` text columns, a well-formed definition on one page: its own two, then c2, c3,
// ..., which its rows, written before them, read as NULL.
std::string Widened(std::string bytes, unsigned columns) {
    const std::string page = bytes.substr(kUserInfo, kPage);
    const std::size_t end = 8 + Get32(page, 8); // the fixtures state the length after the page's head
    const std::size_t namesStart = kColumnsStart + 2 * kColumnEntry;
    std::size_t namesEnd = namesStart;
    for (int i = 0; i < 2; ++i)
        namesEnd += 2 + Get16(page, namesEnd);
    std::string entries = page.substr(kColumnsStart, 2 * kColumnEntry);
    std::string names = page.substr(namesStart, namesEnd - namesStart);
    for (unsigned i = 2; i < columns; ++i) {
        std::string entry = page.substr(kColumnsStart + kColumnEntry, kColumnEntry);
        for (std::size_t at : {5, 7, 9}) // column number, variable-column slot, column id
            Put16(entry, at, i);
        entries += entry;
        const std::string name = "c" + std::to_string(i);
        std::string utf16(2, '\0');
        Put16(utf16, 0, static_cast<unsigned>(2 * name.size()));
        for (char c : name)
            utf16 += std::string{c, '\0'};
        names += utf16;
    }
    std::string definition =
        page.substr(0, kColumnsStart) + entries + names + page.substr(namesEnd, end - namesEnd);
    EXPECT_LE(definition.size(), kPage) << "the crafted definition must fit its page";
    const auto stated = static_cast<std::uint32_t>(definition.size() - 8);
    definition.resize(kPage, '\0');
    bytes.replace(kUserInfo, kPage, definition);
    return ClaimingColumns(bytes, columns, stated);
}

std::string MessageOfBytes(const std::string &bytes) {
    TemporaryFolder folder;
    WriteFile(folder / "crafted.mdb", bytes);
    return MessageOf(folder / "crafted.mdb", "bench");
}

// The library reads as many column entries as the definition claims, from whatever follows it, and
// every row then takes a cell for each.
TEST(AccessHardening, refusesAColumnCountItsDefinitionCannotHold) {
    const std::string bench = ReadFile(DataFile("bench-50k.mdb"));
    struct Case {
        std::string what;
        std::string bytes;
        std::string message;
    };
    const std::string claims = "The database file is damaged: the definition of table \"userinfo\" claims "
                               "more columns than it holds";
    const std::vector<Case> cases = {
        {"120 columns in a two-column definition", ClaimingColumns(bench, 120), claims},
        {"120 columns in 500,000 rows", WithRowsRepeated(ClaimingColumns(bench, 120), 10), claims},
        {"a stated length past the definition's only page", ClaimingColumns(bench, 150, 6000), claims},
        {"120 columns read from the zeros after the definition", ClaimingColumns(bench, 120, 4000),
         "The database file is damaged: the columns of table \"userinfo\" are unreadable"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MessageOfBytes(c.bytes), c.message);
    }
}

// 500,000 rows of a table with 120 real columns: 60 million cells, which the reader counts before it
// holds any of them.
TEST(AccessHardening, refusesMoreCellsThanItHolds) {
    const std::string bytes = WithRowsRepeated(Widened(ReadFile(DataFile("bench-50k.mdb")), 120), 10);
    EXPECT_EQ(MessageOfBytes(bytes), "The database file needs more than this program reads: too many cells");
}

// 120 columns over 2,000 rows, and 500,000 rows of two columns, are well within the bounds.
TEST(AccessHardening, readsWideTablesAndManyRowsWithinBounds) {
    TemporaryFolder folder;
    WriteFile(folder / "wide.mdb", Widened(ReadFile(DataFile("many.mdb")), 120));
    const sqlite::Database wide = Attach(folder / "wide.mdb", "20charpassword_xxxxx");
    EXPECT_EQ(Query(wide, "select count(*) from userinfo where c119 is null"), (Rows{{"2000"}}));
    EXPECT_EQ(Query(wide, "select count(*) from userinfo where name = 'user1999' and password = 'pw1999'"),
              (Rows{{"1"}}));

    WriteFile(folder / "many-rows.mdb", WithRowsRepeated(ReadFile(DataFile("bench-50k.mdb")), 10));
    const sqlite::Database many = Attach(folder / "many-rows.mdb", "bench");
    EXPECT_EQ(Query(many, "select count(*) from userinfo"), (Rows{{"500000"}}));
    EXPECT_EQ(
        Query(many, "select count(*) from userinfo where name = 'user049999' and password = 'pw049999'"),
        (Rows{{"10"}}));
}

// The header's signature is 16 bytes, its closing NUL included.
// A Jet 3 name may hold a NUL byte; such a table cannot be named by any statement, and must not make
// the others unreadable.
TEST(AccessHardening, aTableNamedWithANulLeavesTheOthersReadable) {
    TemporaryFolder folder;
    std::string bytes = ReadFile(DataFile("jet3_ucanaccess_charsetGBK.mdb"));
    bytes[0x10b9] = '\0';
    bytes[0x9419] = '\0';
    WriteFile(folder / "nul-name.mdb", bytes);
    EXPECT_NO_THROW(Attach(folder / "nul-name.mdb"));
}

TEST(AccessHardening, refusesASignatureWithoutItsClosingNul) {
    TemporaryFolder folder;
    for (const char *file : {"edge.mdb", "ace14_V2010_no-password.accdb"}) {
        SCOPED_TRACE(file);
        std::string bytes = ReadFile(DataFile(file));
        bytes[4 + 15] = ' ';
        WriteFile(folder / "signature.mdb", bytes);
        EXPECT_EQ(MessageOf(folder / "signature.mdb"), "The file is not an Access-format database");
    }
}

std::vector<jet::TableData> ReadWithin(const std::string &file, const jet::ReadLimits &limits) {
    std::vector<std::uint8_t> image = jet::ReadFileImage(DataFile(file), limits.maxFileBytes);
    const jet::JetHeader header = jet::ReadJetHeader(image);
    return jet::ReadUserTables(image, header, limits);
}

std::string LimitMessage(const std::string &file, const jet::ReadLimits &limits) {
    try {
        ReadWithin(file, limits);
    } catch (const EDatabaseError &e) {
        return e.what();
    }
    return "";
}

// Each bound lets a file through that needs exactly as much, and refuses it one below.
TEST(AccessReadLimits, eachBoundHoldsWhatAFileNeedsAndNoMore) {
    const std::string tooLarge = "The database file needs more than this program reads: ";
    for (const char *file :
         {"bench-50k.mdb", "edge.mdb", "with_id.mdb", "jet3_testV1997.mdb", "ace12_testV2007.accdb"}) {
        SCOPED_TRACE(file);
        const std::vector<jet::TableData> tables = ReadWithin(file, {});
        std::size_t cells = 0, held = 0;
        for (const auto &table : tables) {
            cells += table.cells.size();
            held += jet::HeldBytes(table);
        }
        ASSERT_GT(cells, 0u);
        jet::ReadLimits limits;
        limits.maxCells = cells;
        EXPECT_EQ(LimitMessage(file, limits), "");
        limits.maxCells = cells - 1;
        EXPECT_EQ(LimitMessage(file, limits), tooLarge + "too many cells");

        limits = {};
        limits.maxHeldBytes = held;
        EXPECT_EQ(LimitMessage(file, limits), "");
        limits.maxHeldBytes = held - 1;
        EXPECT_EQ(LimitMessage(file, limits), tooLarge + "too much memory for its values");
    }
}

// A value too long to keep inline holds a block of its own, which counts as well.
TEST(AccessReadLimits, countsTheBlockBehindALongValue) {
    for (std::size_t length : {0, 5}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(jet::HeapBytes(std::string(length, 'x')), 0u);
    }
    for (std::size_t length : {100, 255}) {
        SCOPED_TRACE(length);
        EXPECT_GT(jet::HeapBytes(std::string(length, 'x')), length);
    }
}

// Both fixtures' widest user tables have 89 columns, more than their catalogs.
TEST(AccessReadLimits, boundsTheColumnsOfATable) {
    for (const char *file : {"jet3_testV1997.mdb", "ace12_testV2007.accdb"}) {
        SCOPED_TRACE(file);
        jet::ReadLimits limits;
        limits.maxColumns = 89;
        EXPECT_EQ(LimitMessage(file, limits), "");
        limits.maxColumns = 88;
        EXPECT_EQ(LimitMessage(file, limits),
                  "The database file needs more than this program reads: too many columns in one table");
    }
}

TEST(AccessReadLimits, boundsTheRowsOfAllTablesAndTheCatalog) {
    jet::ReadLimits limits;
    limits.maxRows = 50'000; // its catalog's rows count too
    EXPECT_EQ(LimitMessage("bench-50k.mdb", limits),
              "The database file needs more than this program reads: too many rows");
}

struct TextCase {
    std::vector<std::uint8_t> bytes;
    std::string text;
};

TEST(Jet4Text, decodesPlainAndCompressedForms) {
    const std::vector<TextCase> cases = {
        {{}, ""},
        {{'a', 0, 'b', 0}, "ab"},
        {{0xFF, 0xFE, 'a', 'b', 'c'}, "abc"},
        {{0xFF, 0xFE, 'm', 'i', 'x', 0, 0x2D, 0x4E, 0, 'x'}, "mix中x"},
        {{0xFF, 0xFE, 0xEB}, "ë"},
        // A leading U+FEFF the way the product stores it: a switch to UTF-16, then the mark.
        {{0xFF, 0xFE, 0, 0xFF, 0xFE, 'b', 0}, "\uFEFFb"},
        {{0x3D, 0xD8, 0x00, 0xDE}, "😀"},
        {{0xFF, 0xFE, 'a', 0, 0x3D, 0xD8, 0x01, 0xDE}, "a😁"},
        // A lone surrogate and a dangling byte become U+FFFD.
        {{0x3D, 0xD8, 'a', 0}, "\uFFFDa"},
        {{'a', 0, 'b'}, "a\uFFFD"},
        // Ends inside a UTF-16 unit: not compressed text after all.
        {{0xFF, 0xFE, 0, 'a'}, "\uFEFF\u6100"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(jet::DecodeJet4Text(c.bytes), c.text);
}

TEST(Jet3Text, decodesTheFilesCodePage) {
    EXPECT_EQ(jet::CodePageText(1252).Decode(std::vector<std::uint8_t>{'Z', 'o', 0xEB, 0x80}), "Zoë€");
    EXPECT_EQ(jet::CodePageText(0).Decode(std::vector<std::uint8_t>{0xE9}), "é");
    EXPECT_EQ(jet::CodePageText(936).Decode(std::vector<std::uint8_t>{0xB1, 0xE0, 0xC2, 0xEB}), "编码");
    EXPECT_EQ(jet::CodePageText(1251).Decode(std::vector<std::uint8_t>{0xCC, 0xE8, 0xF0}), "Мир");
    EXPECT_THROW(jet::CodePageText(12345), EDatabaseError);
}

} // namespace
