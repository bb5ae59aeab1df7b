#include "shared_page_file.h"

#include <cstdint>
#include <stdexcept>

#include "data/sqlite/sqlite_handle.h"
#include "test_database.h"

namespace {

constexpr std::size_t kPageSize = 512;
constexpr std::size_t kPasswordSize = 100'000;
constexpr unsigned kChildren = 70; // as many five-byte cells as an interior page of 512 bytes holds

void Put16(std::string &page, std::size_t at, unsigned value) {
    page[at] = char(value >> 8);
    page[at + 1] = char(value);
}
void Put32(std::string &page, std::size_t at, std::uint32_t value) {
    Put16(page, at, value >> 16);
    Put16(page, at + 2, value & 0xFFFF);
}

// SQLite's variable-length integer: seven bits a byte, the most significant first.
std::string Varint(std::uint64_t value) {
    std::string bytes;
    do {
        bytes.insert(bytes.begin(), char(value & 0x7F));
        value >>= 7;
    } while (value);
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        bytes[i] = char(bytes[i] | 0x80);
    return bytes;
}

std::string InteriorPage(std::uint32_t child) {
    std::string page(kPageSize, '\0');
    page[0] = 0x05;
    Put16(page, 3, kChildren);
    const std::size_t content = kPageSize - 5 * kChildren;
    Put16(page, 5, unsigned(content));
    Put32(page, 8, child);
    for (unsigned i = 0; i < kChildren; ++i) {
        const std::size_t cell = content + 5 * i;
        Put16(page, 12 + 2 * i, unsigned(cell));
        Put32(page, cell, child);
        page[cell + 4] = char(i + 1); // the rowid key, one byte
    }
    return page;
}

} // namespace

void WriteSharedPageUserFile(const std::string &path, const std::string &name, int levels) {
    if (levels < 1 || name.size() > 50)
        throw std::invalid_argument("WriteSharedPageUserFile");
    sqlite::Database::OpenReadWrite(path).Execute(
        "pragma page_size = 512; create table userinfo(name TEXT, password TEXT)");
    std::string bytes = ReadFile(path);
    bytes.resize(kPageSize); // page 1, the schema: userinfo's root is page 2

    const std::string header = Varint(2 * name.size() + 13) + Varint(2 * kPasswordSize + 13);
    const std::string record = char(1 + header.size()) + header + name;
    const std::size_t payload = record.size() + kPasswordSize;
    // How much of the payload the cell keeps, by the file format's rule for a table leaf.
    const std::size_t usable = kPageSize, most = usable - 35, least = (usable - 12) * 32 / 255 - 23;
    std::size_t local = least + (payload - least) % (usable - 4);
    if (local > most)
        local = least;
    const std::size_t overflowPages = (payload - local + usable - 5) / (usable - 4);

    const auto leafPage = std::uint32_t(2 + levels - 1);
    for (int level = 0; level + 1 < levels; ++level)
        bytes += InteriorPage(std::uint32_t(3 + level)); // the last of them points at the leaf

    const auto firstOverflow = leafPage + 1;
    std::string cell = Varint(payload) + Varint(1) + record + std::string(local - record.size(), 'a');
    cell += std::string(4, '\0');
    Put32(cell, cell.size() - 4, firstOverflow);
    std::string leaf(kPageSize, '\0');
    leaf[0] = 0x0D;
    Put16(leaf, 3, 1);
    Put16(leaf, 5, unsigned(kPageSize - cell.size()));
    Put16(leaf, 8, unsigned(kPageSize - cell.size()));
    leaf.replace(kPageSize - cell.size(), cell.size(), cell);
    bytes += leaf;

    for (std::size_t i = 0; i < overflowPages; ++i) {
        std::string page(kPageSize, 'a');
        Put32(page, 0, i + 1 < overflowPages ? std::uint32_t(firstOverflow + i + 1) : 0);
        bytes += page;
    }
    // The header's page count, valid while the change counter equals its version-valid-for number.
    Put32(bytes, 28, std::uint32_t(bytes.size() / kPageSize));
    WriteFile(path, bytes);
}
