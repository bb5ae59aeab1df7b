// pam_userlogin.so at 10^6 users: authentications per second through the module, driven by the tests'
// own PAM application, over a plain, a generation-4 encrypted and a yescrypt-hashed file and the tests'
// PostgreSQL server; beside them the floor of each: the reader's start alone (an unknown file format),
// and for the hashed file crypt(3) verifying the same hash alone, and Linux-PAM's pam_unix over a
// /etc/shadow and /etc/passwd of the bench's own with the same hash (10^6 users, and one), bound over the
// system's in a private mount namespace (root only: nothing under /etc is written, no other process sees
// them). Then the peak memory of one call, the host's and the reader's. Usage: pam_bench [DATA-FOLDER]
#include <crypt.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support/bench_support.h"
#include "bench/support/users_file.h"
#include "data/files/atomic_file.h"
#include "pam_application.h"
#include "postgres_server.h"
#include "user_store/password_hash.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;

constexpr std::size_t kUsers = 1'000'000;
constexpr double kSeconds = 3.0;
const std::string kModule = PAM_MODULE;

void WriteText(const std::string &path, const std::string &text) {
    data::files::WriteFileAtomically(path, std::vector<std::uint8_t>(text.begin(), text.end()), 0600);
}

struct Rate {
    double perSecond;
    double medianMs;
};

// Calls of `call` for kSeconds (at least 3), each expected to give `expected`.
template <typename Call> Rate Measure(Call call, int expected) {
    std::vector<double> ms;
    const auto start = Clock::now();
    while (ms.size() < 3 || bench::MillisecondsSince(start) < kSeconds * 1000) {
        const auto one = Clock::now();
        const int code = call();
        ms.push_back(bench::MillisecondsSince(one));
        if (code != expected) {
            std::printf("  unexpected PAM code %d\n", code);
            return {-1, -1};
        }
    }
    return {double(ms.size()) / (bench::MillisecondsSince(start) / 1000), bench::Median(ms)};
}

void Print(const char *what, const Rate &rate) {
    std::printf("  %-46s %8.1f /s   median %8.2f ms\n", what, rate.perSecond, rate.medianMs);
}

// /etc/passwd and /etc/shadow of `users` users "user0000000" ... with `hash` for every one, in `folder`.
void MakeShadow(const fs::path &folder, std::size_t users, const std::string &hash) {
    std::ofstream passwd(folder / "passwd"), shadow(folder / "shadow");
    passwd << "root:x:0:0:root:/root:/bin/bash\n";
    shadow << "root:*:19000:0:99999:7:::\n";
    char name[32];
    for (std::size_t i = 0; i < users; ++i) {
        // The bench's own user is the middle one, as in the databases.
        std::snprintf(name, sizeof name, "user%07zu", users == 1 ? kUsers / 2 : i);
        passwd << name << ":x:" << 10000 + i << ":" << 10000 + i << "::/nonexistent:/usr/sbin/nologin\n";
        shadow << name << ":" << hash << ":19000:0:99999:7:::\n";
    }
}

// pam_unix authenticating user0500000 over the files of `folder` bound over the system's, in a child of
// its own mount namespace; prints its line, or why it cannot run.
void MeasurePamUnix(const std::string &config, const fs::path &folder, const std::string &what) {
    if (::geteuid() != 0) {
        std::printf("  %-46s skipped: binding a shadow file over /etc/shadow needs root\n", what.c_str());
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::printf("  %-46s skipped: no private mount namespace (%s)\n", what.c_str(),
                        std::strerror(errno));
            _exit(0);
        }
        for (const char *file : {"passwd", "shadow"}) {
            const std::string from = (folder / file).string(), to = std::string("/etc/") + file;
            if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                std::printf("  %-46s skipped: cannot bind over %s (%s)\n", what.c_str(), to.c_str(),
                            std::strerror(errno));
                _exit(0);
            }
        }
        const PamCall call{config, "unix", "user0500000", "pw0500000", std::nullopt};
        Print(what.c_str(), Measure([&] { return RunPam(call, PamOperation::Authenticate); }, PAM_SUCCESS));
        _exit(0);
    }
    ::waitpid(child, nullptr, 0);
}

// One authentication by the tests' PAM client, a fresh process: the peak resident memory of that host and
// of the reader it started (the reader's figure is at least the host's at its start, which the kernel
// counts for a child made with vfork semantics: an upper bound).
void PeakOfOneCall(const std::string &config, const std::string &service) {
    int out[2];
    if (::pipe(out) != 0)
        return;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        const int input = ::open("/dev/null", O_RDONLY);
        ::dup2(input, 0);
        ::execl(PAM_CLIENT, PAM_CLIENT, "--peak", config.c_str(), service.c_str(), "user0500000", "account",
                nullptr);
        _exit(127);
    }
    ::close(out[1]);
    std::string printed;
    char buffer[512];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, std::size_t(got));
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    std::printf("  %-10s %s", service.c_str(), printed.c_str());
}

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const fs::path data = argc > 1 ? fs::path(argv[1]) / "pam" : fs::temp_directory_path() / "pam-bench";
    fs::create_directories(data);
    const fs::path config = data / "pam.d";
    fs::create_directories(config);
    const std::string plain = (data / "plain.db").string(), encrypted = (data / "encrypted.db").string(),
                      hashed = (data / "hashed.db").string(), keyFile = (data / "db-password").string();
    std::printf("pam_userlogin.so, %zu users, index on name; each call starts and ends its reader\n", kUsers);
    bench::MakeUsersFile(plain, kUsers, "", false, "");
    bench::MakeUsersFile(encrypted, kUsers, "bench-key", false, "");
    bench::MakeUsersFile(hashed, kUsers, "", true, "pw0500000");
    WriteText(keyFile, "bench-key");
    const std::string notADatabase = (data / "no-database").string();
    data::files::WriteFileAtomically(notADatabase, std::vector<std::uint8_t>(4096, 0), 0600);

    TestPostgresServer server;
    server.Execute("create table userinfo(name text, password text); insert into userinfo select 'user' || "
                   "lpad(i::text, 7, '0'), 'pw' || lpad(i::text, 7, '0') from generate_series(0, " +
                   std::to_string(kUsers - 1) + ") i; create index on userinfo(name)");
    server.Execute("vacuum analyze userinfo");
    const std::string connection = (data / "pam.connection").string();
    WriteText(connection, server.TcpConnectionString("admin") + "\n");

    struct Store {
        std::string what;
        std::string service;
        std::string arguments;
    };
    const Store stores[] = {
        {"plain file", "plain", "database=" + plain},
        {"encrypted file, generation 4 (PBKDF2 256,000)", "encrypted",
         "database=" + encrypted + " database_password_file=" + keyFile},
        {"hashed file, yescrypt cost " + std::to_string(user_store::kYescryptCost), "hashed",
         "database=" + hashed},
        {"PostgreSQL 15 over TCP on loopback", "postgres", "connection=" + connection},
        {"floor: the reader's start (no database)", "floor", "database=" + notADatabase},
    };
    for (const Store &store : stores)
        WriteService(config.string(), store.service, kModule, store.arguments);

    std::printf("authentications per second, one after another (right password of user0500000):\n");
    for (const Store &store : stores) {
        const PamCall call{config.string(), store.service, "user0500000", "pw0500000", std::nullopt};
        const int expected = store.service == "floor" ? PAM_AUTHINFO_UNAVAIL : PAM_SUCCESS;
        Print(store.what.c_str(),
              Measure([&] { return RunPam(call, PamOperation::Authenticate); }, expected));
    }
    // What pam_unix does per call for a yescrypt entry of /etc/shadow: one crypt(3) of the stored setting,
    // after its lookups of the name in /etc/passwd and /etc/shadow.
    {
        const std::string hash = user_store::HashPassword("pw0500000");
        // Linux-PAM's own module by name, from its module folder.
        std::ofstream(config / "unix") << "auth required pam_unix.so\n";
        for (const std::size_t users : {kUsers, std::size_t(1)}) {
            const fs::path folder = data / ("shadow-" + std::to_string(users));
            fs::create_directories(folder);
            MakeShadow(folder, users, hash);
            MeasurePamUnix(config.string(), folder,
                           users == 1 ? "beside: pam_unix, /etc/shadow of 1 user"
                                      : "beside: pam_unix, /etc/shadow of 10^6 users");
            fs::remove_all(folder);
        }
        Print("beside: crypt(3) verifying the same hash alone",
              Measure(
                  [&] {
                      crypt_data area{};
                      const char *out = crypt_rn("pw0500000", hash.c_str(), &area, sizeof area);
                      return out && hash == out ? PAM_SUCCESS : PAM_AUTH_ERR;
                  },
                  PAM_SUCCESS));
    }
    std::printf("peak resident memory of one account call in a fresh process (the reader is its child):\n");
    for (const Store &store : stores)
        PeakOfOneCall(config.string(), store.service);
    return 0;
}
