#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "data/query_backend.h"
#include "data/secret.h"

namespace user_store {

// The database password setting, supplied with the deployment: the environment variable
// USERLOGIN_DB_PASSWORD when it is set (even to empty text), otherwise the content of the file
// "database-password" beside the executable (one trailing line end dropped), otherwise empty. Throws
// EDatabaseError when that file is there but cannot be read. The variable is wiped and removed from the
// environment once read.
data::Secret DatabasePasswordSetting();

// How strictly a file that holds a password is taken. A program's own setting beside it may be a link the
// deployment made; a file named in another program's configuration (the PAM module's) must be the file
// itself, and kept from other users.
enum class SecretFileRules { Lenient, OwnerOnly };

// The content of a password file, one trailing line end (LF or CR LF) dropped; `what` names the file in
// messages ("database password file"). Throws EDatabaseError when it is no readable regular file or is
// larger than 64 KiB; under OwnerOnly also when it is a symbolic link or others may read or write it.
data::Secret ReadPasswordFile(const std::filesystem::path &path, std::string_view what,
                              SecretFileRules rules = SecretFileRules::Lenient);

// The connection string joined from the fixed pieces, the password setting and the database folder.
// A value that the connection-string grammar would read differently is quoted.
std::string UserDatabaseConnectionString(std::string_view password, const std::filesystem::path &folder);
// The same for the user database file at `path`, for the tools, tests and benchmarks that name their own.
std::string UserDatabaseFileConnectionString(std::string_view password, const std::string &path);

inline constexpr const char *kTimeoutVariable = "USERLOGIN_STATEMENT_TIMEOUT";
inline constexpr std::chrono::milliseconds kDefaultStatementTimeout{10'000};

// How long one statement may take before it fails: the environment variable USERLOGIN_STATEMENT_TIMEOUT
// (whole seconds, 1 to 3600) when set, otherwise 10 s. Throws EDatabaseError for any other value.
std::chrono::milliseconds StatementTimeoutSetting();

struct DeployedDatabase {
    data::Secret connectionString;
    bool onServer = false;
    // For a file: the setting read again from where it came, when the file changed and no longer opens.
    data::PasswordRenewal renewal;
};

// The connection string of "test.mdb" in the folder of the running executable with the database password
// setting, or of the server that "userlogin.connection" there names (see user_store/connection_file.h).
// Throws EDatabaseError when the setting or the connection file cannot be read.
DeployedDatabase DeployedUserDatabase();

} // namespace user_store
