#pragma once

#include <string>
#include <string_view>

// Passwords in crypt(3) form, through libxcrypt. New hashes are yescrypt; bcrypt ($2b$) and sha512crypt
// ($6$) verify too. Failures throw EDatabaseError, whose text never holds a password or a hash.
namespace user_store {

// The yescrypt cost (crypt_gensalt's count) of new hashes: one check takes 55-110 ms on the shared two-core
// build machine, busy or idle; cost 7 took up to 275 ms there (bench/users prints the figures).
inline constexpr unsigned long kYescryptCost = 6;

// A yescrypt hash of kYescryptCost that no password a user types hashes to: verified in place of a
// stored one for a name without any, so that an unknown name costs what a known one does.
inline constexpr const char *kNoUserHash =
    "$y$jAT$Ic04W7dJvooKRmijCPsLF0$vqXQQXDF/.Tzw1jxRZ41d9B8A5.5Pbys0afI02O0kw3";

// A hash of `password` under a fresh salt. A password with a NUL byte cannot be hashed.
std::string HashPassword(std::string_view password, unsigned long yescryptCost = kYescryptCost);

// A stored value of a supported scheme whose cost this program would verify.
bool IsPasswordHash(std::string_view stored);

// Whether `password` hashes to `stored`, compared in constant time. A stored value that is no valid hash
// never matches. Throws when the stored hash asks for more work than a check may take: a hostile file
// must not stall the window.
bool VerifyPassword(std::string_view password, std::string_view stored);

} // namespace user_store
