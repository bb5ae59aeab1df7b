#pragma once

#include <cstddef>
#include <cstdint>

// Every connection over a file that may be hostile runs under these settings and bounds. The bounds sit
// far above what a million real users need (bench/user_store prints that need beside them), so a finite
// view named userinfo keeps working while a never-ending or exploding one fails with a clear message.
namespace sqlite {

class Database;

struct StatementBounds {
    // Virtual-machine instructions one statement may run. The name list of 10^6 users without an index
    // (a full sort) runs about 60 million.
    std::int64_t maxInstructions = 2'000'000'000;
    // Reads of tables and columns that preparing one statement may authorise; views that expand into
    // each other add up here. The two statements over a plain table need a handful.
    std::int64_t maxPreparedReads = 100'000;
    // The held result: text plus its bookkeeping. 10^6 names need about 40 MiB.
    std::size_t maxResultBytes = std::size_t{1} << 30;
};

// The engine's heap, for the whole process: 10^6 names sorted without an index need about 130 MiB.
inline constexpr std::int64_t kEngineHeapLimit = std::int64_t{2} << 30;

// Defensive mode, an untrusted schema, cell size checks, no extension loading, tight engine limits and
// temporary data kept in memory (never in files). Throws EDatabaseError.
void Harden(Database &db);

} // namespace sqlite
