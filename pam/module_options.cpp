#include "pam/module_options.h"

#include <string_view>

namespace pam_userlogin {

std::variant<ModuleOptions, std::string> ParseArguments(int argc, const char **argv) {
    ModuleOptions options;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i] ? argv[i] : "";
        if (argument == "debug") {
            options.debug = true;
            continue;
        }
        // Read by Linux-PAM's pam_get_authtok itself: an earlier module's password is taken, and with
        // use_first_pass no other is asked for.
        if (argument == "use_first_pass" || argument == "try_first_pass")
            continue;
        const auto equals = argument.find('=');
        const std::string_view key = argument.substr(0, equals);
        std::string *target = key == "database"                 ? &options.database
                              : key == "database_password_file" ? &options.databasePasswordFile
                              : key == "connection"             ? &options.connection
                                                                : nullptr;
        if (!target || equals == std::string_view::npos) {
            // An unknown word may be a password put there by mistake: only its length is told.
            return "unknown argument (" + std::to_string(argument.size()) +
                   " characters); known: database=, database_password_file=, connection=, debug, "
                   "use_first_pass, "
                   "try_first_pass";
        }
        const std::string_view value = argument.substr(equals + 1);
        if (!target->empty())
            return "argument " + std::string(key) + "= given twice";
        // The host's working folder is not ours to depend on.
        if (value.empty() || value.front() != '/')
            return "argument " + std::string(key) + "= needs an absolute path";
        *target = std::string(value);
    }
    if (options.database.empty() == options.connection.empty())
        return "exactly one of database= and connection= must be given";
    return options;
}

} // namespace pam_userlogin
