#include "data/postgres/postgres_backend.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "data/ascii_text.h"
#include "data/database_error.h"
#include "data/postgres/named_parameters.h"
#include "data/postgres/setting_checks.h"
#include "data/postgres/shown_message.h"

namespace postgres {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kClientEncoding = "UTF8";
// A statement silent for this long shows the busy cursor.
constexpr auto kWaitShownAfter = std::chrono::milliseconds(250);
// A row above this leaves libpq's input buffer grown by as much.
constexpr std::size_t kLargestRowKeptBytes = std::size_t(16) << 20;
// How long a cancel request may wait for the server to take it.
constexpr auto kCancelWait = std::chrono::milliseconds(1000);

// The connection broke under a statement: worth one more connection and one more run.
class ConnectionLost : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

struct ResultDeleter {
    void operator()(PGresult *result) const noexcept { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

const std::set<std::string, std::less<>> &LibpqKeywords() {
    static const std::set<std::string, std::less<>> keywords = [] {
        std::set<std::string, std::less<>> made;
        PQconninfoOption *options = PQconndefaults();
        if (!options)
            throw EDatabaseError("Cannot read libpq's connection keywords: out of memory");
        for (const PQconninfoOption *option = options; option->keyword; ++option)
            made.emplace(option->keyword);
        PQconninfoFree(options);
        return made;
    }();
    return keywords;
}

void WipeAll(std::vector<std::string> &texts) noexcept {
    for (auto &text : texts)
        data::Wipe(text.data(), text.size());
}

void IgnoreNotice(void *, const char *) {}

// Asks the server to stop what this connection runs, and waits a little for it to take the request.
// libpq 15's PQcancel has no time limit of its own (it waits for the server to close the request's
// connection), so it runs on a thread of its own, left to end by itself if the server never answers.
void CancelOnServer(pg_conn *conn) noexcept {
    PGcancel *cancel = PQgetCancel(conn);
    if (!cancel)
        return;
    struct Request {
        PGcancel *cancel;
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
    };
    try {
        auto request = std::make_shared<Request>();
        request->cancel = cancel;
        std::thread([request] {
            char error[256];
            PQcancel(request->cancel, error, sizeof error);
            PQfreeCancel(request->cancel);
            const std::lock_guard lock(request->mutex);
            request->done = true;
            request->finished.notify_all();
        }).detach();
        std::unique_lock lock(request->mutex);
        request->finished.wait_for(lock, kCancelWait, [&] { return request->done; });
    } catch (...) {
        // No thread to be had: the connection is dropped all the same.
    }
}

} // namespace

struct PostgresBackend::Statement {
    NumberedStatement numbered;
};

PostgresBackend::PostgresBackend(const std::vector<Setting> &settings) {
    bool timeoutGiven = false;
    for (std::size_t index = 0; index < settings.size(); ++index) {
        const auto &setting = settings[index];
        std::string key = data::AsciiLowered(setting.key);
        const std::string place = "the connection string's key number " + std::to_string(setting.place);
        if (!LibpqKeywords().contains(key))
            throw EDatabaseError("Cannot connect to the database server: " + place +
                                 " is not a libpq connection keyword (a value holding ';' must be quoted)");
        if (setting.value.find('\0') != std::string::npos)
            throw EDatabaseError("Cannot connect to the database server: the value of " + place +
                                 " holds a NUL character");
        if (key == "client_encoding")
            continue; // the layer above speaks UTF-8
        if (key == "connect_timeout" && setting.value.empty())
            continue; // libpq takes an empty value for none given
        CheckNumber(key, setting.value, place);
        if (key == "connect_timeout") {
            timeoutGiven = true;
            answerTimeoutMs_ = ConnectTimeoutSeconds(setting.value) * 1000;
        }
        if (key == "password")
            password_ = data::Secret(setting.value);
        if (key == "sslpassword")
            keyPassword_ = data::Secret(setting.value);
        // The last one wins, as in the connection-string grammar.
        for (std::size_t earlier = 0; earlier < keys_.size(); ++earlier) {
            if (keys_[earlier] == key) {
                data::Wipe(values_[earlier].data(), values_[earlier].size());
                keys_.erase(keys_.begin() + std::ptrdiff_t(earlier));
                values_.erase(values_.begin() + std::ptrdiff_t(earlier));
                break;
            }
        }
        keys_.push_back(std::move(key));
        values_.push_back(setting.value);
    }
    if (!timeoutGiven) {
        keys_.emplace_back("connect_timeout");
        values_.push_back(std::to_string(kDefaultConnectTimeoutSeconds));
    }
    keys_.emplace_back("client_encoding");
    values_.emplace_back(kClientEncoding);
    try {
        CheckSocketFolders(keys_, values_);
        CheckTlsFilesReadable(keys_, values_);
        Connect();
    } catch (...) {
        WipeAll(values_);
        throw;
    }
}

PostgresBackend::~PostgresBackend() {
    Drop();
    WipeAll(values_);
}

void PostgresBackend::Drop() noexcept {
    if (conn_)
        PQfinish(conn_);
    conn_ = nullptr;
}

void PostgresBackend::GiveUp() noexcept {
    // Dropped alone, the connection would leave the statement running there: a backend waiting for a
    // lock does not notice that its client has gone.
    if (conn_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_ACTIVE)
        CancelOnServer(conn_);
    Drop();
}

std::string PostgresBackend::Scrubbed(std::string_view message,
                                      std::span<const std::string_view> values) const {
    // libpq does not quote a password back, but a server may say anything.
    std::vector<std::string_view> secrets(values.begin(), values.end());
    secrets.push_back(password_.View());
    secrets.push_back(keyPassword_.View());
    if (const char *variable = std::getenv("PGPASSWORD"))
        secrets.emplace_back(variable);
    if (const char *used = conn_ ? PQpass(conn_) : nullptr) // ~/.pgpass's, when libpq took one from there
        secrets.emplace_back(used);
    std::string shown = ShownMessage(message, secrets);
    return shown;
}

void PostgresBackend::Connect() {
    Drop();
    std::vector<const char *> keys, values;
    for (std::size_t index = 0; index < keys_.size(); ++index) {
        keys.push_back(keys_[index].c_str());
        values.push_back(values_[index].c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // dbname stays a name: expanding it as a connection string could override the keys before it.
    conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!conn_)
        throw EDatabaseError("Cannot connect to the database server: out of memory");
    if (PQstatus(conn_) != CONNECTION_OK) {
        std::string message = Scrubbed(PQerrorMessage(conn_), {});
        Drop();
        throw EDatabaseError(message);
    }
    // Only the server's own words: no DETAIL or CONTEXT line, which could quote data.
    PQsetErrorVerbosity(conn_, PQERRORS_TERSE);
    PQsetNoticeProcessor(conn_, IgnoreNotice, nullptr);
    // Sending must not block either: every wait is ours, under the statement's deadline.
    if (PQsetnonblocking(conn_, 1) != 0) {
        std::string message = Scrubbed(PQerrorMessage(conn_), {});
        Drop();
        throw EDatabaseError(message);
    }
}

void PostgresBackend::Fail(const char *message, std::span<const std::string_view> values,
                           bool connectionLost) {
    std::string text = Scrubbed(message ? message : "unknown failure", values);
    if (connectionLost)
        throw ConnectionLost(text);
    throw EDatabaseError(text);
}

// Sends what is queued and reads until a whole result can be taken; false when the deadline came first,
// however much the server said meanwhile.
bool PostgresBackend::AwaitResult(Clock::time_point deadline) {
    bool shown = false;
    struct Shown {
        bool &shown;
        const data::WaitObserver &observer;
        ~Shown() {
            if (shown && observer)
                observer(false);
        }
    } restore{shown, waitObserver_};
    const auto started = Clock::now();
    for (;;) {
        const int flushed = PQflush(conn_);
        if (flushed < 0)
            return true; // the failure is in the next result
        if (flushed == 0 && !PQisBusy(conn_))
            return true;
        const int socket = PQsocket(conn_);
        if (socket < 0)
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        if (!shown && now >= started + kWaitShownAfter) {
            if (waitObserver_)
                waitObserver_(true);
            shown = true;
        }
        const auto wait =
            std::min(deadline, shown ? Clock::time_point::max() : started + kWaitShownAfter) - now;
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        pollfd ready{socket, short(POLLIN | (flushed == 1 ? POLLOUT : 0)), 0};
        const int count = ::poll(&ready, 1, int(std::min<long long>(waitMs, 1 << 30)));
        if (count < 0 && errno == EINTR)
            continue;
        // Read whenever there is something, so that a server waiting for us to take its notices can go on.
        if (count > 0 && (ready.revents & (POLLIN | POLLHUP | POLLERR)) && !PQconsumeInput(conn_))
            return true;
    }
}

data::HeldResult PostgresBackend::Execute(const Statement &statement, Clock::time_point deadline) {
    const auto &numbered = statement.numbered;
    // Text-format values are C strings: our copies, wiped afterwards (one is a password).
    std::vector<std::string> values;
    for (const auto value : numbered.values) {
        if (value.find('\0') != std::string_view::npos)
            throw EDatabaseError("A bound value holds a NUL character, which PostgreSQL text cannot hold");
        values.emplace_back(value);
    }
    struct WipedValues {
        std::vector<std::string> &values;
        ~WipedValues() { WipeAll(values); }
    } wiped{values};
    std::vector<const char *> pointers;
    for (const auto &value : values)
        pointers.push_back(value.c_str());
    if (!PQsendQueryParams(conn_, numbered.text.c_str(), int(pointers.size()), nullptr, pointers.data(),
                           nullptr, nullptr, 0))
        Fail(PQerrorMessage(conn_), numbered.values, PQstatus(conn_) == CONNECTION_BAD);
    // Row by row: each is copied and its libpq result freed at once, so no row is held twice.
    PQsetSingleRowMode(conn_);

    data::HeldResult held;
    bool columnsTaken = false;
    std::string failure;
    bool failed = false;
    std::size_t heldBytes = 0;
    std::size_t largestRowBytes = 0;
    for (;;) {
        if (!AwaitResult(deadline)) {
            // The statement may still be running there: it is cancelled, and this connection given up.
            GiveUp();
            throw EDatabaseError("The database server did not answer within " +
                                 std::to_string(answerTimeoutMs_ / 1000) +
                                 " s (connect_timeout); the next statement connects again");
        }
        Result result(PQgetResult(conn_));
        if (!result)
            break;
        PGresult *rows = result.get();
        switch (PQresultStatus(rows)) {
        case PGRES_SINGLE_TUPLE:
        case PGRES_TUPLES_OK: {
            if (failed)
                break;
            const int columns = PQnfields(rows);
            if (!columnsTaken) {
                for (int column = 0; column < columns; ++column)
                    held.columns.emplace_back(PQfname(rows, column));
                columnsTaken = true;
            }
            for (int row = 0; row < PQntuples(rows); ++row) {
                std::size_t rowBytes = 0;
                for (int column = 0; column < columns; ++column) {
                    const bool null = PQgetisnull(rows, row, column);
                    char *value = PQgetvalue(rows, row, column);
                    const auto length = std::size_t(PQgetlength(rows, row, column));
                    heldBytes += length + sizeof(std::size_t);
                    rowBytes += length;
                    if (heldBytes > kMaxResultBytes) {
                        GiveUp(); // the rest of the rows are still coming
                        throw EDatabaseError("The result is larger than this program holds (" +
                                             std::to_string(kMaxResultBytes >> 20) + " MiB)");
                    }
                    if (!null)
                        held.cellText.append(value, length);
                    held.cellEnds.push_back(held.cellText.size());
                    held.cellNull.push_back(null);
                    // A checked row holds its stored password.
                    data::Wipe(value, length);
                }
                largestRowBytes = std::max(largestRowBytes, rowBytes);
                ++held.rowCount;
            }
            break;
        }
        case PGRES_COMMAND_OK:
        case PGRES_EMPTY_QUERY:
            break;
        default:
            if (!failed)
                failure = PQresultErrorMessage(rows);
            failed = true;
        }
    }
    if (failed) {
        data::Wipe(held.cellText.data(), held.cellText.size());
        Fail(failure.c_str(), numbered.values, PQstatus(conn_) == CONNECTION_BAD);
    }
    // libpq grew its input buffer to the largest row and keeps it for the connection's life: a connection
    // that took a huge row is made again by the next statement instead.
    if (largestRowBytes > kLargestRowKeptBytes)
        Drop();
    return held;
}

data::HeldResult PostgresBackend::Run(std::string_view sql,
                                      std::span<const data::BoundParameter> parameters) {
    const Statement statement{NumberParameters(sql, parameters)};
    bool connectedAgain = false;
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        if (connectNoMore_)
            throw EDatabaseError("The connection to the database server was closed",
                                 data::kConnectionGoneCode);
        Connect();
        connectedAgain = true;
    }
    // One deadline for the statement, from its sending to its last row, its second run included; a
    // connection attempt has libpq's own, per address.
    const auto deadline = answerTimeoutMs_ == 0 ? Clock::time_point::max()
                                                : Clock::now() + std::chrono::milliseconds(answerTimeoutMs_);
    for (;;) {
        try {
            return Execute(statement, deadline);
        } catch (const ConnectionLost &lost) {
            if (connectedAgain)
                throw EDatabaseError(lost.what());
            if (connectNoMore_)
                throw EDatabaseError(lost.what(), data::kConnectionGoneCode);
        }
        // A statement that read nothing is safe to run again.
        Connect();
        connectedAgain = true;
    }
}

} // namespace postgres
