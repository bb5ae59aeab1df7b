#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace users_tool {

// What an import takes from a CSV file; past these it refuses the whole file, naming the line.
struct CsvBounds {
    std::size_t maxFileBytes = std::size_t{256} << 20;
    std::size_t maxFieldBytes = 4096; // a name or a password
    std::size_t maxRecords = 2'000'000;
};

// One record of a user CSV file: its two fields, viewing the text it was read from, and the line it begins
// on.
struct CsvRow {
    std::string_view name, password;
    std::size_t line;
};

// Whether the text starts as a user CSV file does: the header name,password (after a UTF-8 byte-order mark).
bool LooksLikeUserCsv(std::string_view start);

// Whether the text starts as a CSV file without that header would: UTF-8 text, printable but for tabs and
// line ends. An encrypted database starts with random bytes and never does.
bool LooksLikeText(std::string_view start);

// The rows of a CSV file (RFC 4180: quoted fields, doubled quotes, CR LF or LF line ends) with the header
// name,password, in UTF-8, within `bounds`. Throws EDatabaseError naming the line; never quoting a field
// (it may be a password). Read in place, without a copy of any field: a quoted field is unquoted over its
// own bytes, so `text` changes and the rows view it (the caller wipes it once done).
std::vector<CsvRow> ParseUserCsv(std::span<char> text, const CsvBounds &bounds = {});

} // namespace users_tool
