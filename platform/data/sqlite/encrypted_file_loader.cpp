/*
 * Forwards OpenEncryptedFile to the cipher module's unlock function and wraps the raw pointer it
 * returns in a unique_ptr that owns it.
 */
#include "data/cipher_module/cipher_module.h"
#include "data/module_loader/module_function.h"
#include "data/sqlite/encrypted_file.h"

std::unique_ptr<sqlite::EncryptedFile>
sqlite::OpenEncryptedFile(const std::string &path, const data::Secret &password, const char *base) {
    return std::unique_ptr<EncryptedFile>(USERLOGIN_MODULE_FUNCTION(
        cipher_module::kModule, userlogin_unlock_encrypted_file)(path, password, base));
}
