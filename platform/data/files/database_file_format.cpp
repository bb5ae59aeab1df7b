#include "data/files/database_file_format.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "data/database_error.h"
#include "data/files/regular_file.h"

namespace data::files {

namespace {

// Bytes 16 and 17, big-endian: a power of two from 512 to 32768, or 1 for 65536.
void CheckPageSize(std::string_view header) {
    const unsigned size = (unsigned(std::uint8_t(header[16])) << 8) | std::uint8_t(header[17]);
    const bool valid = size == 1 || (size >= 512 && size <= 32768 && (size & (size - 1)) == 0);
    if (!valid)
        throw EDatabaseError("Cannot open the database: its header is damaged (the page size " +
                             std::to_string(size) + " is not valid)");
}

} // namespace

DatabaseFileFormat DetectDatabaseFileFormat(const std::string &path) {
    // The file is closed again before any engine opens it.
    const auto head = RegularFile(path).ReadStart(32);
    const std::string_view bytes(reinterpret_cast<const char *>(head.data()), head.size());
    if (bytes.empty())
        return DatabaseFileFormat::Empty;
    // Bytes 18 and 19 are the format's write and read versions: 2 for write-ahead log.
    if (bytes.starts_with(std::string_view("SQLite format 3\0", 16))) {
        if (bytes.size() < 20)
            return DatabaseFileFormat::PlainSqlite; // the engine's own message fits a stub
        CheckPageSize(bytes);
        return bytes[18] == 2 && bytes[19] == 2 ? DatabaseFileFormat::PlainSqliteWal
                                                : DatabaseFileFormat::PlainSqlite;
    }
    // The signatures end in their NUL.
    const auto signature = bytes.substr(std::min<std::size_t>(4, bytes.size()), 16);
    if (signature == std::string_view("Standard Jet DB\0", 16) ||
        signature == std::string_view("Standard ACE DB\0", 16))
        return DatabaseFileFormat::AccessFormat;
    return DatabaseFileFormat::EncryptedSqlite;
}

} // namespace data::files
