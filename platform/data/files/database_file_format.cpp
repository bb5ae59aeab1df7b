#include "data/files/database_file_format.h"

#include <string_view>

#include "data/files/regular_file.h"

DatabaseFileFormat DetectDatabaseFileFormat(const std::string &path) {
    // The file is closed again before any engine opens it.
    const auto head = RegularFile(path).ReadStart(32);
    const std::string_view bytes(reinterpret_cast<const char *>(head.data()), head.size());
    if (bytes.empty())
        return DatabaseFileFormat::Empty;
    // Bytes 18 and 19 are the format's write and read versions: 2 for write-ahead log.
    if (bytes.starts_with(std::string_view("SQLite format 3\0", 16)))
        return bytes.size() >= 20 && bytes[18] == 2 && bytes[19] == 2 ? DatabaseFileFormat::PlainSqliteWal
                                                                      : DatabaseFileFormat::PlainSqlite;
    if (bytes.size() >= 19 &&
        (bytes.substr(4, 15) == "Standard Jet DB" || bytes.substr(4, 15) == "Standard ACE DB"))
        return DatabaseFileFormat::AccessFormat;
    return DatabaseFileFormat::EncryptedSqlite;
}
