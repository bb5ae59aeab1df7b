/*
 * Test helpers for the Access-format tests: attach a fixture to an in-memory SQLite connection,
 * run statements into rows of optional text, and rewrite a fixture's bytes. The little-endian
 * field helpers serve the two rewrites. WithRowsRepeated appends copies of userinfo's data pages
 * and points the table's usage map at a new bitmap page. WithCatalogUsageMapOf shortens the
 * catalog's usage-map row.
 */
#include "access_test_support.h"

#include <cstdint>

#include "data/access/access_database.h"

namespace access_test {

// The folder comes from the ACCESS_TEST_DATA macro the build defines; whether the file exists is
// not checked here.
std::string DataFile(const std::string &name) { return std::string(ACCESS_TEST_DATA) + "/" + name; }

sqlite::Database Attach(const std::string &path, const std::string &password) {
    sqlite::Database db = sqlite::Database::OpenInMemory();
    AttachAccessDatabase(db, path, password);
    return db;
}

Rows Query(const sqlite::Database &db, const std::string &sql,
           const std::vector<std::pair<std::string, std::string>> &parameters) {
    sqlite::Statement statement(db, sql);
    // Each parameter slot is bound to every pair whose name it matches, so a later pair with the
    // same name wins; a slot no pair names is left unbound.
    for (int i = 1; i <= statement.ParameterCount(); ++i)
        for (const auto &[name, value] : parameters)
            if (statement.ParameterName(i) == name)
                statement.BindText(i, value);
    Rows rows;
    while (statement.Step()) {
        Row row;
        for (int c = 0; c < statement.ColumnCount(); ++c)
            row.push_back(statement.ColumnIsNull(c) ? Cell{} : Cell{std::string(statement.ColumnText(c))});
        rows.push_back(std::move(row));
    }
    return rows;
}

unsigned Get16(const std::string &bytes, std::size_t at) {
    // Low byte first: bytes 0x34 0x12 give 0x1234.
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}
std::uint32_t Get32(const std::string &bytes, std::size_t at) {
    return Get16(bytes, at) | std::uint32_t{Get16(bytes, at + 2)} << 16;
}
void Put16(std::string &bytes, std::size_t at, unsigned value) {
    bytes[at] = static_cast<char>(value);
    bytes[at + 1] = static_cast<char>(value >> 8);
}
void Put32(std::string &bytes, std::size_t at, std::uint32_t value) {
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, value >> 16);
}

std::string WithRowsRepeated(std::string bytes, unsigned copies) {
    std::vector<std::size_t> dataPages;
    // Page 0 is skipped; a page is taken as userinfo's data when its first byte is 1 and its
    // 32-bit field at offset 4 is userinfo's definition page number, 4.
    for (std::size_t p = 1; p < bytes.size() / kPage; ++p)
        if (bytes[p * kPage] == 1 && Get32(bytes, p * kPage + 4) == kUserInfo / kPage)
            dataPages.push_back(p);
    const std::vector<std::size_t> originalPages = dataPages;
    for (unsigned copy = 1; copy < copies; ++copy)
        for (std::size_t p : originalPages) {
            // Each copy goes at the end, so its page number is the page count before it is
            // appended.
            dataPages.push_back(bytes.size() / kPage);
            bytes += bytes.substr(p * kPage, kPage);
        }
    std::string bitmap(kPage, '\0');
    bitmap[0] = 5;
    bitmap[1] = 1;
    // From byte 4 on, bit p marks page p: page 10 sets bit 2 of byte 5.
    for (std::size_t p : dataPages)
        bitmap[4 + p / 8] = static_cast<char>(bitmap[4 + p / 8] | 1 << (p % 8));
    const auto bitmapPage = static_cast<std::uint32_t>(bytes.size() / kPage);
    bytes += bitmap;

    // The map is the row page << 8 | row named at 0x37 of the definition; a row ends where the one
    // before it starts.
    const std::uint32_t mapRow = Get32(bytes, kUserInfo + 0x37);
    const std::size_t mapPage = (mapRow >> 8) * kPage;
    const unsigned row = mapRow & 0xFF;
    const std::size_t start = Get16(bytes, mapPage + 0x0E + 2 * row) & 0x1FFF;
    // The top three bits of each offset-table entry are masked off; sizing the new map to the old
    // row's exact extent means no other row on the page moves.
    const std::size_t end = row == 0 ? kPage : Get16(bytes, mapPage + 0x0E + 2 * (row - 1)) & 0x1FFF;
    std::string map(end - start, '\0');
    map[0] = 1;
    Put32(map, 1, bitmapPage);
    bytes.replace(mapPage + start, map.size(), map);
    return bytes;
}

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
    // The row keeps its end and starts `length` bytes before it: row 0 cut to 3 bytes starts at
    // 4093.
    const unsigned start = end - static_cast<unsigned>(length);
    bytes[page + 0x0E + 2 * row] = static_cast<char>(start);
    bytes[page + 0x0E + 2 * row + 1] = static_cast<char>(start >> 8);
    return bytes;
}

} // namespace access_test
