/*
 * Reads the first line of a connection file, checks that it parses as a connection string naming
 * the PostgreSQL provider, and returns it as a secret, with the password setting added when the
 * line names none. Both entry points share one reader: the deployed file may be a link and is not
 * checked for its mode, while a named file must be no link and is refused when others may write
 * it, or read it while it holds a password. Copies of the content made along the way are wiped.
 */
#include "user_store/connection_file.h"

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "data/ado/connection_string.h"
#include "data/ascii_text.h"
#include "data/database_error.h"
#include "data/files/regular_file.h"

namespace user_store {
namespace {

constexpr std::string_view kProvider = "PostgreSQL";

// The parsed entries hold copies of the password.
struct WipedEntries {
    std::vector<connection_string::Entry> entries;
    // The parsed values sit in plain strings; this wipes them on every way out, the throws below
    // included.
    ~WipedEntries() {
        for (auto &entry : entries)
            data::Wipe(entry.value.data(), entry.value.size());
    }
};

data::Secret ReadConnectionFile(const std::filesystem::path &path,
                                const std::function<data::Secret()> &passwordSetting, bool ownerOnly) {
    const std::string named = "The connection file \"" + path.string() + "\"";
    // Only a regular file: a pipe would block, a device never end.
    using data::files::RegularFile;
    RegularFile file(path.string(), "the connection file",
                     ownerOnly ? RegularFile::Link::Refuse : RegularFile::Link::Follow);
    // Whoever may write it chooses the server that says who logs in.
    if (ownerOnly && (file.Permissions() & S_IWOTH) != 0)
        file.Fail("others may write it (chmod o-w)");
    // The size is checked before any read, so an oversized file is never read into memory.
    if (file.Size() > kMaxConnectionFileBytes)
        throw EDatabaseError(named + " is too large (" + std::to_string(kMaxConnectionFileBytes / 1024) +
                             " KiB at most)");
    auto bytes = file.ReadStart(std::size_t(file.Size()));
    // Wipes the raw file bytes on every way out, since they may hold a password.
    struct Wiped {
        std::vector<std::uint8_t> &bytes;
        ~Wiped() { data::Wipe(bytes.data(), bytes.size()); }
    } wiped{bytes};
    std::string_view line(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    // With no newline, find gives npos and substr keeps the whole text as the line.
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos)
        throw EDatabaseError(named + " holds a NUL character in its first line");

    WipedEntries parsed;
    try {
        parsed.entries = connection_string::Parse(line);
    } catch (const EDatabaseError &) {
        // The grammar's message names a key, which may be a piece of a password.
        throw EDatabaseError(named + " is no valid connection string: a quoted value is not closed, or "
                                     "text follows its closing quote");
    }
    const auto provider = connection_string::Find(parsed.entries, "Provider");
    if (!provider || !data::EqualsIgnoringAsciiCase(*provider, kProvider))
        throw EDatabaseError(named + " must name Provider=" + std::string(kProvider) +
                             ", the only provider it can choose");
    bool hasPassword = false;
    for (const auto &entry : parsed.entries)
        hasPassword = hasPassword || data::EqualsIgnoringAsciiCase(entry.key, "password");
    // This check waits until after parsing, since whether others may read the file depends on the
    // line naming a password.
    if (hasPassword && ownerOnly && (file.Permissions() & S_IROTH) != 0)
        file.Fail("it names a password and others may read it (chmod o-r)");
    if (hasPassword)
        return data::Secret(line);

    const data::Secret setting = passwordSetting();
    if (setting.Empty())
        return data::Secret(line);
    std::string text(line);
    // A separator is added only when needed: "Host=db" becomes "Host=db;password=...", "Host=db;"
    // gets none, and an empty line gets no leading ";".
    if (!text.empty() && text.back() != ';')
        text += ';';
    std::string quoted = connection_string::QuoteValue(setting.View());
    text += "password=" + quoted;
    data::Secret joined(text);
    // The quoted and joined temporaries are wiped once the secret has been made from them.
    data::Wipe(quoted.data(), quoted.size());
    data::Wipe(text.data(), text.size());
    return joined;
}

} // namespace

std::optional<data::Secret> DeployedConnectionString(const std::filesystem::path &folder,
                                                     const std::function<data::Secret()> &passwordSetting) {
    const auto path = folder / kConnectionFileName;
    // symlink_status looks at the link itself, so a dangling link counts as present and fails at
    // the open.
    std::error_code unseen;
    // Any other failure to look is left to the open, which names it.
    if (std::filesystem::symlink_status(path, unseen).type() == std::filesystem::file_type::not_found)
        return std::nullopt;
    // A link is taken: the deployment may keep the file elsewhere.
    return ReadConnectionFile(path, passwordSetting, false);
}

data::Secret NamedConnectionString(const std::filesystem::path &path,
                                   const std::function<data::Secret()> &passwordSetting) {
    return ReadConnectionFile(path, passwordSetting, true);
}

} // namespace user_store
