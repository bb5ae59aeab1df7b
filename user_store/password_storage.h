#pragma once

#include <optional>
#include <string_view>

namespace user_store {

// How the file keeps passwords: as plain text (every file made before hashing, every Access-format file)
// or in crypt(3) form, which the file says with the row ('password_storage', 'crypt') of table
// userlogin_settings. Unknown until read: a check then reads it first.
enum class PasswordStorage { Unknown, PlainText, Crypt };

// The storage read, in two statements: whether the settings table is there (one row, column "found", "0"
// when it is not), then its storage rows (column "value"). A file without the table keeps plain text.
inline constexpr char kSqliteHasSettings[] =
    "select count(*) as found from sqlite_master where type = 'table' and name = 'userlogin_settings' "
    "collate nocase";
inline constexpr char kPostgresHasSettings[] =
    "select case when to_regclass('userlogin_settings') is null then 0 else 1 end as found";
inline constexpr char kStorageRows[] = "select value from userlogin_settings where key = 'password_storage'";

// The storage one row of kStorageRows names (no value for NULL): Crypt. Throws EDatabaseError for any other
// value, so that a file is never read as plain text when it asks for a form this program does not know.
PasswordStorage StorageNamedBy(std::optional<std::string_view> value);

} // namespace user_store
