#include "access_test_support.h"

#include <cstdint>

#include "data/access/access_database.h"

namespace access_test {

std::string DataFile(const std::string &name) { return std::string(ACCESS_TEST_DATA) + "/" + name; }

sqlite::Database Attach(const std::string &path, const std::string &password) {
    sqlite::Database db = sqlite::Database::OpenInMemory();
    AttachAccessDatabase(db, path, password);
    return db;
}

Rows Query(const sqlite::Database &db, const std::string &sql,
           const std::vector<std::pair<std::string, std::string>> &parameters) {
    sqlite::Statement statement(db, sql);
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

} // namespace access_test
