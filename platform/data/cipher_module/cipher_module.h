#pragma once

#include <string>

#include "data/module_loader/module_function.h"
#include "data/secret.h"
#include "data/sqlite/encrypted_file.h"

// The SQLCipher format (key derivation and page decryption, through OpenSSL's libcrypto) is a module of its
// own, so that a start with a plain file loads no libcrypto. The SQLite backend loads it the first time it
// opens an encrypted file, from the program's private library folder.
namespace cipher_module {

inline constexpr data::ModuleInfo kModule{"userlogin-cipher.so", "SQLCipher-format",
                                          "Cannot open the SQLCipher-format database"};

} // namespace cipher_module

// Unlocks the file at `path` with `password`, its VFS over the one named `base`, as
// sqlite::OpenEncryptedFile promises; throws what it throws. The caller owns the result.
extern "C" sqlite::EncryptedFile *
userlogin_unlock_encrypted_file(const std::string &path, const data::Secret &password, const char *base);
