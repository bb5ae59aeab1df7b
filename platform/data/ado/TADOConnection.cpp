#include "data/ado/TADOConnection.h"

#include "data/ado/connection_string.h"
#include "data/ado/file_backend.h"
#include "data/ado/postgres_engine.h"
#include "data/ascii_text.h"
#include "data/database_error.h"
#include "data/secret.h"

namespace {

constexpr std::string_view kProvider = "Microsoft.Jet.OLEDB.4.0";
constexpr std::string_view kPostgresProvider = "PostgreSQL";
constexpr std::string_view kPasswordKey = "Jet OLEDB:Database Password";
constexpr std::string_view kSecretKeys[] = {kPasswordKey, "Password", "Pwd"};
// libpq's secrets: the login password and the passphrase of the client certificate's key.
constexpr std::string_view kPostgresSecretKeys[] = {"password", "sslpassword"};
// Ours, not libpq's.
constexpr std::string_view kProviderKeys[] = {"Provider", "Persist Security Info"};

// The parsed entries hold copies of the password.
struct WipedEntries {
    std::vector<connection_string::Entry> entries;
    ~WipedEntries() {
        for (auto &entry : entries)
            data::Wipe(entry.value.data(), entry.value.size());
    }
};

void WipeText(std::string &text) {
    data::Wipe(text.data(), text.size());
    text.clear();
}

} // namespace

TADOConnection::TADOConnection() = default;

TADOConnection::~TADOConnection() { WipeText(connectionString_); }

std::string TADOConnection::ConnectionString() const { return connectionString_; }

void TADOConnection::SetConnectionString(const std::string &text) {
    SetConnected(false);
    WipeText(connectionString_);
    connectionString_ = text;
}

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

void TADOConnection::SetWaitObserver(data::WaitObserver observer) {
    waitObserver_ = std::move(observer);
    if (backend_)
        backend_->SetWaitObserver(waitObserver_);
}

namespace {

std::unique_ptr<data::Backend> OpenJet(const std::vector<connection_string::Entry> &entries,
                                       const data::PasswordRenewal &renewal) {
    const auto path = connection_string::Find(entries, "Data Source").value_or("");
    if (path.empty())
        throw EDatabaseError("Cannot open the database: the connection string names no Data Source");
    data::Secret password;
    for (const auto &entry : entries) {
        // The last one wins, as Find has it.
        if (data::EqualsIgnoringAsciiCase(entry.key, kPasswordKey))
            password = data::Secret(entry.value);
    }
    return std::make_unique<FileBackend>(path, std::move(password), renewal);
}

std::unique_ptr<data::Backend> OpenPostgres(const std::string &text,
                                            const std::vector<connection_string::Entry> &entries) {
    // What Parse skips would otherwise go unseen, and it is most likely the rest of a password.
    if (connection_string::HasPieceWithoutValue(text))
        throw EDatabaseError("Invalid connection string: a piece between ';' has no key=value (a value "
                             "holding ';' must be quoted)");
    struct WipedSettings {
        std::vector<postgres::Setting> settings;
        ~WipedSettings() {
            for (auto &setting : settings)
                data::Wipe(setting.value.data(), setting.value.size());
        }
    } libpq;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const auto &entry = entries[index];
        bool ours = false;
        for (auto key : kProviderKeys)
            ours = ours || data::EqualsIgnoringAsciiCase(entry.key, key);
        if (!ours)
            libpq.settings.push_back({entry.key, entry.value, index + 1});
    }
    return OpenPostgresEngine(libpq.settings);
}

} // namespace

void TADOConnection::Open() {
    const WipedEntries parsed{connection_string::Parse(connectionString_)};
    const auto &entries = parsed.entries;
    const auto provider = connection_string::Find(entries, "Provider");
    const bool postgres = provider && data::EqualsIgnoringAsciiCase(*provider, kPostgresProvider);
    if (!postgres && (!provider || !data::EqualsIgnoringAsciiCase(*provider, kProvider)))
        throw EDatabaseError(
            "Provider cannot be found. It may not be properly installed. (known providers: " +
            std::string(kProvider) + ", " + std::string(kPostgresProvider) + ")");
    const auto persist = connection_string::Find(entries, "Persist Security Info").value_or("False");
    backend_ = postgres ? OpenPostgres(connectionString_, entries) : OpenJet(entries, passwordRenewal_);
    backend_->SetWaitObserver(waitObserver_);
    dialect_ = backend_->SqlDialect();
    if (!data::EqualsIgnoringAsciiCase(persist, "True")) {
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
