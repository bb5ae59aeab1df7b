#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "tools/user_database_writer.h"

namespace users_tool {

// Whether the text starts as a user CSV file does: the header name,password (after a UTF-8 byte-order mark).
bool LooksLikeUserCsv(std::string_view start);

// Whether the text starts as a CSV file without that header would: UTF-8 text, printable but for tabs and
// line ends. An encrypted database starts with random bytes and never does.
bool LooksLikeText(std::string_view start);

// The rows of a CSV file (RFC 4180: quoted fields, doubled quotes, CR LF or LF line ends) with the header
// name,password, in UTF-8. Throws EDatabaseError naming the line; never quoting a field (it may be a
// password). `lines`, when given, receives the line each row begins on.
std::vector<UserRow> ParseUserCsv(std::string_view text, std::vector<std::size_t> *lines = nullptr);

} // namespace users_tool
