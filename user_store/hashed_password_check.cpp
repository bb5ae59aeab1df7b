#include "user_store/hashed_password_check.h"

#ifdef USERLOGIN_HASH_LINKED

#include "user_store/password_hash.h"

bool user_store::HashedPasswordMatches(std::string_view password, std::string_view stored) {
    return VerifyPassword(password, stored);
}

#else

#include "data/module_loader/runtime_module.h"
#include "user_store/hash_module/hash_module.h"

bool user_store::HashedPasswordMatches(std::string_view password, std::string_view stored) {
    static data::RuntimeModule module(hash_module::kFileName, hash_module::kEntryName, "hashed-password",
                                      "Cannot check the password");
    return module.Load<hash_module::Entry>()(password, stored);
}

#endif
