/*
 * Classifies a database file from its first 32 bytes, read through RegularFile, before any engine
 * opens it. The result is empty, plain SQLite (with or without write-ahead log, by its parsed
 * header), Access by its NUL-ended signature at offset 4, or else encrypted. A SQLite header with
 * an invalid page size throws.
 */
#include "data/files/database_file_format.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "data/database_error.h"
#include "data/files/regular_file.h"
#include "data/files/sqlite_header.h"

namespace data::files {

DatabaseFileFormat DetectDatabaseFileFormat(const std::string &path) {
    // The file is closed again before any engine opens it.
    const auto head = RegularFile(path).ReadStart(32);
    const std::string_view bytes(reinterpret_cast<const char *>(head.data()), head.size());
    if (bytes.empty())
        return DatabaseFileFormat::Empty;
    if (StartsWithSqliteHeaderText(head)) {
        const auto header = ReadSqliteHeader(head);
        if (!header)
            return DatabaseFileFormat::PlainSqlite; // the engine's own message fits a stub
        if (!header->ValidPageSize())
            throw EDatabaseError("Cannot open the database: its header is damaged (the page size " +
                                 std::to_string(header->storedPageSize) + " is not valid)");
        return header->WalMode() ? DatabaseFileFormat::PlainSqliteWal : DatabaseFileFormat::PlainSqlite;
    }
    // The signatures end in their NUL.
    const auto signature = bytes.substr(std::min<std::size_t>(4, bytes.size()), 16);
    // The start is clamped to the size, so a 3-byte file gives an empty signature instead of an
    // exception; a signature cut short never equals the 16-byte forms.
    if (signature == std::string_view("Standard Jet DB\0", 16) ||
        signature == std::string_view("Standard ACE DB\0", 16))
        return DatabaseFileFormat::AccessFormat;
    return DatabaseFileFormat::EncryptedSqlite;
}

} // namespace data::files
