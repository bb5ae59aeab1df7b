/*
 * Validates libpq connection settings before a connection is tried. CheckNumber bounds each
 * numeric keyword's value and splits port lists per host. ConnectTimeoutSeconds turns an already
 * checked connect_timeout into seconds. CheckSocketFolders refuses a Unix-socket folder that every
 * user may write to, unless peer checking or plain addresses leave folders unused.
 * CheckTlsFilesReadable reports an existing certificate, key or CRL file this process cannot read,
 * and each failure throws EDatabaseError.
 */
#include "data/postgres/setting_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "data/database_error.h"

namespace postgres {
namespace {

struct NumberRange {
    std::string_view key;
    long long least;
    long long most;
};

// Linux's own bounds for the keepalive settings; an hour for a connection attempt is already far more
// than a person waits at a login window.
// clang-format off
constexpr NumberRange kNumbers[] = {
    {"connect_timeout", 0, 3600},
    {"port", 1, 65535},
    {"keepalives", 0, 1},
    {"keepalives_idle", 0, 32767},
    {"keepalives_interval", 0, 32767},
    {"keepalives_count", 0, 127},
    {"tcp_user_timeout", 0, std::numeric_limits<int>::max()},
    {"sslcompression", 0, 1},
};
// clang-format on

// Debian's libpq looks for the server's socket here when no host is named.
constexpr std::string_view kDefaultSocketFolder = "/var/run/postgresql";

bool InRange(std::string_view text, const NumberRange &range) {
    long long value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    // The '-' test rejects "-0", which from_chars reads as 0. Trailing text such as "5x" fails the
    // end test, and "+5" fails the parse.
    return !text.empty() && text.front() != '-' && parsed.ec == std::errc() &&
           parsed.ptr == text.data() + text.size() && value >= range.least && value <= range.most;
}

const std::string *ValueOf(const std::vector<std::string> &keys, const std::vector<std::string> &values,
                           std::string_view key) {
    // Returns the first match, or null when the key is absent; an empty value still counts as
    // present.
    for (std::size_t index = 0; index < keys.size(); ++index)
        if (keys[index] == key)
            return &values[index];
    return nullptr;
}

} // namespace

void CheckNumber(std::string_view key, std::string_view value, const std::string &place) {
    for (const auto &range : kNumbers) {
        if (range.key != key)
            continue;
        if (value.empty())
            return; // libpq takes an empty value for none given
        // libpq takes a list of ports, one for each host; an empty one is the default.
        bool valid = true;
        std::size_t start = 0;
        // For port, "5432,,5433" splits into "5432", "" and "5433", and the empty piece is
        // allowed. Every other key is one piece, since end is the whole size and start then passes
        // it.
        do {
            const auto end = key == "port" ? std::min(value.find(',', start), value.size()) : value.size();
            const auto piece = value.substr(start, end - start);
            valid = valid && ((key == "port" && piece.empty()) || InRange(piece, range));
            start = end + 1;
        } while (start <= value.size());
        if (!valid)
            throw EDatabaseError("Cannot connect to the database server: " + place + " (" + std::string(key) +
                                 ") must be a whole number from " + std::to_string(range.least) + " to " +
                                 std::to_string(range.most) + (key == "port" ? " for each host" : ""));
    }
}

int ConnectTimeoutSeconds(std::string_view value) {
    int seconds = 0;
    std::from_chars(value.data(), value.data() + value.size(), seconds);
    // The value has passed CheckNumber, so parsing fills seconds. A 1 becomes 2 and any other
    // value stays as it is; for example "30" gives 30.
    return seconds == 1 ? 2 : seconds;
}

void CheckSocketFolders(const std::vector<std::string> &keys, const std::vector<std::string> &values) {
    const auto *hostaddr = ValueOf(keys, values, "hostaddr");
    if (hostaddr && !hostaddr->empty())
        return; // addresses: no socket folder is used
    const auto *requirePeer = ValueOf(keys, values, "requirepeer");
    const char *requirePeerVariable = std::getenv("PGREQUIREPEER");
    // A requirepeer key, even an empty one, takes precedence over PGREQUIREPEER, so an empty
    // requirepeer= keeps the folder check running although the variable is set.
    if ((requirePeer && !requirePeer->empty()) ||
        (!requirePeer && requirePeerVariable && *requirePeerVariable))
        return; // libpq checks who serves the socket
    const auto *host = ValueOf(keys, values, "host");
    const char *hostVariable = std::getenv("PGHOST");
    const std::string hosts = host && !host->empty()          ? *host
                              : hostVariable && *hostVariable ? hostVariable
                                                              : std::string(kDefaultSocketFolder);
    std::size_t start = 0;
    while (start <= hosts.size()) {
        const auto end = std::min(hosts.find(',', start), hosts.size());
        const std::string folder = hosts.substr(start, end - start);
        struct stat status {};
        // Only entries starting with '/' are folders; host names, and folders that stat cannot
        // see, are skipped. With hosts "db1,/tmp", only /tmp is examined.
        if (folder.starts_with('/') && ::stat(folder.c_str(), &status) == 0 && (status.st_mode & S_IWOTH))
            throw EDatabaseError("Cannot connect to the database server: every user may write to the socket "
                                 "folder \"" +
                                 folder +
                                 "\", so anyone could serve there; name the server's user with requirepeer=");
        start = end + 1;
    }
}

void CheckTlsFilesReadable(const std::vector<std::string> &keys, const std::vector<std::string> &values) {
    const auto *mode = ValueOf(keys, values, "sslmode");
    // With TLS switched off, these files are never opened, so they are not checked.
    if (mode && *mode == "disable")
        return;
    for (const std::string_view key : {"sslcert", "sslkey", "sslrootcert", "sslcrl"}) {
        const auto *path = ValueOf(keys, values, key);
        struct stat status {};
        // A file that is not there is libpq's to judge: a missing certificate is no certificate.
        if (!path || path->empty() || ::stat(path->c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        // AT_EACCESS tests with the effective user and group, which is what opening the file will
        // use; errno gives the reason shown.
        if (::faccessat(AT_FDCWD, path->c_str(), R_OK, AT_EACCESS) != 0)
            throw EDatabaseError(
                "Cannot connect to the database server: the file \"" + *path + "\" (" + std::string(key) +
                ") cannot be read: " + std::error_code(errno, std::system_category()).message());
    }
}

} // namespace postgres
