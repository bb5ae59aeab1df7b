#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "data/query_backend.h"
#include "data/sqlite/hardening.h"

namespace sqlite {

class Database;
class Statement;

using data::WaitObserver;

// A read that meets another process's write waits this long before it fails.
inline constexpr int kBusyTimeoutMs = 5000;

// Prepares `sql`, binds each named parameter, steps to the end and holds every row as text (NULL apart),
// under `bounds`. Crossing a bound, like any engine failure, throws EDatabaseError with a message that
// says which; nothing of the statement outlives the call.
data::HeldResult RunHeld(const Database &db, std::string_view sql,
                         std::span<const data::BoundParameter> parameters, const StatementBounds &bounds = {},
                         const WaitObserver &onWait = {});

// RunHeld over statements prepared at their first run on `db` and kept for the next, each reset and
// unbound after every run. The connection is one file's: a replaced file gets a new one, and with it new
// statements. A schema changed in place is the engine's to see: it prepares a kept statement again.
// From the first run on, the connection's authorizer is this object's and refuses any statement prepared
// outside its runs; RunHeld must not be used on the connection after that.
class HeldStatements {
public:
    explicit HeldStatements(const Database &db) : db_(db) {}
    ~HeldStatements();
    HeldStatements(const HeldStatements &) = delete;
    HeldStatements &operator=(const HeldStatements &) = delete;

    data::HeldResult Run(std::string_view sql, std::span<const data::BoundParameter> parameters,
                         const StatementBounds &bounds = {}, const WaitObserver &onWait = {});
    // Run, each row given to `sink` as the engine steps it, under the same bounds.
    void RunInto(std::string_view sql, std::span<const data::BoundParameter> parameters,
                 data::ResultSink &sink, const StatementBounds &bounds = {}, const WaitObserver &onWait = {});

private:
    // The program runs a handful of statements; any beyond these start the set again.
    static constexpr std::size_t kMaxKept = 16;
    const Database &db_;
    void *run_ = nullptr; // the run under way, for the authorizer
    bool authorizerInstalled_ = false;
    std::map<std::string, std::unique_ptr<Statement>, std::less<>> statements_;
};

} // namespace sqlite
