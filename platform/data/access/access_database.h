#pragma once

#include <string>
#include <string_view>

namespace sqlite {
class Database;
}
namespace jet {
class IndexesAhead;
}

// Makes the user tables of an Access-format (Jet 3, Jet 4, ACE) file readable through `db`, an in-memory
// engine connection, as read-only virtual tables of the same names. Checks the file's database password
// against `password` first; the indexes its statements ask for may be built ahead through what it returns,
// which lives as long as `db`. Throws EDatabaseError, never with the password in its text.
jet::IndexesAhead &AttachAccessDatabase(sqlite::Database &db, const std::string &path,
                                        std::string_view password);
