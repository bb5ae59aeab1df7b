#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "data/secret.h"

namespace sqlite {

// An encrypted (SQLCipher-format) file unlocked for reading. The VFS that decrypts it stays registered
// while this lives, so it outlives every connection opened through it.
class EncryptedFile {
public:
    virtual ~EncryptedFile() = default;
    virtual const char *VfsName() const = 0;
    // Whether its decrypted header says write-ahead log.
    virtual bool WalMode() const = 0;
    // The last page whose check failed (SQLITE_IOERR_DATA), or 0.
    virtual std::uint32_t DamagedPage() const = 0;
};

// Unlocks the file at `path` with `password`, its VFS over the one named `base`. Throws EDatabaseError: no
// password, a size that is no whole number of pages, a password that opens no generation, a damaged page 1,
// or the loader's words when the SQLCipher-format module cannot be loaded. It runs the module's code (see
// data/cipher_module/cipher_module.h), loaded on the first call, so that a start with a plain file loads no
// libcrypto.
std::unique_ptr<EncryptedFile> OpenEncryptedFile(const std::string &path, const data::Secret &password,
                                                 const char *base);

} // namespace sqlite
