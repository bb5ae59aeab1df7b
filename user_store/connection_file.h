#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "data/secret.h"

// The deployment's choice of database server: a file "userlogin.connection" beside the executable, whose
// first line is the connection string used in place of the built-in one.
namespace user_store {

inline constexpr const char *kConnectionFileName = "userlogin.connection";
inline constexpr std::uintmax_t kMaxConnectionFileBytes = 64 * 1024;

// The connection string of `folder`/userlogin.connection: its first line (a CR before the line end
// dropped). When the line names no "password", the one `passwordSetting` gives is added, unless that is
// empty (libpq then looks in ~/.pgpass). Empty when no file or link of that name is there. Throws
// EDatabaseError naming the file, never any of its content: it is no readable regular file, is larger than
// 64 KiB, is no valid connection string, or names a provider other than PostgreSQL.
std::optional<data::Secret> DeployedConnectionString(const std::filesystem::path &folder,
                                                     const std::function<data::Secret()> &passwordSetting);

// The same for the connection file at `path`, which must be there, and must be no link and kept from others
// (refused when others may write it, or read it while its line names a password): the file another
// program's configuration names (the PAM module's connection=).
data::Secret NamedConnectionString(const std::filesystem::path &path,
                                   const std::function<data::Secret()> &passwordSetting);

} // namespace user_store
