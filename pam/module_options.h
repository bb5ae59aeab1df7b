#pragma once

#include <string>
#include <variant>

// The module's whole configuration: the arguments of its line in a PAM service file.
namespace pam_userlogin {

struct ModuleOptions {
    std::string database;             // database=PATH: a user database file
    std::string databasePasswordFile; // database_password_file=PATH: its database password
    std::string connection;           // connection=PATH: a file whose first line names a server
    bool debug = false;               // one line per decision to syslog
    // use_first_pass and try_first_pass are taken too: pam_get_authtok reads them from the line itself.
};

// The options, or why the arguments are not a configuration of this module: an unknown, repeated or
// malformed argument, a path that is not absolute, neither or both of database= and connection=. The text
// names an argument by its key only: a misplaced password must not reach the log.
std::variant<ModuleOptions, std::string> ParseArguments(int argc, const char **argv);

} // namespace pam_userlogin
