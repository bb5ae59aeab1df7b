#pragma once

#include <cstdint>
#include <vector>

#include "data/access/jet_header.h"
#include "data/access/read_limits.h"
#include "data/access/table_data.h"

namespace jet {

// Reads every user table of the file whose bytes are `image` (header already checked), through the
// reading library but with its weak spots kept away: the catalog is read as a plain table (the
// library's own catalog reader parses properties and can loop on a damaged file), a table with an empty
// or malformed usage map is refused, every page number and row bound is checked before the library
// follows it, and text and memo values are decoded here from their raw bytes. Throws EDatabaseError
// when the file is damaged or needs more than `limits`.
std::vector<TableData> ReadUserTables(std::vector<std::uint8_t> &image, const JetHeader &header,
                                      const ReadLimits &limits);

} // namespace jet
