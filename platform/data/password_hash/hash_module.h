#pragma once

#include <string_view>

#include "data/module_loader/module_function.h"

// Verifying a crypt(3) hash (libxcrypt) is a module of its own, so that no program loads libcrypt until a
// hash is verified: the database reader loads it from the program's private library folder the first time
// it verifies one.
namespace hash_module {

inline constexpr data::ModuleInfo kModule{"userlogin-hash.so", "hashed-password",
                                          "Cannot check the password"};

} // namespace hash_module

// data::crypt_hash::Verify; throws what it throws.
extern "C" bool userlogin_verify_password(std::string_view password, std::string_view stored);
