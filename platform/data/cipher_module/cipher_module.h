#pragma once

#include <string>

#include "data/secret.h"
#include "data/sqlite/encrypted_file.h"

// The SQLCipher format (key derivation and page decryption, through OpenSSL's libcrypto) is a module of its
// own, so that a start with a plain file loads no libcrypto. The SQLite backend loads it the first time it
// opens an encrypted file, from the program's private library folder, and finds this entry in it.
namespace cipher_module {

inline constexpr char kFileName[] = "userlogin-cipher.so";
inline constexpr char kEntryName[] = "userlogin_unlock_encrypted_file";

// Unlocks the file as sqlite::UnlockEncryptedFile does; throws what it throws. The caller owns the result.
using Entry = sqlite::EncryptedFile *(*)(const std::string &path, const data::Secret &password,
                                         const char *base);

} // namespace cipher_module
