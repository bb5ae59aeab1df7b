#include "data/password_hash/hash_module.h"

#include "data/password_hash/crypt_hash.h"

// The module's one exported name; all else in it stays private.
extern "C" __attribute__((visibility("default"))) bool userlogin_verify_password(std::string_view password,
                                                                                 std::string_view stored) {
    return data::crypt_hash::Verify(password, stored);
}
