#pragma once

#include <string_view>

#include "data/module_loader/module_function.h"

// Verifying a hashed password (libxcrypt) is a module of its own, so that a start loads no libcrypt (about
// 1 % of it): the window loads it the first time it checks a hashed password, from the program's private
// library folder.
namespace hash_module {

inline constexpr data::ModuleInfo kModule{"userlogin-hash.so", "hashed-password",
                                          "Cannot check the password"};

} // namespace hash_module

// user_store::VerifyPassword; throws what it throws.
extern "C" bool userlogin_verify_password(std::string_view password, std::string_view stored);
