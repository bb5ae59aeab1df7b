#pragma once

#include <string_view>

namespace user_store {

// The check's verification of one stored hash: user_store::VerifyPassword (password_hash.h), reached
// through the module that holds libxcrypt. Throws EDatabaseError with the loader's words when the module
// cannot be loaded.
bool HashedPasswordMatches(std::string_view password, std::string_view stored);

} // namespace user_store
