#include "statement_guard.h"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "data/database_error.h"
#include "data/sqlite/sqlite_handle.h"

namespace users_tool {
namespace {

constexpr int kInstructionsPerCall = 10'000;

// The bound a statement crossed last, for the message of its failure.
std::string crossedBound;

// One thread for the whole process looks a few times a second at what is armed. A statement arms with
// one atomic store, without a lock or a wake-up: an import runs millions of them.
class Watchdog {
public:
    static Watchdog &Get() {
        static Watchdog *watchdog = new Watchdog; // never destroyed: its thread runs until the process ends
        return *watchdog;
    }

    void ArmStatement() noexcept { statementSince_.store(Now(), std::memory_order_relaxed); }
    void DisarmStatement() noexcept { statementSince_.store(0, std::memory_order_relaxed); }

    void Arm(std::string what, std::chrono::steady_clock::duration limit) {
        const std::lock_guard hold(lock_);
        scopes_.push_back({Now() + limit.count(), std::move(what), Seconds(limit)});
    }

    void Disarm() {
        const std::lock_guard hold(lock_);
        if (!scopes_.empty())
            scopes_.pop_back();
    }

private:
    struct Scope {
        std::int64_t end;
        std::string what;
        long long seconds;
    };

    static std::int64_t Now() noexcept { return std::chrono::steady_clock::now().time_since_epoch().count(); }
    static long long Seconds(std::chrono::steady_clock::duration limit) {
        return std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    }

    Watchdog() {
        std::thread([this] { Watch(); }).detach();
    }

    [[noreturn]] static void End(const std::string &what, long long seconds) {
        const std::string message = "userlogin-users: " + what + " ran past " + std::to_string(seconds) +
                                    " s, longer than this program allows; the database may hold an "
                                    "expression that does not end. Nothing was changed.\n";
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message.data(), message.size());
        ::_exit(1);
    }

    [[noreturn]] void Watch() {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::int64_t now = Now();
            const std::int64_t since = statementSince_.load(std::memory_order_relaxed);
            if (since != 0 && now - since > std::chrono::steady_clock::duration(kStatementDeadline).count())
                End("A statement", Seconds(kStatementDeadline));
            const std::lock_guard hold(lock_);
            for (const Scope &scope : scopes_)
                if (now > scope.end)
                    End(scope.what, scope.seconds);
        }
    }

    std::atomic<std::int64_t> statementSince_{0};
    std::mutex lock_;
    std::vector<Scope> scopes_;
};

int OnAuthorize(void *guard, int action, const char *first, const char *, const char *database,
                const char *) {
    return static_cast<StatementGuard *>(guard)->Authorize(action, first, database);
}

int OnProgress(void *guard) { return static_cast<StatementGuard *>(guard)->Progress(); }

int OnTrace(unsigned event, void *guard, void *, void *) {
    auto *self = static_cast<StatementGuard *>(guard);
    if (event == SQLITE_TRACE_STMT)
        self->StatementStarts();
    else
        self->StatementEnds();
    return 0;
}

bool Is(const char *text, std::string_view expected) { return text && text == expected; }

bool OneOf(const char *text, std::initializer_list<std::string_view> allowed) {
    for (const std::string_view name : allowed)
        if (Is(text, name))
            return true;
    return false;
}

} // namespace

StatementGuard::StatementGuard(sqlite::Database &db, const sqlite::StatementBounds &bounds)
    : db_(db.Handle()), bounds_(bounds) {
    sqlite3 *handle = db_;
    sqlite3_progress_handler(handle, kInstructionsPerCall, OnProgress, this);
    sqlite3_set_authorizer(handle, OnAuthorize, this);
    sqlite3_trace_v2(handle, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, OnTrace, this);
}

StatementGuard::~StatementGuard() {
    sqlite3 *handle = db_;
    sqlite3_progress_handler(handle, 0, nullptr, nullptr);
    sqlite3_set_authorizer(handle, nullptr, nullptr);
    sqlite3_trace_v2(handle, 0, nullptr, nullptr);
    if (armed_)
        Watchdog::Get().DisarmStatement();
}

int StatementGuard::Authorize(int action, const char *first, const char *database) {
    if (++preparedReads_ > bounds_.maxPreparedReads) {
        crossedBound = "The statement is more complex than this program allows (over " +
                       std::to_string(bounds_.maxPreparedReads) +
                       " reads to prepare); the database may hold deeply nested views";
        return SQLITE_DENY;
    }
    // A VACUUM builds its copy in a temporary database of its own, from the schema it already parsed.
    const bool inCopy = vacuuming_ && Is(database, "vacuum_db");
    switch (action) {
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
    case SQLITE_TRANSACTION:
        return SQLITE_OK;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        // `first` is the table.
        if (inCopy || (Is(database, "main") && OneOf(first, {"userinfo", "userlogin_settings"})))
            return SQLITE_OK;
        if (walkingPages_ && action == SQLITE_UPDATE && Is(database, "main") && Is(first, "sqlite_master"))
            return SQLITE_OK;
        break;
    case SQLITE_PRAGMA:
        if (OneOf(first, {"page_size", "page_count", "journal_mode", "cell_size_check", "temp_store",
                          "index_list", "index_xinfo"}))
            return SQLITE_OK;
        break;
    case SQLITE_ATTACH:
        // The empty name of a VACUUM's temporary database; never a file.
        if (vacuuming_ && Is(first, ""))
            return SQLITE_OK;
        break;
    case SQLITE_DETACH:
        if (vacuuming_ && Is(first, "vacuum_db"))
            return SQLITE_OK;
        break;
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_REINDEX:
        if (inCopy)
            return SQLITE_OK;
        break;
    default:
        break;
    }
    crossedBound = "The database asks for a statement this program does not run";
    return SQLITE_DENY;
}

int StatementGuard::Progress() {
    instructions_ += kInstructionsPerCall;
    if (working_ && *working_)
        (*working_)(instructions_);
    if (instructions_ <= bounds_.maxInstructions)
        return 0;
    crossedBound = "The statement needs more work than this program allows (over " +
                   std::to_string(bounds_.maxInstructions) +
                   " steps); the database may hold an expression that does not end";
    return 1;
}

void StatementGuard::StatementStarts() {
    // The engine may say so more than once for one run.
    if (!armed_)
        Watchdog::Get().ArmStatement();
    armed_ = true;
}

void StatementGuard::StatementEnds() {
    if (armed_)
        Watchdog::Get().DisarmStatement();
    armed_ = false;
    instructions_ = 0;
    preparedReads_ = 0;
}

void StatementGuard::Vacuum(const std::function<void(std::int64_t steps)> &working) {
    vacuuming_ = true;
    working_ = &working;
    // Its temporary database counts as attached.
    const int attached = sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 1);
    const int rc = sqlite3_exec(db_, "vacuum", nullptr, nullptr, nullptr);
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, attached);
    vacuuming_ = false;
    working_ = nullptr;
    if (rc != SQLITE_OK)
        sqlite::ThrowError(db_, rc);
}

void StatementGuard::WalkPages(const std::function<void()> &walk) {
    walkingPages_ = true;
    try {
        walk();
    } catch (...) {
        walkingPages_ = false;
        throw;
    }
    walkingPages_ = false;
}

Deadline::Deadline(std::string what, std::chrono::steady_clock::duration limit) {
    Watchdog::Get().Arm(std::move(what), limit);
}

Deadline::~Deadline() { Watchdog::Get().Disarm(); }

std::string ExplainFailure(const std::string &message) {
    if (crossedBound.empty())
        return message;
    return crossedBound + " (" + message + ")";
}

} // namespace users_tool
