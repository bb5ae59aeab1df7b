#include "data/postgres/postgres_backend.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <set>

#include "data/ascii_text.h"
#include "data/database_error.h"
#include "data/postgres/named_parameters.h"

namespace postgres {
namespace {

constexpr std::string_view kClientEncoding = "UTF8";
constexpr std::size_t kShortestPasswordLookedFor = 4;
// A statement silent for this long shows the busy cursor.
constexpr int kWaitShownAfterMs = 250;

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

// libpq reads 1 as 2 and 0 or less as no limit.
int AnswerTimeoutMs(std::string_view seconds) {
    int value = 0;
    const auto parsed = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
    if (parsed.ec != std::errc() || value <= 0)
        return 0;
    return std::max(value, 2) * 1000;
}

// libpq indents its hint lines with a tab, which a message box draws as a wide gap.
std::string AsBoxText(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    for (auto at = text.find("\n\t"); at != std::string::npos; at = text.find("\n\t", at + 1))
        text.erase(at + 1, 1);
    return text;
}

void WipeAll(std::vector<std::string> &texts) noexcept {
    for (auto &text : texts)
        data::Wipe(text.data(), text.size());
}

void IgnoreNotice(void *, const char *) {}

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
        if (key == "connect_timeout") {
            timeoutGiven = true;
            answerTimeoutMs_ = AnswerTimeoutMs(setting.value);
        }
        if (key == "password")
            password_ = data::Secret(setting.value);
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
    keys_.emplace_back("fallback_application_name");
    values_.emplace_back("userlogin");
    try {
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

std::string PostgresBackend::Scrubbed(std::string message) const {
    message = AsBoxText(std::move(message));
    // libpq does not quote the password back, but the message must never hold it, whatever a server says.
    // A password of a few characters is not looked for: it would be found inside ordinary words.
    const auto password = password_.View();
    if (password.size() >= kShortestPasswordLookedFor)
        for (auto at = message.find(password); at != std::string::npos; at = message.find(password, at)) {
            data::Wipe(message.data() + at, password.size());
            message.replace(at, password.size(), "(password)");
        }
    return message;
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
        std::string message = Scrubbed(PQerrorMessage(conn_));
        Drop();
        throw EDatabaseError(message);
    }
    // Only the server's own words: no DETAIL or CONTEXT line, which could quote data.
    PQsetErrorVerbosity(conn_, PQERRORS_TERSE);
    PQsetNoticeProcessor(conn_, IgnoreNotice, nullptr);
}

void PostgresBackend::Fail(const char *message, bool connectionLost) {
    std::string text = Scrubbed(message ? message : "unknown failure");
    if (connectionLost)
        throw ConnectionLost(text);
    throw EDatabaseError(text);
}

// Reads until a whole result can be taken; false when the server stayed silent for the answer timeout.
bool PostgresBackend::AwaitResult() {
    bool shown = false;
    struct Shown {
        bool &shown;
        const data::WaitObserver &observer;
        ~Shown() {
            if (shown && observer)
                observer(false);
        }
    } restore{shown, waitObserver_};
    int silentMs = 0;
    while (PQisBusy(conn_)) {
        const int socket = PQsocket(conn_);
        if (socket < 0)
            return true; // the failure is in the next result
        int wait = answerTimeoutMs_ == 0 ? -1 : answerTimeoutMs_ - silentMs;
        if (!shown)
            wait = wait < 0 ? kWaitShownAfterMs : std::min(wait, kWaitShownAfterMs);
        pollfd ready{socket, POLLIN, 0};
        const int count = ::poll(&ready, 1, wait);
        if (count < 0 && errno == EINTR)
            continue;
        if (count == 0) {
            silentMs += wait;
            if (answerTimeoutMs_ != 0 && silentMs >= answerTimeoutMs_)
                return false;
            if (!shown && waitObserver_)
                waitObserver_(true);
            shown = true;
            continue;
        }
        silentMs = 0;
        if (!PQconsumeInput(conn_))
            return true;
    }
    return true;
}

data::HeldResult PostgresBackend::Execute(const Statement &statement) {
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
        Fail(PQerrorMessage(conn_), PQstatus(conn_) == CONNECTION_BAD);
    // Row by row: each is copied and its libpq result freed at once, so no row is held twice.
    PQsetSingleRowMode(conn_);

    data::HeldResult held;
    bool columnsTaken = false;
    std::string failure;
    bool failed = false;
    std::size_t heldBytes = 0;
    for (;;) {
        if (!AwaitResult()) {
            // The statement may still be running there: this connection is given up.
            Drop();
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
                for (int column = 0; column < columns; ++column) {
                    const bool null = PQgetisnull(rows, row, column);
                    char *value = PQgetvalue(rows, row, column);
                    const auto length = std::size_t(PQgetlength(rows, row, column));
                    heldBytes += length + sizeof(std::size_t);
                    if (heldBytes > kMaxResultBytes) {
                        Drop(); // the rest of the rows are still coming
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
        Fail(failure.c_str(), PQstatus(conn_) == CONNECTION_BAD);
    }
    return held;
}

data::HeldResult PostgresBackend::Run(std::string_view sql,
                                      std::span<const data::BoundParameter> parameters) {
    const Statement statement{NumberParameters(sql, parameters)};
    bool connectedAgain = false;
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        Connect();
        connectedAgain = true;
    }
    for (;;) {
        try {
            return Execute(statement);
        } catch (const ConnectionLost &lost) {
            if (connectedAgain)
                throw EDatabaseError(lost.what());
        }
        // A statement that read nothing is safe to run again.
        Connect();
        connectedAgain = true;
    }
}

} // namespace postgres
