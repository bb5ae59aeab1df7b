/*
 * Checks a typed password against the hash in the first column of each row, through the hash
 * module's exported function. That function is loaded on first use unless the modules are linked
 * in. Every non-NULL hash is verified even after a match, and when no row has one, the absent hash
 * is verified in its place.
 */
#include "data/password_hash/stored_hash_check.h"

#include "data/database_error.h"
#include "data/module_loader/module_function.h"
#include "data/password_hash/hash_module.h"

namespace data {
namespace {

bool Matches(std::string_view password, std::string_view stored) {
    return USERLOGIN_MODULE_FUNCTION(hash_module::kModule, userlogin_verify_password)(password, stored);
}

} // namespace

// A load failure is swallowed here; the module object keeps the loader's words and throws them on
// the first Matches call.
void LoadHashVerification() noexcept {
    try {
        (void)USERLOGIN_MODULE_FUNCTION(hash_module::kModule, userlogin_verify_password);
    } catch (const EDatabaseError &) {
    }
}

bool VerifyStoredHashes(const HeldResult &rows, const StoredHashCheck &check) {
    if (rows.rowCount > check.maxRows)
        throw EDatabaseError("The user database holds too many rows for one name");
    if (rows.columns.empty() && rows.rowCount > 0)
        throw EDatabaseError("The statement read no stored password");
    const std::size_t width = rows.columns.size();
    bool matched = false;
    bool verified = false;
    for (std::size_t row = 0; row < rows.rowCount; ++row) {
        // Cells are stored row by row: with 3 columns, row 2's first cell is 6.
        const std::size_t cell = row * width;
        if (rows.IsNull(cell))
            continue;
        verified = true;
        if (Matches(check.password, rows.Cell(cell)))
            matched = true;
    }
    if (!verified)
        Matches(check.password, check.absentHash);
    return matched;
}

} // namespace data
