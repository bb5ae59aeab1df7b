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
    // Pages read, as a multiple of the pages in the file (plus a small allowance).
    std::size_t pageVisitsPerPage = 8;
};

} // namespace jet
