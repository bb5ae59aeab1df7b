#pragma once

#include <cstddef>
#include <string>

namespace postgres {

// One "key=value" of the connection string, as written; the value may be a password.
struct Setting {
    std::string key;
    std::string value;
    std::size_t place; // its number in the connection string, for messages: the key may be a piece of a
                       // password that held an unquoted ';'
};

} // namespace postgres
