#include "data/sqlite/held_statement.h"

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "data/database_error.h"
#include "data/sqlite/sqlite_handle.h"

namespace sqlite {
namespace {

constexpr int kInstructionsPerCall = 10'000;

// What the engine's callbacks count for one statement; installed for its run only.
struct RunState {
    RunState(const StatementBounds &bounds, const WaitObserver &onWait) : bounds(bounds), onWait(onWait) {}
    const StatementBounds &bounds;
    const WaitObserver &onWait;
    std::int64_t instructions = 0;
    std::int64_t preparedReads = 0;
    bool tooMuchWork = false;
    bool tooComplex = false;
    bool waiting = false;
    std::chrono::steady_clock::time_point waitStart;
};

int OnProgress(void *context) {
    auto &state = *static_cast<RunState *>(context);
    state.instructions += kInstructionsPerCall;
    state.tooMuchWork = state.instructions > state.bounds.maxInstructions;
    return state.tooMuchWork ? 1 : 0;
}

// What a view of names and passwords may compute: each function here costs at most a pass over its
// arguments. Those that search one long text for another (instr, replace, trim with a set, like) take
// the product of their lengths in one step, which no step count sees; those that make long values
// (printf, zeroblob, randomblob, char) are not needed to show a name.
constexpr std::string_view kAllowedFunctions[] = {
    "abs", "coalesce", "count", "hex",    "ifnull",    "iif", "length", "likely", "lower",    "max",
    "min", "nullif",   "quote", "substr", "substring", "sum", "total",  "typeof", "unlikely", "upper",
};

bool AllowedFunction(const char *name) {
    if (!name)
        return false;
    for (const auto allowed : kAllowedFunctions) {
        if (sqlite3_stricmp(name, std::string(allowed).c_str()) == 0)
            return true;
    }
    return false;
}

int OnAuthorize(void *context, int action, const char *, const char *second, const char *, const char *) {
    auto &state = *static_cast<RunState *>(context);
    // Only reading: our statements read, and a schema can ask for nothing else through them.
    switch (action) {
    case SQLITE_FUNCTION:
        // The function's name is the second argument.
        if (!AllowedFunction(second))
            return SQLITE_DENY;
        break;
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
        break;
    default:
        return SQLITE_DENY;
    }
    if (++state.preparedReads > state.bounds.maxPreparedReads) {
        state.tooComplex = true;
        return SQLITE_DENY;
    }
    return SQLITE_OK;
}

int OnBusy(void *context, int attempt) {
    auto &state = *static_cast<RunState *>(context);
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0) {
        state.waitStart = now;
        if (!state.waiting && state.onWait)
            state.onWait(true);
        state.waiting = true;
    }
    if (now - state.waitStart >= std::chrono::milliseconds(kBusyTimeoutMs))
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 10 ? 1 : 10));
    return 1;
}

// Setting an authorizer expires every prepared statement of the connection, so kept statements share one
// installed once, which reads the run under way through `slot` and refuses everything between runs.
int OnAuthorizeInRun(void *slot, int action, const char *a, const char *b, const char *c, const char *d) {
    void *state = *static_cast<void **>(slot);
    return state ? OnAuthorize(state, action, a, b, c, d) : SQLITE_DENY;
}

// The callbacks belong to one run: a later statement on the connection starts from nothing. With
// `authorizerSlot`, the authorizer installed there for the connection gets this run's state instead.
class Callbacks {
public:
    Callbacks(sqlite3 *db, RunState &state, void **authorizerSlot = nullptr)
        : db_(db), state_(state), authorizerSlot_(authorizerSlot) {
        sqlite3_progress_handler(db, kInstructionsPerCall, OnProgress, &state);
        if (authorizerSlot)
            *authorizerSlot = &state;
        else
            sqlite3_set_authorizer(db, OnAuthorize, &state);
        sqlite3_busy_handler(db, OnBusy, &state);
    }
    ~Callbacks() {
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        if (authorizerSlot_)
            *authorizerSlot_ = nullptr;
        else
            sqlite3_set_authorizer(db_, nullptr, nullptr);
        sqlite3_busy_handler(db_, nullptr, nullptr);
        if (state_.waiting && state_.onWait)
            state_.onWait(false);
    }
    Callbacks(const Callbacks &) = delete;
    Callbacks &operator=(const Callbacks &) = delete;

private:
    sqlite3 *db_;
    RunState &state_;
    void **authorizerSlot_;
};

const data::BoundParameter *FindParameter(std::span<const data::BoundParameter> parameters,
                                          std::string_view name) {
    for (const auto &parameter : parameters) {
        if (parameter.name == name)
            return &parameter;
    }
    return nullptr;
}

// The engine's own words for a bound it enforced through us would mislead ("interrupted", "not
// authorized", "out of memory").
[[noreturn]] void Rethrow(const EDatabaseError &error, const RunState &state) {
    const int primary = error.Code() & 0xff;
    if (state.tooMuchWork && primary == SQLITE_INTERRUPT)
        throw EDatabaseError("The statement needs more work than this program allows (over " +
                                 std::to_string(state.bounds.maxInstructions) +
                                 " steps); the database may "
                                 "hold a view that does not end",
                             error.Code());
    if (state.tooComplex && primary == SQLITE_AUTH)
        throw EDatabaseError("The statement is more complex than this program allows (over " +
                                 std::to_string(state.bounds.maxPreparedReads) +
                                 " reads to prepare); the database may hold deeply nested views",
                             error.Code());
    if (primary == SQLITE_NOMEM)
        throw EDatabaseError("The statement needs more memory than this program allows (" +
                                 std::to_string(kEngineHeapLimit >> 20) + " MiB for the engine)",
                             error.Code());
    throw error;
}

// Binds, steps to the end and gives the rows to `sink`. The columns are read after the first step: a
// statement kept from an earlier run is prepared again there when the schema changed since.
void Collect(Statement &statement, std::span<const data::BoundParameter> parameters,
             const StatementBounds &bounds, data::ResultSink &sink) {
    for (int index = 1; index <= statement.ParameterCount(); ++index) {
        const auto name = statement.ParameterName(index);
        const auto *parameter = name.empty() ? nullptr : FindParameter(parameters, name);
        if (!parameter)
            throw EDatabaseError(
                "The statement's parameter " + std::to_string(index) +
                (name.empty() ? std::string(" has no name") : " (" + name + ") has no value"));
        statement.BindText(index, parameter->value);
    }
    bool row = statement.Step();
    const int columns = statement.ColumnCount();
    std::vector<std::string> names;
    for (int index = 0; index < columns; ++index)
        names.push_back(statement.ColumnName(index));
    sink.Columns(std::move(names));
    // Counted as if held, wherever the sink puts it, so that a result fails at the same row either way.
    std::size_t heldBytes = 0;
    for (; row; row = statement.Step()) {
        for (int index = 0; index < columns; ++index) {
            const auto cell = statement.ColumnCell(index);
            heldBytes += cell.text.size() + sizeof(std::size_t);
            if (heldBytes > bounds.maxResultBytes)
                throw EDatabaseError("The result is larger than this program holds (" +
                                     std::to_string(bounds.maxResultBytes >> 20) + " MiB)");
            sink.Cell(cell.text, cell.null);
        }
        sink.RowEnd();
    }
}

// Ends a kept statement's run: its read ends and no bound value (a typed password) stays referenced.
class RunEnd {
public:
    explicit RunEnd(Statement &statement) : statement_(statement) {}
    ~RunEnd() {
        statement_.Reset();
        statement_.ClearBindings();
    }
    RunEnd(const RunEnd &) = delete;
    RunEnd &operator=(const RunEnd &) = delete;

private:
    Statement &statement_;
};

} // namespace

data::HeldResult RunHeld(const Database &db, std::string_view sql,
                         std::span<const data::BoundParameter> parameters, const StatementBounds &bounds,
                         const WaitObserver &onWait) {
    RunState state{bounds, onWait};
    Callbacks callbacks(db.Handle(), state);
    try {
        Statement statement(db, std::string(sql));
        data::HeldResultSink sink;
        Collect(statement, parameters, bounds, sink);
        return std::move(sink.result);
    } catch (const EDatabaseError &error) {
        Rethrow(error, state);
    }
}

HeldStatements::~HeldStatements() {
    if (authorizerInstalled_ && db_.Handle())
        sqlite3_set_authorizer(db_.Handle(), nullptr, nullptr);
}

data::HeldResult HeldStatements::Run(std::string_view sql, std::span<const data::BoundParameter> parameters,
                                     const StatementBounds &bounds, const WaitObserver &onWait) {
    data::HeldResultSink sink;
    RunInto(sql, parameters, sink, bounds, onWait);
    return std::move(sink.result);
}

void HeldStatements::RunInto(std::string_view sql, std::span<const data::BoundParameter> parameters,
                             data::ResultSink &sink, const StatementBounds &bounds,
                             const WaitObserver &onWait) {
    void **slot = &run_;
    if (!authorizerInstalled_) {
        sqlite3_set_authorizer(db_.Handle(), OnAuthorizeInRun, slot);
        authorizerInstalled_ = true;
    }
    RunState state{bounds, onWait};
    Callbacks callbacks(db_.Handle(), state, slot);
    auto kept = statements_.find(sql);
    try {
        if (kept == statements_.end()) {
            if (statements_.size() >= kMaxKept)
                statements_.clear();
            auto statement = std::make_unique<Statement>(db_, std::string(sql));
            kept = statements_.emplace(std::string(sql), std::move(statement)).first;
        }
        RunEnd end(*kept->second);
        Collect(*kept->second, parameters, bounds, sink);
    } catch (const EDatabaseError &error) {
        // A statement that failed is prepared anew next time, as it was before it was kept.
        if (kept != statements_.end())
            statements_.erase(kept);
        Rethrow(error, state);
    }
}

} // namespace sqlite
