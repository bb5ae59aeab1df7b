#include "user_store/hash_module/hash_module.h"

#include "user_store/password_hash.h"

// The module's one exported name; all else in it stays private.
extern "C" __attribute__((visibility("default"))) bool userlogin_verify_password(std::string_view password,
                                                                                 std::string_view stored) {
    return user_store::VerifyPassword(password, stored);
}
