#include "data/reader/server_policy.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "process/executable_path.h"

namespace reader_sandbox {
namespace {

std::optional<std::string> Variable(const char *name) {
    const char *value = std::getenv(name);
    return value && *value ? std::optional<std::string>(value) : std::nullopt;
}

// A key's value, else its environment variable's, as libpq takes it; none when both are empty.
std::optional<std::string> Setting(const std::vector<connection_string::Entry> &entries, const char *key,
                                   const char *variable) {
    if (auto value = connection_string::Find(entries, key); value && !value->empty())
        return value;
    return Variable(variable);
}

// Where libpq may take the home folder from: HOME (later versions), else the password database.
std::vector<std::string> HomeFolders() {
    std::vector<std::string> folders;
    if (auto home = Variable("HOME"))
        folders.push_back(*home);
    if (const passwd *entry = ::getpwuid(::geteuid()); entry && entry->pw_dir && *entry->pw_dir)
        folders.emplace_back(entry->pw_dir);
    return folders;
}

void AddPorts(const std::vector<connection_string::Entry> &entries, Policy &policy) {
    const std::string ports = Setting(entries, "port", "PGPORT").value_or("5432");
    // libpq takes a port per host, separated by commas; an empty one is the default.
    std::size_t start = 0;
    for (;;) {
        const auto comma = ports.find(',', start);
        const auto piece =
            ports.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const long port = piece.empty() ? 5432 : std::strtol(piece.c_str(), nullptr, 10);
        if (port > 0 && port < 65536)
            policy.ports.push_back(std::uint16_t(port));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
}

} // namespace

// Found with strace on Debian 12 (libpq 15, OpenSSL 3, glibc 2.36), over a socket and over TCP with
// sslmode=verify-full: libpq reads /etc/passwd (the home folder, the default user, requirepeer's user),
// ~/.pgpass, the TLS files or ~/.postgresql/{root.crt,root.crl,postgresql.crt,postgresql.key}; glibc
// /etc/nsswitch.conf, /etc/host.conf, /etc/resolv.conf, /etc/hosts (and /etc/services, /etc/gai.conf
// when a lookup needs them); OpenSSL /usr/lib/ssl/openssl.cnf, a link into /etc/ssl, and /etc/localtime;
// GSSAPI /etc/gss/mech.d and /etc/krb5.conf. A Unix socket is reached by its path, which Landlock does
// not govern: its folder is not made readable (the test server's holds the server's data).
Policy ServerPolicy(const std::vector<connection_string::Entry> &entries) {
    Policy policy;
    policy.network = true;
    AddPorts(entries, policy);
    auto &readable = policy.readable;
    try {
        readable.push_back(process::ExecutablePath().parent_path().string()); // the PostgreSQL module
    } catch (const std::exception &) {
    }
    for (const char *system : {"/usr/lib", "/lib", "/etc/ld.so.cache", "/dev/urandom", "/etc/passwd",
                               "/etc/nsswitch.conf", "/etc/host.conf", "/etc/resolv.conf", "/etc/hosts",
                               "/etc/services", "/etc/gai.conf", "/etc/localtime",
                               // Not /etc/ssl as a whole: /etc/ssl/private holds the machine's own keys.
                               "/etc/ssl/openssl.cnf", "/etc/ssl/certs", "/etc/gss", "/etc/krb5.conf"})
        readable.emplace_back(system);
    const auto homes = HomeFolders();
    const auto underHomes = [&](const std::string &name) {
        for (const auto &home : homes)
            readable.push_back(home + "/" + name);
    };
    struct File {
        const char *key;
        const char *variable;
        const char *fallback; // under the home folder
    };
    for (const File &file :
         {File{"sslrootcert", "PGSSLROOTCERT", ".postgresql/root.crt"},
          File{"sslcert", "PGSSLCERT", ".postgresql/postgresql.crt"},
          File{"sslkey", "PGSSLKEY", ".postgresql/postgresql.key"},
          File{"sslcrl", "PGSSLCRL", ".postgresql/root.crl"}, File{"sslcrldir", "PGSSLCRLDIR", nullptr},
          File{"passfile", "PGPASSFILE", ".pgpass"}}) {
        if (auto named = Setting(entries, file.key, file.variable))
            readable.push_back(*named);
        else if (file.fallback)
            underHomes(file.fallback);
    }
    if (Setting(entries, "service", "PGSERVICE")) {
        if (auto serviceFile = Variable("PGSERVICEFILE"))
            readable.push_back(*serviceFile);
        else
            underHomes(".pg_service.conf");
        readable.push_back(Variable("PGSYSCONFDIR").value_or("/etc/postgresql-common") + "/pg_service.conf");
    }
#if defined(__SANITIZE_ADDRESS__)
    readable.emplace_back("/proc/self"); // the sanitizers read their maps there
#endif
    return policy;
}

bool MayUseSocketFolder(const std::vector<connection_string::Entry> &entries) {
    if (Setting(entries, "hostaddr", "PGHOSTADDR"))
        return false;
    const auto hosts = Setting(entries, "host", "PGHOST");
    return !hosts || hosts->find('/') != std::string::npos || hosts->find('@') != std::string::npos;
}

} // namespace reader_sandbox
