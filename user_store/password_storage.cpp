/*
 * Only the exact, case-sensitive value "crypt" is accepted; NULL or any other text throws.
 */
#include "user_store/password_storage.h"

#include "data/database_error.h"

namespace user_store {

PasswordStorage StorageNamedBy(std::optional<std::string_view> value) {
    if (!value || *value != "crypt")
        throw EDatabaseError("The user database keeps its passwords in a form this program does not know");
    return PasswordStorage::Crypt;
}

} // namespace user_store
