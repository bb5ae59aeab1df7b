#include "user_store/hash_module/hash_module.h"

#include <type_traits>

#include "user_store/password_hash.h"

// The module's one exported name; all else in it stays private.
extern "C" __attribute__((visibility("default"))) bool userlogin_verify_password(std::string_view password,
                                                                                 std::string_view stored) {
    return user_store::VerifyPassword(password, stored);
}

// The entry's type is the one the loader calls through.
static_assert(std::is_same_v<decltype(&userlogin_verify_password), hash_module::Entry>);
