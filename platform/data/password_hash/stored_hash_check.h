#pragma once

#include <cstddef>
#include <string_view>

#include "data/query_backend.h"

// Verifying a typed password against the crypt(3) hashes a statement read, where the rows were read: in
// the database reader, so that a stored hash, untrusted bytes, is parsed under its restrictions and never
// leaves it.
namespace data {

struct StoredHashCheck {
    std::string_view password;
    // Verified when no row holds a hash (none, or NULL only), so that the work does not tell it.
    std::string_view absentHash;
    // More rows than this fail: each costs a verification.
    std::size_t maxRows = 16;
};

// Verifies `check.password` against the first column of every row (all of them, so that the time does not
// tell which one matched). True when one matched. Throws EDatabaseError: too many rows, a hash that asks
// for more work than a verification may take, or the hashing module cannot load.
bool VerifyStoredHashes(const HeldResult &rows, const StoredHashCheck &check);

// Loads the hashing module now, for a reader about to give up reading files. A module that cannot load
// keeps the loader's words for the first verification to throw.
void LoadHashVerification() noexcept;

} // namespace data
