#pragma once

#include <string>
#include <string_view>

// Passwords in crypt(3) form, through libxcrypt. New hashes are yescrypt; bcrypt ($2b$) and sha512crypt
// ($6$) verify too. Failures throw EDatabaseError, whose text never holds a password or a hash.
namespace data::crypt_hash {

// A hash of `password` under a fresh salt at this yescrypt cost (crypt_gensalt's count). A password with a
// NUL byte cannot be hashed.
std::string Hash(std::string_view password, unsigned long yescryptCost);

// A stored value of a supported scheme whose cost would be verified.
bool IsHash(std::string_view stored);

// Whether `password` hashes to `stored`, compared in constant time. A stored value that is no valid hash
// never matches. Throws when the stored hash asks for more work than one verification may take (yescrypt
// above cost 8, bcrypt above 12, sha512crypt above 10^6 rounds).
bool Verify(std::string_view password, std::string_view stored);

} // namespace data::crypt_hash
