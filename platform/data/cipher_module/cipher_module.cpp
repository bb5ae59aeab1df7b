#include "data/cipher_module/cipher_module.h"

// The module's one exported name; all else in it stays private, its own copy of the data layer included.
extern "C" __attribute__((visibility("default"))) sqlite::EncryptedFile *
userlogin_unlock_encrypted_file(const std::string &path, const data::Secret &password, const char *base) {
    return sqlite::UnlockEncryptedFile(path, password, base).release();
}

// The entry's type is the one the loader calls through.
static_assert(std::is_same_v<decltype(&userlogin_unlock_encrypted_file), cipher_module::Entry>);
