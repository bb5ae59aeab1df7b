#include "data/ado/TADOConnection.h"

#include "data/ado/connection_string.h"
#include "data/ado/file_backend.h"
#include "data/ascii_text.h"
#include "data/database_error.h"
#include "data/secret.h"

namespace {

constexpr std::string_view kProvider = "Microsoft.Jet.OLEDB.4.0";
constexpr std::string_view kPasswordKey = "Jet OLEDB:Database Password";
constexpr std::string_view kSecretKeys[] = {kPasswordKey, "Password", "Pwd"};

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
    else
        backend_.reset();
}

void TADOConnection::SetWaitObserver(data::WaitObserver observer) {
    waitObserver_ = std::move(observer);
    if (backend_)
        backend_->SetWaitObserver(waitObserver_);
}

void TADOConnection::Open() {
    const WipedEntries parsed{connection_string::Parse(connectionString_)};
    const auto &entries = parsed.entries;
    const auto provider = connection_string::Find(entries, "Provider");
    if (!provider || !EqualsIgnoringAsciiCase(*provider, kProvider))
        throw EDatabaseError("Provider cannot be found. It may not be properly installed. (known provider: " +
                             std::string(kProvider) + ")");
    const auto path = connection_string::Find(entries, "Data Source").value_or("");
    if (path.empty())
        throw EDatabaseError("Cannot open the database: the connection string names no Data Source");
    const auto persist = connection_string::Find(entries, "Persist Security Info").value_or("False");

    data::Secret password;
    for (const auto &entry : entries) {
        // The last one wins, as Find has it.
        if (EqualsIgnoringAsciiCase(entry.key, kPasswordKey))
            password = data::Secret(entry.value);
    }
    backend_ = std::make_unique<FileBackend>(path, std::move(password));
    backend_->SetWaitObserver(waitObserver_);
    if (!EqualsIgnoringAsciiCase(persist, "True")) {
        std::string shown = connectionString_;
        for (auto key : kSecretKeys)
            shown = connection_string::WithoutKey(shown, key);
        WipeText(connectionString_);
        connectionString_ = std::move(shown);
    }
}
