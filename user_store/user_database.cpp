#include "user_store/user_database.h"

#include <cstdlib>

#include "data/ado/TADOConnection.h"
#include "data/ado/connection_string.h"
#include "data/database_error.h"
#include "process/executable_path.h"
#include "data/files/regular_file.h"

namespace user_store {
namespace {

constexpr const char *kPasswordVariable = "USERLOGIN_DB_PASSWORD";
constexpr const char *kPasswordFile = "database-password";
constexpr std::uintmax_t kMaxPasswordFileBytes = 64 * 1024;

std::filesystem::path ExecutableFolder() { return ExecutablePath().parent_path(); }

} // namespace

std::string DatabasePasswordSetting() {
    if (const char *value = std::getenv(kPasswordVariable))
        return value;
    const auto path = ExecutableFolder() / kPasswordFile;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path)))
        return {};
    // A file that is there but cannot be read is a failure, not an empty password; a pipe would block.
    RegularFile file(path.string(), "the database password file");
    if (file.Size() > kMaxPasswordFileBytes)
        throw EDatabaseError("The database password file \"" + path.string() + "\" is too large");
    const auto bytes = file.ReadStart(std::size_t(file.Size()));
    std::string value(bytes.begin(), bytes.end());
    if (value.ends_with('\n'))
        value.pop_back();
    if (value.ends_with('\r'))
        value.pop_back();
    return value;
}

std::string UserDatabaseConnectionString(const std::string &password, const std::filesystem::path &folder) {
    return "Provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Database Password=" +
           connection_string::QuoteValue(password) +
           ";Data Source=" + connection_string::QuoteValue(folder.string() + "/test.mdb") +
           ";user id=admin;Persist Security Info=False";
}

void OpenUserDatabase(TADOConnection &connection) {
    connection.SetConnectionString(
        UserDatabaseConnectionString(DatabasePasswordSetting(), ExecutableFolder()));
    connection.SetConnected(true);
}

} // namespace user_store
