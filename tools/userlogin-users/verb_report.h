#pragma once

#include <string>

#include "data/sqlite/cipher_format.h"

// The one line each verb that changes a file ends with, saying what it did.
namespace users_tool {

// Prints "userlogin-users: LINE" on standard error, unless `quiet`.
void Report(bool quiet, const std::string &line);

// "encrypted (SQLCipher 4)" or "not encrypted (plain SQLite)".
std::string FormatText(const sqlite::cipher::Generation *generation);

// Who may read the file at `path`, from its mode and owner: "readable by its owner alice only".
std::string ReadersText(const std::string &path);

} // namespace users_tool
