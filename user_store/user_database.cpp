/*
 * Works out how the user database is reached from the process environment and the files beside the
 * executable. DatabasePasswordSetting takes the environment variable first and removes it, so a
 * second call falls through to the password file. DeployedUserDatabase asks
 * DeployedConnectionString first, passing a callback that reads the setting only if needed.
 * Otherwise it builds the connection string for the local database file and picks how the password
 * is read again. StatementTimeoutSetting is independent of the rest.
 */
#include "user_store/user_database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "data/ado/connection_string.h"
#include "data/database_error.h"
#include "data/files/regular_file.h"
#include "data/secret.h"
#include "process/executable_path.h"
#include "user_store/connection_file.h"

namespace user_store {
namespace {

constexpr const char *kPasswordVariable = "USERLOGIN_DB_PASSWORD";
constexpr const char *kPasswordFile = "database-password";
constexpr std::uintmax_t kMaxPasswordFileBytes = 64 * 1024;

std::filesystem::path ExecutableFolder() { return process::ExecutablePath().parent_path(); }

// The setting's file, or empty text when there is none.
data::Secret PasswordFileBesideExecutable() {
    const auto path = ExecutableFolder() / kPasswordFile;
    // symlink_status makes a dangling link count as present, so it then fails in ReadPasswordFile
    // instead of reading as an empty password.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path)))
        return {};
    // A file that is there but cannot be read is a failure, not an empty password.
    return ReadPasswordFile(path, "database password file");
}

// Serves as the renewal for an environment password: the variable was unset on first read, so
// there is nothing to read again and renewal always throws.
[[noreturn]] data::Secret PasswordFromEnvironmentIsGone() {
    throw EDatabaseError(
        std::string("The database password came from ") + kPasswordVariable +
        ", which is read once at start: if it has changed, the program must be started again "
        "with the new one.");
}

} // namespace

data::Secret DatabasePasswordSetting() {
    if (char *value = std::getenv(kPasswordVariable)) {
        // Read once, then gone: neither the environment nor a child's inherits it.
        data::Secret secret(value);
        data::Wipe(value, std::strlen(value));
        ::unsetenv(kPasswordVariable);
        return secret;
    }
    return PasswordFileBesideExecutable();
}

data::Secret ReadPasswordFile(const std::filesystem::path &path, std::string_view what,
                              SecretFileRules rules) {
    // Only a regular file: a pipe would block.
    data::files::RegularFile file(path.string(), "the " + std::string(what),
                                  rules == SecretFileRules::OwnerOnly
                                      ? data::files::RegularFile::Link::Refuse
                                      : data::files::RegularFile::Link::Follow);
    // Only the "others" bits are tested; group read or write access is still accepted.
    if (rules == SecretFileRules::OwnerOnly && (file.Permissions() & (S_IROTH | S_IWOTH)) != 0)
        file.Fail("others may read or write it (chmod o-rw)");
    // The size is checked before reading, so the read buffer never exceeds 64 KiB.
    if (file.Size() > kMaxPasswordFileBytes)
        throw EDatabaseError("The " + std::string(what) + " \"" + path.string() + "\" is too large");
    auto bytes = file.ReadStart(std::size_t(file.Size()));
    std::string_view value(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    // Only one line end is dropped, so "pw\r\n" gives "pw" and "pw\r" gives "pw", but "pw\n\n"
    // keeps "pw\n".
    if (value.ends_with('\n'))
        value.remove_suffix(1);
    if (value.ends_with('\r'))
        value.remove_suffix(1);
    data::Secret secret(value);
    data::Wipe(bytes.data(), bytes.size());
    return secret;
}

std::string UserDatabaseConnectionString(std::string_view password, const std::filesystem::path &folder) {
    return UserDatabaseFileConnectionString(password, folder.string() + "/test.mdb");
}

std::string UserDatabaseFileConnectionString(std::string_view password, const std::string &path) {
    return "Provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Database Password=" +
           connection_string::QuoteValue(password) + ";Data Source=" + connection_string::QuoteValue(path) +
           ";user id=admin;Persist Security Info=False";
}

std::chrono::milliseconds StatementTimeoutSetting() {
    const char *text = std::getenv(kTimeoutVariable);
    if (!text || !*text)
        return kDefaultStatementTimeout;
    char *end = nullptr;
    errno = 0;
    // For example, "30" gives 30000 ms. Text such as "30s" fails the *end test, "0" fails the
    // range test, and an overflowing value sets errno.
    const long seconds = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || seconds < 1 || seconds > 3600)
        throw EDatabaseError(std::string("The setting ") + kTimeoutVariable +
                             " must be a number of seconds from 1 to 3600");
    return std::chrono::seconds(seconds);
}

DeployedDatabase DeployedUserDatabase() {
    const auto folder = ExecutableFolder();
    bool settingRead = false;
    // settingRead records whether DeployedConnectionString invoked the callback.
    auto deployed = DeployedConnectionString(folder, [&] {
        settingRead = true;
        return DatabasePasswordSetting();
    });
    // A password in the connection file leaves the setting unread; the variable still goes.
    if (deployed && !settingRead && std::getenv(kPasswordVariable))
        DatabasePasswordSetting();
    if (deployed)
        return {std::move(*deployed), true, {}};
    // This is tested before DatabasePasswordSetting unsets the variable, because the renewal
    // chosen below depends on where the password came from.
    const bool fromEnvironment = std::getenv(kPasswordVariable) != nullptr;
    std::string text = UserDatabaseConnectionString(DatabasePasswordSetting().View(), folder);
    DeployedDatabase file{data::Secret(text), false,
                          fromEnvironment ? PasswordFromEnvironmentIsGone : PasswordFileBesideExecutable};
    // The plain copy holds the password, so it is wiped once the Secret has been built from it.
    data::Wipe(text.data(), text.size());
    return file;
}

} // namespace user_store
