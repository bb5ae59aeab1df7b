/*
 * Opens the engine the provider flag picks. The Jet route opens the file named by "Data Source"
 * with the Jet database password. The PostgreSQL route passes every entry except this program's
 * own keys to the PostgreSQL engine as settings.
 */
#include "data/ado/engine_factory.h"

#include "data/ado/file_backend.h"
#include "data/ado/postgres_engine.h"
#include "data/ascii_text.h"
#include "data/database_error.h"
#include "data/secret.h"

namespace {

constexpr std::string_view kPasswordKey = "Jet OLEDB:Database Password";

std::unique_ptr<data::Backend> OpenJet(const std::vector<connection_string::Entry> &entries) {
    const auto path = connection_string::Find(entries, "Data Source").value_or("");
    // A missing or empty Data Source throws before any file is touched.
    if (path.empty())
        throw EDatabaseError("Cannot open the database: the connection string names no Data Source");
    data::Secret password;
    for (const auto &entry : entries) {
        // The last one wins, as Find has it.
        if (data::EqualsIgnoringAsciiCase(entry.key, kPasswordKey))
            password = data::Secret(entry.value);
    }
    return std::make_unique<FileBackend>(path, std::move(password));
}

std::unique_ptr<data::Backend> OpenPostgres(const std::vector<connection_string::Entry> &entries) {
    struct WipedSettings {
        std::vector<postgres::Setting> settings;
        // Wipes the copied values on every exit, including when the engine throws.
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
        // Keys match ignoring ASCII case, so "provider" is held back too.
        if (!ours)
            libpq.settings.push_back({entry.key, entry.value, index + 1});
    }
    return OpenPostgresEngine(libpq.settings);
}

} // namespace

std::unique_ptr<data::Backend> OpenEngine(bool postgres,
                                          const std::vector<connection_string::Entry> &entries) {
    return postgres ? OpenPostgres(entries) : OpenJet(entries);
}
