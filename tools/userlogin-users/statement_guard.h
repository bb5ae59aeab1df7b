#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "data/sqlite/hardening.h"

struct sqlite3;

namespace sqlite {
class Database;
}

// The bounds on every statement the tool runs over a user database it did not make itself: the window's
// count of engine steps, an authorizer that lets through only the statements this tool issues, and a
// deadline against the one expression that takes minutes without a step (trim of a long text with a long
// set of characters).
namespace users_tool {

// How long one statement, or one read of a source through the window's path, may take.
inline constexpr auto kStatementDeadline = std::chrono::seconds(10);
// The database reader's deadline for those reads, past the tool's own: the tool's bound ends the run, with
// its message, whatever the moment its watch looks, and the reader's stays behind it.
inline constexpr auto kReaderDeadline = kStatementDeadline + std::chrono::seconds(1);

class StatementGuard {
public:
    // Installs the bounds on the connection of `db`, which must outlive the guard; the guard must not move
    // (the engine holds its address).
    explicit StatementGuard(sqlite::Database &db, const sqlite::StatementBounds &bounds = {});
    ~StatementGuard();
    StatementGuard(const StatementGuard &) = delete;
    StatementGuard &operator=(const StatementGuard &) = delete;

    // Runs a VACUUM of the main database: its own temporary database, and its copy of each schema entry
    // into it, are let through for that statement alone. `working`, when given, hears the engine's steps
    // so far, every few thousand.
    void Vacuum(const std::function<void(std::int64_t steps)> &working = {});

    // Runs `walk` with the engine's walk over the pages (its dbstat table) let through: the table's
    // declaration asks leave to update the schema, which the walk never does.
    void WalkPages(const std::function<void()> &walk);

    // Called by the engine; public for its C callbacks.
    int Authorize(int action, const char *first, const char *database);
    int Progress();
    void StatementStarts();
    void StatementEnds();

private:
    sqlite3 *db_;
    sqlite::StatementBounds bounds_;
    std::int64_t instructions_ = 0;
    std::int64_t preparedReads_ = 0;
    bool vacuuming_ = false;
    bool walkingPages_ = false;
    const std::function<void(std::int64_t steps)> *working_ = nullptr;
    bool armed_ = false;
};

// While it lives, the process ends with a message (exit status 1) once `what` has run past the deadline: an
// engine function that never returns cannot be interrupted any other way. Nothing is written while a
// statement runs, so nothing is left half-done.
class Deadline {
public:
    explicit Deadline(std::string what, std::chrono::steady_clock::duration limit = kStatementDeadline);
    ~Deadline();
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;
};

// The message for a failure: the engine's words for a bound this tool enforced ("interrupted", "not
// authorized") would mislead.
std::string ExplainFailure(const std::string &message);

} // namespace users_tool
