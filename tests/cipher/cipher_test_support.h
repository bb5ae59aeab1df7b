#pragma once

#include <cstdint>
#include <sqlite3.h>
#include <span>
#include <string>
#include <vector>

#include "data/sqlite/cipher_format.h"
#include "data/sqlite/cipher_vfs.h"
#include "data/sqlite/sqlite_handle.h"

namespace cipher_test {

using Bytes = std::vector<std::uint8_t>;
using sqlite::cipher::Generation;

// Raw keys: no passphrase derivation, so a test costs only its pages.
inline const std::string kRawKey = "x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'";
inline const std::string kOtherRawKey = "x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D98'";

const Generation &GenerationNumbered(int number);
// For test names: "Generation4".
std::string GenerationName(int number);

Bytes ReadBytes(const std::string &path);
void WriteBytes(const std::string &path, std::span<const std::uint8_t> bytes);

// A plain image of table t(a, b) with `rows` rows of text, laid out for `generation`.
Bytes PlainImage(const Generation &generation, int rows);

// Unlock over the standard generations, reading the file's start as a caller does.
sqlite::cipher::FileKeys UnlockFile(const std::string &path, const std::string &password);

// A read-only connection to `name` through `vfs`.
sqlite::Database OpenThrough(const sqlite::cipher::CipherVfs &vfs, const std::string &name,
                             int flags = SQLITE_OPEN_READONLY);

// The first column of the first row, as text.
std::string Scalar(const sqlite::Database &db, const std::string &sql);

} // namespace cipher_test
