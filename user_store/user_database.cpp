#include "user_database.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "TADOConnection.h"
#include "connection_string.h"
#include "executable_path.h"

namespace user_store {
namespace {

constexpr const char *kPasswordVariable = "USERLOGIN_DB_PASSWORD";
constexpr const char *kPasswordFile = "database-password";

std::filesystem::path ExecutableFolder() { return ExecutablePath().parent_path(); }

} // namespace

std::string DatabasePasswordSetting() {
    if (const char *value = std::getenv(kPasswordVariable))
        return value;
    std::ifstream file(ExecutableFolder() / kPasswordFile, std::ios::binary);
    if (!file)
        return {};
    std::string value{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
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
