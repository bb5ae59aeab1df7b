// Open + name list, the check and peak memory over SQLite-format user databases, plain and encrypted in
// each SQLCipher-format generation, beside Debian's sqlcipher command (generation 3 and plain) printing the
// same list. Usage: user_store_bench [DATA-FOLDER]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/support/bench_support.h"
#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "tools/user_database_writer.h"
#include "user_store/user_database.h"
#include "user_store/user_store.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Median;

const std::string kKey = "bench";

// 0: plain; otherwise the SQLCipher-format generation.
using Format = int;
const char *FormatName(Format format) {
    static const char *const kNames[] = {"plain", "gen 1", "gen 2", "gen 3", "gen 4"};
    return kNames[format];
}

fs::path Database(const fs::path &folder, std::size_t users, Format format, bool indexed) {
    const bool encrypted = format != 0;
    const auto path = folder / ("users-" + std::to_string(users) + "-" + std::to_string(format) +
                                (indexed ? "-idx" : "-noidx") + ".db");
    if (!fs::exists(path)) {
        std::vector<UserRow> rows;
        rows.reserve(users);
        // Written in a scattered order, so that the list really has to be sorted.
        for (std::size_t i = 0; i < users; ++i) {
            const auto n = (i * 7919) % users;
            char name[32], password[32];
            std::snprintf(name, sizeof name, "user%07zu", n);
            std::snprintf(password, sizeof password, "pw%07zu", n);
            rows.push_back({name, password});
        }
        WriteUserDatabase(path, rows, encrypted ? kKey : "", {.nameIndex = indexed}, encrypted ? format : 4);
    }
    return path;
}

std::string ConnectionStringFor(const fs::path &path, bool encrypted) {
    return user_store::UserDatabaseFileConnectionString(encrypted ? kKey : "", path.string());
}

// Connection open, name list opened and walked, as the window's creation does.
double OpenAndList(const fs::path &path, bool encrypted, std::size_t &names) {
    const auto start = Clock::now();
    TADOConnection connection;
    TADOQuery query;
    user_store::UserStore store(connection, query);
    store.Open(ConnectionStringFor(path, encrypted));
    names = 0;
    store.WalkNames([&](std::string_view) { ++names; });
    return bench::MillisecondsSince(start);
}

double SqlcipherCommandMs(const fs::path &path, bool encrypted) {
    std::vector<std::string> command{"sqlcipher"};
    if (encrypted)
        command.insert(command.end(), {"-cmd", "PRAGMA key='" + kKey + "'"});
    command.insert(command.end(), {path.string(), "select name from userinfo order by name"});
    const auto start = Clock::now();
    if (bench::Reap(bench::Spawn(command, {.searchPath = true, .discardOutput = true})) != 0)
        return -1;
    return bench::MillisecondsSince(start);
}

// Peak resident memory of `work` run in a child of its own, with any command it runs, in MiB.
template <typename Work> double PeakMiB(Work work) {
    int channel[2];
    if (pipe(channel) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        work();
        rusage self{}, children{};
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_CHILDREN, &children);
        const long peak = std::max(self.ru_maxrss, children.ru_maxrss);
        (void)!write(channel[1], &peak, sizeof peak);
        _exit(0);
    }
    long peak = -1024;
    (void)!read(channel[0], &peak, sizeof peak);
    waitpid(child, nullptr, 0);
    close(channel[0]);
    close(channel[1]);
    return double(peak) / 1024.0;
}

struct Spread {
    double median;
    double best;
};

// Median and best of single checks; the best shows the cost without the machine's noise.
Spread CheckUs(const fs::path &path, bool encrypted, std::size_t users, int rounds) {
    TADOConnection connection;
    TADOQuery query;
    user_store::UserStore store(connection, query);
    store.Open(ConnectionStringFor(path, encrypted));
    std::vector<double> times;
    char name[32], password[32];
    for (int i = 0; i < rounds; ++i) {
        const auto n = (std::size_t(i) * 104729) % users;
        std::snprintf(name, sizeof name, "user%07zu", n);
        std::snprintf(password, sizeof password, "pw%07zu", n);
        const auto start = Clock::now();
        const auto outcome = store.Check(name, password);
        times.push_back(bench::MillisecondsSince(start) * 1000);
        if (outcome != user_store::CheckOutcome::Matched)
            std::fprintf(stderr, "unexpected: not matched\n");
    }
    return {Median(times), *std::min_element(times.begin(), times.end())};
}

} // namespace

int main(int argc, char **argv) {
    const fs::path folder = argc > 1 ? argv[1] : fs::temp_directory_path() / "userlogin-bench";
    fs::create_directories(folder);
    const bool haveCli = std::system("command -v sqlcipher > /dev/null 2>&1") == 0;

    std::printf("open + name list (median of 5 runs; sqlcipher = Debian's command printing the same list,\n"
                "which reads plain files and generation 3 only; ratio = ours / sqlcipher)\n");
    std::printf("%10s %8s %12s %14s %7s %8s\n", "users", "format", "ours (ms)", "sqlcipher (ms)", "ratio",
                "names");
    for (std::size_t users : {std::size_t(1000), std::size_t(100000), std::size_t(1000000)}) {
        for (Format format : {0, 1, 2, 3, 4}) {
            const bool encrypted = format != 0;
            const bool comparable = haveCli && (format == 0 || format == 3);
            const auto path = Database(folder, users, format, true);
            std::vector<double> ours, cli;
            std::size_t names = 0;
            for (int run = 0; run < 5; ++run) {
                ours.push_back(OpenAndList(path, encrypted, names));
                if (comparable)
                    cli.push_back(SqlcipherCommandMs(path, encrypted));
            }
            if (comparable)
                std::printf("%10zu %8s %12.1f %14.1f %7.2f %8zu\n", users, FormatName(format), Median(ours),
                            Median(cli), Median(ours) / Median(cli), names);
            else
                std::printf("%10zu %8s %12.1f %14s %7s %8zu\n", users, FormatName(format), Median(ours), "-",
                            "-", names);
        }
    }

    std::printf("\npeak resident memory, open + name list of 10^6 users (one process each)\n");
    std::printf("%8s %10s %16s\n", "format", "ours (MiB)", "sqlcipher (MiB)");
    for (Format format : {0, 3, 4}) {
        const bool encrypted = format != 0;
        const auto path = Database(folder, 1000000, format, true);
        const double ours = PeakMiB([&] {
            std::size_t names = 0;
            OpenAndList(path, encrypted, names);
        });
        const bool comparable = haveCli && format != 4;
        const double cli = comparable ? PeakMiB([&] { SqlcipherCommandMs(path, encrypted); }) : -1;
        std::printf("%8s %10.1f %16.1f\n", FormatName(format), ours, cli);
    }

    std::printf("\none check at 10^6 users\n");
    std::printf("%8s %10s %14s %12s\n", "format", "name index", "median (us)", "best (us)");
    for (Format format : {0, 4})
        for (bool indexed : {true, false}) {
            const bool encrypted = format != 0;
            const auto path = Database(folder, 1000000, format, indexed);
            const auto spread = CheckUs(path, encrypted, 1000000, indexed ? 2001 : 21);
            std::printf("%8s %10s %14.1f %12.1f\n", FormatName(format), indexed ? "yes" : "no", spread.median,
                        spread.best);
        }
    return 0;
}
