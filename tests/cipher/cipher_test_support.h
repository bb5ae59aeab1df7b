#pragma once

#include <cstdint>
#include <span>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "data/sqlite/cipher_format.h"
#include "data/sqlite/cipher_vfs.h"
#include "data/sqlite/sqlite_handle.h"

namespace cipher_test {

using Bytes = std::vector<std::uint8_t>;
using sqlite::cipher::Generation;
using sqlite::cipher::StandardGeneration;

// Raw keys: no passphrase derivation, so a test costs only its pages.
inline const std::string kRawKey = "x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'";
inline const std::string kOtherRawKey = "x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D98'";

// For test names: "Generation4".
std::string GenerationName(int number);

Bytes ReadBytes(const std::string &path);
void WriteBytes(const std::string &path, std::span<const std::uint8_t> bytes);

// A plain image of table t(a, b) with `rows` rows of text, laid out for `generation`.
Bytes PlainImage(const Generation &generation, int rows);

// Unlock over the standard generations, reading the file's start as a caller does.
sqlite::cipher::FileKeys UnlockFile(const std::string &path, const std::string &password);

// "file:" + `path` with every byte but the plainest escaped, then "?" + `query` unless it is empty.
std::string FileUri(const std::string &path, const std::string &query);

// A connection opened as the program opens one: sqlite3_open_v2(name, &db, flags, vfs). Failures throw
// EDatabaseError with the extended code.
class Connection {
public:
    Connection(const std::string &name, int flags, const char *vfs);
    Connection(const sqlite::cipher::CipherVfs &vfs, const std::string &name,
               int flags = SQLITE_OPEN_READONLY)
        : Connection(name, flags, vfs.Name()) {}
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    sqlite3 *Handle() const noexcept { return db_; }
    void Execute(const std::string &sql);
    // The first column of the first row, as text.
    std::string Scalar(const std::string &sql);

private:
    [[noreturn]] void Fail(int rc);
    sqlite3 *db_ = nullptr;
};

} // namespace cipher_test
