#pragma once

#include <cstddef>
#include <cstdint>

// Every connection over a file that may be hostile runs under these settings and bounds. The bounds sit
// far above what a million real users need (bench/user_store prints that need beside them), so a finite
// view named userinfo keeps working while a never-ending or exploding one fails with a clear message.
namespace sqlite {

class Database;

struct StatementBounds {
    // Virtual-machine instructions one statement may run. The name list of 10^6 users runs about 3
    // million with an index on name and 8 million without (the sort itself counts none).
    std::int64_t maxInstructions = 64'000'000;
    // Reads of tables and columns that preparing one statement may authorise. The two statements over a
    // plain table need about five; each view of two columns that expands into the next adds three, and
    // the time to prepare grows with the square of the depth (1,000 views: about 0.8 s).
    std::int64_t maxPreparedReads = 4'000;
    // The held result: text plus its bookkeeping. 10^6 names need about 30 MiB.
    std::size_t maxResultBytes = std::size_t{512} << 20;
};

// Tables, indexes, views and triggers in one file. A user database has a few; views that expand into each
// other cost time to prepare with the square of their depth (500: about 0.2 s).
inline constexpr long long kMaxSchemaEntries = 500;
// The longest value (a name, a password, a schema entry) the engine reads or builds: a schema entry may be
// as long as a statement (1 MiB), a name needs at most what the name box holds (32,767 characters, four
// bytes each at most), a stored hash about 100 bytes.
inline constexpr int kMaxValueLength = 1 << 20;

// The engine's heap, for the whole process: 10^6 names sorted without an index need about 40 MiB.
inline constexpr std::int64_t kEngineHeapLimit = std::int64_t{512} << 20;

// Defensive mode, an untrusted schema, cell size checks, no extension loading, tight engine limits and
// temporary data kept in memory (never in files). Throws EDatabaseError.
void Harden(Database &db);

} // namespace sqlite
