#pragma once

#include <string_view>

// Verifying a hashed password (libxcrypt) is a module of its own, so that a start loads no libcrypt (about
// 1 % of it): the window loads it the first time it checks a hashed password, from the program's private
// library folder, and finds this entry in it.
namespace hash_module {

inline constexpr char kFileName[] = "userlogin-hash.so";
inline constexpr char kEntryName[] = "userlogin_verify_password";

// user_store::VerifyPassword; throws what it throws.
using Entry = bool (*)(std::string_view password, std::string_view stored);

} // namespace hash_module
