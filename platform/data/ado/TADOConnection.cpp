/*
 * Keeps a connection string and opens a backend from it, either the engine in this process or a
 * separate reader, depending on the build. Parse checks the provider and yields entries held in
 * WipedEntries, so copies of the password are wiped when the parse result goes out of scope.
 * Changing the string, timeout or reader executable closes the connection first, so each takes
 * effect at the next open; observers and tickers are handed on to a live backend at once. After an
 * open, secret keys are removed from the stored text unless Persist Security Info is True.
 */
#include "data/ado/TADOConnection.h"

#include "data/ado/connection_string.h"
#include "data/ado/engine_factory.h"
#include "data/ascii_text.h"
#include "data/database_error.h"
#include "data/reader/reader_backend.h"
#include "data/secret.h"

namespace {

constexpr std::string_view kProvider = "Microsoft.Jet.OLEDB.4.0";
constexpr std::string_view kPostgresProvider = "PostgreSQL";
constexpr std::string_view kPasswordKey = "Jet OLEDB:Database Password";
// Keys removed from the stored text after a Jet open; the Postgres list below is used instead for
// a PostgreSQL provider.
constexpr std::string_view kSecretKeys[] = {kPasswordKey, "Password", "Pwd"};
// libpq's secrets: the login password and the passphrase of the client certificate's key.
constexpr std::string_view kPostgresSecretKeys[] = {"password", "sslpassword"};

// The parsed entries hold copies of the password.
struct WipedEntries {
    std::vector<connection_string::Entry> entries;
    ~WipedEntries() {
        for (auto &entry : entries)
            data::Wipe(entry.value.data(), entry.value.size());
    }
};

// Wiping before clear overwrites the bytes still in the string's buffer, which clear alone leaves
// in place.
void WipeText(std::string &text) {
    data::Wipe(text.data(), text.size());
    text.clear();
}

} // namespace

TADOConnection::TADOConnection() = default;

TADOConnection::~TADOConnection() { WipeText(connectionString_); }

std::string TADOConnection::ConnectionString() const { return connectionString_; }

// Closing first keeps an open backend from outliving the text it was opened from; the old text is
// wiped before it is replaced.
void TADOConnection::SetConnectionString(const std::string &text) {
    SetConnected(false);
    WipeText(connectionString_);
    connectionString_ = text;
}

// Does nothing when the state is unchanged; closing drops the backend and resets the dialect to
// Sqlite.
void TADOConnection::SetConnected(bool connected) {
    if (connected == Connected())
        return;
    if (connected)
        Open();
    else {
        backend_.reset();
        dialect_ = data::Dialect::Sqlite;
    }
}

// Stored as well as passed on, since Open hands the stored observer to each new backend.
void TADOConnection::SetWaitObserver(data::WaitObserver observer) {
    waitObserver_ = std::move(observer);
    if (backend_)
        backend_->SetWaitObserver(waitObserver_);
}

void TADOConnection::SetWaitTicker(data::WaitTicker ticker) {
    waitTicker_ = std::move(ticker);
    if (backend_)
        backend_->SetWaitTicker(waitTicker_);
}

// The timeout is read only when a backend is opened, as the reader's deadline, so the connection
// is closed to apply it.
void TADOConnection::SetCommandTimeout(std::chrono::milliseconds timeout) {
    SetConnected(false);
    commandTimeout_ = timeout;
}

void TADOConnection::SetReaderExecutable(std::string path) {
    SetConnected(false);
    readerOptions_.executable = std::move(path);
}

std::unique_ptr<data::Backend>
TADOConnection::OpenBackend(bool postgres, const std::vector<connection_string::Entry> &entries) {
#ifdef USERLOGIN_READER_IN_PROCESS
    if (!readerOptions_.executable.empty())
        throw EDatabaseError("This build runs the database engine in the program itself");
    // No password is asked for again here: only the reader asks.
    return OpenEngine(postgres, entries);
#else
    std::vector<data::reader::Entry> handed;
    for (const auto &entry : entries)
        handed.push_back({entry.key, entry.value});
    // A copy, so the deadline and renewal set here never change the stored reader options.
    auto options = readerOptions_;
    options.deadline = commandTimeout_;
    options.renewal = passwordRenewal_;
    return std::make_unique<data::reader::ReaderBackend>(postgres ? data::reader::Provider::PostgreSql
                                                                  : data::reader::Provider::Jet,
                                                         handed, std::move(options));
#endif
}

bool TADOConnection::VerifyStoredHash(std::string_view sql, std::span<const data::BoundParameter> parameters,
                                      const data::StoredHashCheck &check) {
    if (!backend_)
        throw EDatabaseError("The query has no open connection");
#ifdef USERLOGIN_READER_IN_PROCESS
    data::HeldResult rows = backend_->Run(sql, parameters);
    // The destructor runs on return and on a throw from VerifyStoredHashes alike, so the cell text
    // is wiped either way.
    struct Wiped {
        data::HeldResult &rows;
        ~Wiped() { data::Wipe(rows.cellText.data(), rows.cellText.size()); }
    } wiped{rows};
    return data::VerifyStoredHashes(rows, check);
#else
    // Every backend of this build is a reader's (OpenBackend).
    return static_cast<data::reader::ReaderBackend &>(*backend_).VerifyStoredHash(sql, parameters, check);
#endif
}

struct TADOConnection::Parsed {
    WipedEntries wiped;
    bool postgres = false;
};

// The entries an open hands on, as parsed from the connection string. Throws EDatabaseError.
TADOConnection::Parsed TADOConnection::Parse() const {
    // The entries live inside WipedEntries from the start, so they are wiped even when a check
    // below throws.
    Parsed parsed{{connection_string::Parse(connectionString_)}};
    auto &entries = parsed.wiped.entries;
    const auto provider = connection_string::Find(entries, "Provider");
    // The provider is compared ignoring ASCII case, so "postgresql" selects Postgres and anything
    // else must match the Jet provider.
    const bool postgres = provider && data::EqualsIgnoringAsciiCase(*provider, kPostgresProvider);
    if (!postgres && (!provider || !data::EqualsIgnoringAsciiCase(*provider, kProvider)))
        throw EDatabaseError(
            "Provider cannot be found. It may not be properly installed. (known providers: " +
            std::string(kProvider) + ", " + std::string(kPostgresProvider) + ")");
    parsed.postgres = postgres;
    // What Parse skips would otherwise go unseen, and it is most likely the rest of a password.
    if (postgres && connection_string::HasPieceWithoutValue(connectionString_))
        throw EDatabaseError("Invalid connection string: a piece between ';' has no key=value (a value "
                             "holding ';' must be quoted)");
    // A fallback: an application_name the text gives wins over it.
    if (postgres && !applicationName_.empty())
        entries.push_back({"fallback_application_name", applicationName_});
    return parsed;
}

// Any std::exception, a parse error included, is swallowed; in-process builds send nothing.
void TADOConnection::SendAheadToEarlyReader(const std::vector<std::string> &statements) noexcept {
#ifndef USERLOGIN_READER_IN_PROCESS
    try {
        const Parsed parsed = Parse();
        std::vector<data::reader::Entry> handed;
        for (const auto &entry : parsed.wiped.entries)
            handed.push_back({entry.key, entry.value});
        data::reader::SendAheadToEarlyReader(parsed.postgres ? data::reader::Provider::PostgreSql
                                                             : data::reader::Provider::Jet,
                                             handed, statements);
    } catch (const std::exception &) {
    }
#else
    (void)statements;
#endif
}

void TADOConnection::Open() {
    const Parsed parsed = Parse();
    const bool postgres = parsed.postgres;
    const auto &entries = parsed.wiped.entries;
    // Without the key the text is treated as "False", so secrets are stripped by default.
    const auto persist = connection_string::Find(entries, "Persist Security Info").value_or("False");
    // Observer, ticker and dialect are set only after the backend opened; a throw leaves the
    // previous state and the full text.
    backend_ = OpenBackend(postgres, entries);
    backend_->SetWaitObserver(waitObserver_);
    backend_->SetWaitTicker(waitTicker_);
    dialect_ = backend_->SqlDialect();
    if (!data::EqualsIgnoringAsciiCase(persist, "True")) {
        // Each secret key of the provider's list is taken out of a copy, which then replaces the
        // wiped original.
        std::string shown = connectionString_;
        if (postgres)
            for (auto key : kPostgresSecretKeys)
                shown = connection_string::WithoutKey(shown, key);
        else
            for (auto key : kSecretKeys)
                shown = connection_string::WithoutKey(shown, key);
        WipeText(connectionString_);
        connectionString_ = std::move(shown);
    }
}
