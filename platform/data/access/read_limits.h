#pragma once

#include <cstddef>
#include <cstdint>

// What one Access-format file may cost to open. A file that needs more is refused with a clear message
// rather than read in part, so a damaged or hostile file cannot hold the program or its memory.
namespace jet {

struct ReadLimits {
    std::size_t maxFileBytes = std::size_t{256} << 20;
    std::size_t maxTextBytes = std::size_t{256} << 20; // all values of all tables, as UTF-8
    std::size_t maxRows = 4'000'000;                   // all tables together
    std::size_t maxTables = 4'096;
    std::size_t maxCatalogRows = 100'000;
    std::size_t maxValueBytes = std::size_t{16} << 20; // one memo value
    std::size_t maxColumns = 255;                      // in one table, as many as the desktop product allows
    // Cells (rows times columns) and the memory holding them (HeldBytes in table_data.h), all tables
    // together. A million users with name, password and four more columns are 6 million cells:
    // bench-50k.mdb repeated to a million rows and widened so (as the hardening tests craft files) holds
    // 320 MiB; text too long to keep inline (a full name, an e-mail address, a date) adds some 70 MB, about
    // 0.4 GiB in all. Both bounds leave three times that.
    std::size_t maxCells = 20'000'000;
    std::size_t maxHeldBytes = std::size_t{1280} << 20;
    // Pages read, as a multiple of the pages in the file (plus a small allowance).
    std::size_t pageVisitsPerPage = 8;
};

} // namespace jet
