// What the reader does with files it must not read the way the reading library would.
#include <gtest/gtest.h>

#include <cstdlib>

#include "access_test_support.h"
#include "data/database_error.h"
#include "data/access/jet_text.h"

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

// A usage map of length zero makes the library dereference NULL; one shorter than its 5-byte head makes
// it read far past the map.
std::string WithCatalogUsageMapOf(std::size_t length) {
    std::string bytes = ReadFile(DataFile("edge.mdb"));
    const std::size_t pageSize = 4096;
    auto le16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) |
                                     static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    // The catalog's definition (page 2) names its usage map as page << 8 | row.
    const std::size_t def = 2 * pageSize + 55;
    const std::uint32_t mapRow = le16(def) | le16(def + 2) << 16;
    const std::size_t page = (mapRow >> 8) * pageSize;
    const unsigned row = mapRow & 0xFF;
    // A row ends where the one before it starts (row 0 at the page's end).
    const unsigned end = row == 0 ? pageSize : (le16(page + 0x0E + 2 * (row - 1)) & 0x1FFF);
    const unsigned start = end - static_cast<unsigned>(length);
    bytes[page + 0x0E + 2 * row] = static_cast<char>(start);
    bytes[page + 0x0E + 2 * row + 1] = static_cast<char>(start >> 8);
    return bytes;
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
