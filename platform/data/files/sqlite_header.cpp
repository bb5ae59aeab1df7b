/*
 * Reads and writes bytes 0 to 23 of a SQLite header: the header text, the big-endian page size,
 * the versions, the reserve and the payload fractions. ReadSqliteHeader parses only bytes that
 * begin with the text. LayOutSqliteHeader writes a fresh header, and ClearWalMode uses the parser
 * before rewriting the versions.
 */
#include "data/files/sqlite_header.h"

#include <algorithm>
#include <array>

namespace data::files {

bool SqliteHeader::ValidPageSize() const noexcept {
    const std::size_t size = PageSize();
    // A power of two has a single set bit: 4096 & 4095 is 0, while 3000 & 2999 is not.
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

bool StartsWithSqliteHeaderText(std::span<const std::uint8_t> bytes) noexcept {
    return bytes.size() >= sizeof kSqliteHeaderText &&
           std::equal(std::begin(kSqliteHeaderText), std::end(kSqliteHeaderText), bytes.begin());
}

std::optional<SqliteHeader> ReadSqliteHeader(std::span<const std::uint8_t> bytes) noexcept {
    if (!StartsWithSqliteHeaderText(bytes) || bytes.size() < 20)
        return std::nullopt;
    // The copy goes into a zeroed 24-byte array, so an input of 20 to 23 bytes reads zeros past
    // its end.
    std::array<std::uint8_t, 24> at{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), at.size()), at.begin());
    return SqliteHeader{
        .storedPageSize = std::uint16_t(at[16] << 8 | at[17]),
        .writeVersion = at[18],
        .readVersion = at[19],
        .reserve = at[20],
        .maxPayloadFraction = at[21],
        .minPayloadFraction = at[22],
        .leafPayloadFraction = at[23],
    };
}

void LayOutSqliteHeader(std::span<std::uint8_t> image, std::size_t pageSize, std::uint8_t reserve) noexcept {
    std::copy(std::begin(kSqliteHeaderText), std::end(kSqliteHeaderText), image.begin());
    // 65536 does not fit in 16 bits, so it is stored as 1. For example, 4096 is stored as the
    // bytes 0x10 and 0x00.
    const std::size_t stored = pageSize == 65536 ? 1 : pageSize;
    image[16] = std::uint8_t(stored >> 8);
    image[17] = std::uint8_t(stored);
    image[20] = reserve;
    image[21] = 64;
    image[22] = 32;
    image[23] = 32;
}

void ClearWalMode(std::span<std::uint8_t> header) noexcept {
    // Only when both versions are 2; bytes that do not parse as a header are left unchanged.
    if (const auto fields = ReadSqliteHeader(header); fields && fields->WalMode())
        header[18] = header[19] = 1;
}

} // namespace data::files
