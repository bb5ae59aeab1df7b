#pragma once

#include <string>

namespace data::files {

// Which engine reads a file, told from its first bytes before any engine opens it (opening and closing the
// file of an open engine connection would drop the engine's locks).
enum class DatabaseFileFormat {
    Empty,           // no bytes at all: no engine would read it as a database
    PlainSqlite,     // "SQLite format 3\0"
    PlainSqliteWal,  // the same, in write-ahead-log mode
    AccessFormat,    // "Standard Jet DB" or "Standard ACE DB" at offset 4
    EncryptedSqlite, // anything else: keyed with the database password
};

// Throws EDatabaseError (with the system's words) when the file cannot be read, or when a SQLite-format
// header is damaged. Never creates a file.
DatabaseFileFormat DetectDatabaseFileFormat(const std::string &path);

} // namespace data::files
