/*
 * Forwards a hash check to the separately loaded hash module's exported verification function.
 */
#include "user_store/hashed_password_check.h"

#include "data/module_loader/module_function.h"
#include "user_store/hash_module/hash_module.h"

bool user_store::HashedPasswordMatches(std::string_view password, std::string_view stored) {
    return USERLOGIN_MODULE_FUNCTION(hash_module::kModule, userlogin_verify_password)(password, stored);
}
