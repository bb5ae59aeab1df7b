#pragma once

#include <string>
#include <string_view>

#include "data/password_hash/crypt_hash.h"

// The user store's rules for passwords in crypt(3) form (data/password_hash/crypt_hash.h): the cost of new
// hashes, and the hash verified for a name that has none.
namespace user_store {

// The yescrypt cost (crypt_gensalt's count) of new hashes: one check takes 55-110 ms on the shared two-core
// build machine, busy or idle; cost 7 took up to 275 ms there (bench/users prints the figures).
inline constexpr unsigned long kYescryptCost = 6;

// A yescrypt hash of kYescryptCost that no password a user types hashes to: verified in place of a
// stored one for a name without any, so that an unknown name costs what a known one does.
inline constexpr const char *kNoUserHash =
    "$y$jAT$Ic04W7dJvooKRmijCPsLF0$vqXQQXDF/.Tzw1jxRZ41d9B8A5.5Pbys0afI02O0kw3";

// A name is unique in the files the tool makes; a hand-made file must not cost a verification per row.
inline constexpr std::size_t kMaxStoredPasswordsPerName = 16;

// A hash of `password` under a fresh salt. A password with a NUL byte cannot be hashed.
inline std::string HashPassword(std::string_view password, unsigned long yescryptCost = kYescryptCost) {
    return data::crypt_hash::Hash(password, yescryptCost);
}

inline bool IsPasswordHash(std::string_view stored) { return data::crypt_hash::IsHash(stored); }

// For the tool, tests and benchmarks; a check verifies in the database reader (UserStore::Check).
inline bool VerifyPassword(std::string_view password, std::string_view stored) {
    return data::crypt_hash::Verify(password, stored);
}

} // namespace user_store
