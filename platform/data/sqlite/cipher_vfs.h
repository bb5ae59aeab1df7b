#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "data/secret.h"
#include "data/sqlite/cipher_format.h"
#include "data/sqlite/encrypted_file.h"

// A read-only SQLite VFS over another (the default one unless named) that decrypts the main database file
// with a file's keys (found with Unlock). Journals and logs pass through unchanged. Open a connection through
// it with
//     sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, vfs.Name());
// (SQLITE_OPEN_URI and URI options such as immutable=1 work as with the default VFS).
namespace sqlite::cipher {

class CipherVfs {
public:
    // Registers itself, not as the default, under a name no other instance has; throws EDatabaseError.
    // `base` names the VFS the files are opened through; null for the default one.
    explicit CipherVfs(FileKeys keys, const char *base = nullptr);
    // Unregisters; close every connection opened through it first.
    ~CipherVfs();
    CipherVfs(const CipherVfs &) = delete;
    CipherVfs &operator=(const CipherVfs &) = delete;

    const char *Name() const;
    // The last page whose check failed (SQLITE_IOERR_DATA), or 0.
    std::uint32_t DamagedPage() const;

    struct State; // opaque

private:
    std::unique_ptr<State> state_;
};

} // namespace sqlite::cipher

namespace sqlite {

// The code behind OpenEncryptedFile (data/sqlite/encrypted_file.h), which the SQLCipher-format module runs.
std::unique_ptr<EncryptedFile> UnlockEncryptedFile(const std::string &path, const data::Secret &password,
                                                   const char *base);

} // namespace sqlite
