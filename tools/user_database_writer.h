#pragma once

#include <optional>
#include <string>
#include <vector>

// Writes SQLite-format user databases: the demo database and the test files.
struct UserRow {
    std::optional<std::string> name;     // nullopt: NULL
    std::optional<std::string> password; // nullopt: NULL
};

struct UserDatabaseLayout {
    bool nameIndex = true;
    // The definition of the name column, its name first (the one nameIndex indexes); text compares
    // without regard to ASCII case, as the product does.
    std::string nameColumn = "name TEXT COLLATE NOCASE";
    std::string passwordColumn = "password TEXT"; // rows fill the two columns in this order
};

// Creates `path` (which must not exist yet) with table userinfo holding `rows`: a plain SQLite file when
// `key` is empty, otherwise a SQLCipher-format file of `cipherGeneration` (1 to 4; Debian's `sqlcipher`
// 3.4.1 reads 3 by default) keyed with `key` (a passphrase, or a raw key x'<64 hex digits>'). Built in
// memory and written whole (see data/files/atomic_file.h), so no half-made file is left.
void WriteUserDatabase(const std::string &path, const std::vector<UserRow> &rows, const std::string &key = {},
                       const UserDatabaseLayout &layout = {}, int cipherGeneration = 4);
