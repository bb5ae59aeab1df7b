#include "data/sqlite/encrypted_file.h"

#ifdef USERLOGIN_CIPHER_LINKED

std::unique_ptr<sqlite::EncryptedFile>
sqlite::OpenEncryptedFile(const std::string &path, const data::Secret &password, const char *base) {
    return UnlockEncryptedFile(path, password, base);
}

#else

#include "data/cipher_module/cipher_module.h"
#include "data/module_loader/runtime_module.h"

std::unique_ptr<sqlite::EncryptedFile>
sqlite::OpenEncryptedFile(const std::string &path, const data::Secret &password, const char *base) {
    static data::RuntimeModule module(cipher_module::kFileName, cipher_module::kEntryName, "SQLCipher-format",
                                      "Cannot open the SQLCipher-format database");
    return std::unique_ptr<EncryptedFile>(module.Load<cipher_module::Entry>()(path, password, base));
}

#endif
