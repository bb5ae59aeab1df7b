#include "data/cipher_module/cipher_module.h"

#include "data/sqlite/cipher_vfs.h"

// The module's one exported name; all else in it stays private, its own copy of the data layer included.
extern "C" __attribute__((visibility("default"))) sqlite::EncryptedFile *
userlogin_unlock_encrypted_file(const std::string &path, const data::Secret &password, const char *base) {
    return sqlite::UnlockEncryptedFile(path, password, base).release();
}
