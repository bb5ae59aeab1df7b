// The connection-string grammar, then the input as the whole connection string of a connection. The text
// "|DataDirectory|" stands for the harness's folder, which holds a plain user database test.mdb and a copy
// of an Access-format test file, access.mdb (database password "dbpass"). No encrypted file: a mutated key
// would cost a key derivation per run.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/ado/TADOConnection.h"
#include "data/ado/connection_string.h"
#include "data/ascii_text.h"
#include "data/database_error.h"
#include "fuzz_support.h"
#include "tools/user_database_writer.h"

namespace {

using connection_string::Entry;

constexpr std::string_view kSecretKeys[] = {"Jet OLEDB:Database Password", "Password", "Pwd"};

void MakeDatabases() {
    static const bool made = [] {
        const std::vector<UserRow> rows = {{"admin", "admin"}, {"alice", "wonderland"}, {std::nullopt, "x"}};
        WriteUserDatabase((fuzz::Folder() / "test.mdb").string(), rows);
        std::filesystem::copy_file(FUZZ_ACCESS_FILE, fuzz::Folder() / "access.mdb");
        return true;
    }();
    (void)made;
}

bool SameEntries(const std::vector<Entry> &a, const std::vector<Entry> &b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].key != b[i].key || a[i].value != b[i].value)
            return false;
    return true;
}

std::vector<Entry> Without(const std::vector<Entry> &entries, std::string_view key) {
    std::vector<Entry> kept;
    for (const auto &entry : entries)
        if (!data::EqualsIgnoringAsciiCase(entry.key, key))
            kept.push_back(entry);
    return kept;
}

// For text the grammar's own functions made: refusing it is a fault.
std::vector<Entry> ParseMade(const std::string &text, std::string_view what) {
    try {
        return connection_string::Parse(text);
    } catch (const EDatabaseError &) {
        fuzz::Fail(what);
    }
}

void CheckQuoting(std::string_view value) {
    const auto parsed =
        ParseMade("k=" + connection_string::QuoteValue(value), "Parse refuses a quoted value");
    fuzz::Require(parsed.size() == 1 && parsed[0].key == "k" && parsed[0].value == value,
                  "Parse does not give back a value QuoteValue quoted");
}

void CheckGrammar(std::string_view text) {
    std::vector<Entry> entries;
    try {
        entries = connection_string::Parse(text);
    } catch (const EDatabaseError &) {
        CheckQuoting(text);
        return;
    }
    CheckQuoting(text);

    // Each value quoted again under its key: the same entries, in the same order.
    std::string rebuilt;
    // Per key, without regard to ASCII letter case: the value of its last entry, which Find must give.
    std::map<std::string, std::optional<std::string>> last;
    for (auto key : kSecretKeys)
        last.emplace(data::AsciiLowered(key), std::nullopt);
    for (const auto &entry : entries) {
        fuzz::Require(!entry.key.empty(), "Parse returned an entry without a key");
        rebuilt += entry.key + "=" + connection_string::QuoteValue(entry.value) + ";";
        last[data::AsciiLowered(entry.key)] = entry.value;
    }
    fuzz::Require(SameEntries(ParseMade(rebuilt, "Parse refuses entries quoted again"), entries),
                  "entries quoted again do not parse back to themselves");

    // The keys TADOConnection takes out, and one key of the text picked by its length: every key over many
    // runs, and each run stays linear in the length.
    std::vector<std::string> keys(std::begin(kSecretKeys), std::end(kSecretKeys));
    if (!entries.empty())
        keys.push_back(entries[text.size() % entries.size()].key);
    for (const auto &key : keys) {
        fuzz::Require(connection_string::Find(entries, key) == last[data::AsciiLowered(key)],
                      "Find does not give the last entry");
        fuzz::Require(SameEntries(ParseMade(connection_string::WithoutKey(text, key),
                                            "Parse refuses WithoutKey's text"),
                                  Without(entries, key)),
                      "WithoutKey changes the entries it keeps");
    }
}

std::string WithFolder(std::string_view text) {
    static constexpr std::string_view kPlaceholder = "|DataDirectory|";
    const std::string folder = fuzz::Folder().string();
    std::string out;
    std::size_t pos = 0;
    for (auto found = text.find(kPlaceholder); found != std::string_view::npos;
         found = text.find(kPlaceholder, pos)) {
        out.append(text.substr(pos, found - pos)).append(folder);
        pos = found + kPlaceholder.size();
    }
    out.append(text.substr(pos));
    return out;
}

// Once connected without "Persist Security Info=True", the text handed back shows no password.
void CheckShownText(const std::string &text, const TADOConnection &connection) {
    const auto persist = connection_string::Find(connection_string::Parse(text), "Persist Security Info");
    if (persist && data::EqualsIgnoringAsciiCase(*persist, "True"))
        return;
    const auto shown = ParseMade(connection.ConnectionString(), "Parse refuses the connected text");
    for (auto key : kSecretKeys)
        fuzz::Require(!connection_string::Find(shown, key), "the connected text still shows a password");
}

bool NamesAServer(std::string_view text) {
    try {
        const auto provider = connection_string::Find(connection_string::Parse(text), "Provider");
        return provider && data::EqualsIgnoringAsciiCase(*provider, "PostgreSQL");
    } catch (const EDatabaseError &) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    MakeDatabases();
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    CheckGrammar(text);
    // A server's connection would reach out to whatever host the input names: only the grammar is fuzzed.
    if (NamesAServer(text))
        return 0;
    const std::string connectionString = WithFolder(text);
    fuzz::DriveUserStore(connectionString, [&](const TADOConnection &connection) {
        CheckShownText(connectionString, connection);
    });
    return 0;
}
