#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace data::files {

// The first bytes of a SQLite-format database: of a plain file, and of page 1 of an encrypted one once
// decrypted.
inline constexpr std::uint8_t kSqliteHeaderText[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                       'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
// The whole header, before the first page's own content.
inline constexpr std::size_t kSqliteHeaderSize = 100;

// The fields of bytes 16 to 23, as stored.
struct SqliteHeader {
    std::uint16_t storedPageSize; // big-endian; 1 stands for 65536
    std::uint8_t writeVersion;    // 2 for write-ahead log, as the read version
    std::uint8_t readVersion;
    std::uint8_t reserve;            // bytes kept unused at the end of each page
    std::uint8_t maxPayloadFraction; // 64, 32 and 32 in every file SQLite writes
    std::uint8_t minPayloadFraction;
    std::uint8_t leafPayloadFraction;

    // In bytes.
    std::size_t PageSize() const noexcept { return storedPageSize == 1 ? 65536 : storedPageSize; }
    // A power of two from 512 to 65536.
    bool ValidPageSize() const noexcept;
    bool WalMode() const noexcept { return writeVersion == 2 && readVersion == 2; }
    bool StandardPayloadFractions() const noexcept {
        return maxPayloadFraction == 64 && minPayloadFraction == 32 && leafPayloadFraction == 32;
    }
};

bool StartsWithSqliteHeaderText(std::span<const std::uint8_t> bytes) noexcept;

// The fields of a header that starts with the header text. None for other bytes, or fewer than 20 (the
// page size and versions); a stub that ends within bytes 20 to 23 reads as zeros there.
std::optional<SqliteHeader> ReadSqliteHeader(std::span<const std::uint8_t> bytes) noexcept;

// Writes the header text, a page size (512 to 65536), a reserve and the payload fractions SQLite writes over
// the first 24 bytes of `image`, which holds at least that many; the versions stay as they are.
void LayOutSqliteHeader(std::span<std::uint8_t> image, std::size_t pageSize, std::uint8_t reserve) noexcept;

// Marks a write-ahead-log header as a rollback-journal one (versions 1): a copy taken whole travels
// without its log.
void ClearWalMode(std::span<std::uint8_t> header) noexcept;

} // namespace data::files
