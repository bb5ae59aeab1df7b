// Open + name list, the check and peak memory over SQLite-format user databases, plain and encrypted in
// each SQLCipher-format generation: the list beside Debian's sqlite3 command (plain files) and sqlcipher
// command (generation 3) printing it, each command and each of our runs measured for memory in a fresh
// process of its own; the check beside a lookup of the same row prepared once on a bare connection to the
// same file (for encrypted files, through the same decryption). Usage: user_store_bench [DATA-FOLDER]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

#include "bench/support/bench_support.h"
#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "data/secret.h"
#include "data/sqlite/encrypted_file.h"
#include "data/sqlite/readonly_vfs.h"
#include "data/sqlite/sqlite_handle.h"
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

// Debian's command printing the same list: sqlite3 for a plain file, sqlcipher (generation 3) otherwise.
std::vector<std::string> CommandFor(const fs::path &path, bool encrypted) {
    std::vector<std::string> command{encrypted ? "sqlcipher" : "sqlite3"};
    if (encrypted)
        command.insert(command.end(), {"-cmd", "PRAGMA key='" + kKey + "'"});
    command.insert(command.end(), {path.string(), "select name from userinfo order by name"});
    return command;
}

// Process start to exit, output discarded; -1 when it failed. `peakMiB` gets its own peak memory.
double CommandMs(bench::FreshSpawner &spawner, const std::vector<std::string> &command, bool searchPath,
                 double &peakMiB) {
    const auto outcome = spawner.Run(command, searchPath, true);
    peakMiB = outcome.peakMiB;
    return outcome.exitCode == 0 ? outcome.ms : -1;
}

std::string SelfPath() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, std::size_t(length)) : std::string();
}

struct Spread {
    double median;
    double best;
};

// Median and best of `rounds` single lookups, each of a user spread over the file, in microseconds; the
// best shows the cost without the machine's noise.
template <typename Lookup> Spread TimeLookups(std::size_t users, int rounds, Lookup lookup) {
    std::vector<double> times;
    char name[32], password[32];
    for (int i = 0; i < rounds; ++i) {
        const auto n = (std::size_t(i) * 104729) % users;
        std::snprintf(name, sizeof name, "user%07zu", n);
        std::snprintf(password, sizeof password, "pw%07zu", n);
        const auto start = Clock::now();
        lookup(name, password);
        times.push_back(bench::MillisecondsSince(start) * 1000);
    }
    return {Median(times), *std::min_element(times.begin(), times.end())};
}

Spread CheckUs(const fs::path &path, bool encrypted, std::size_t users, int rounds) {
    TADOConnection connection;
    TADOQuery query;
    user_store::UserStore store(connection, query);
    store.Open(ConnectionStringFor(path, encrypted));
    return TimeLookups(users, rounds, [&](const char *name, const char *password) {
        if (store.Check(name, password) != user_store::CheckOutcome::Matched)
            std::fprintf(stderr, "unexpected: not matched\n");
    });
}

// The floor of a check: the same row looked up by a statement prepared once on a bare read-only
// connection, bound, stepped to the end and reset at each lookup.
Spread PreparedLookupUs(const fs::path &path, bool encrypted, std::size_t users, int rounds) {
    std::unique_ptr<sqlite::EncryptedFile> file;
    if (encrypted)
        file = sqlite::OpenEncryptedFile(path.string(), data::Secret(kKey), sqlite::ReadOnlyVfsName());
    sqlite::Database db =
        sqlite::Database::Open(sqlite::FileUri(path.string(), ""), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                               file ? file->VfsName() : nullptr);
    sqlite::Statement statement(db, "select * from userinfo where name = ?1 and password = ?2");
    return TimeLookups(users, rounds, [&](const char *name, const char *password) {
        statement.BindText(1, name);
        statement.BindText(2, password);
        int rows = 0;
        while (statement.Step())
            ++rows;
        statement.Reset();
        if (rows != 1)
            std::fprintf(stderr, "unexpected: %d rows\n", rows);
    });
}

} // namespace

int main(int argc, char **argv) {
    // The child that measures our memory: a fresh process that holds nothing but its own run.
    if (argc == 4 && std::string(argv[1]) == "--list") {
        std::size_t names = 0;
        OpenAndList(argv[2], std::string(argv[3]) == "1", names);
        return names == 0 ? 1 : 0;
    }
    // Checks alone, for a profiler: --checks FILE ENCRYPTED
    if (argc == 4 && std::string(argv[1]) == "--checks") {
        const auto spread = CheckUs(argv[2], std::string(argv[3]) == "1", 1000000, 20001);
        std::printf("median %.1f us, best %.1f us\n", spread.median, spread.best);
        return 0;
    }
    // Before the files are made and the lists read here, while this process is small.
    bench::FreshSpawner spawner;
    const fs::path folder = argc > 1 ? argv[1] : fs::temp_directory_path() / "userlogin-bench";
    fs::create_directories(folder);
    const bool haveSqlite3 = std::system("command -v sqlite3 > /dev/null 2>&1") == 0;
    const bool haveSqlcipher = std::system("command -v sqlcipher > /dev/null 2>&1") == 0;

    std::printf(
        "open + name list (median of 5 runs; command = Debian's sqlite3 (plain) or sqlcipher (gen 3)\n"
        "printing the same list, process start to exit; ratio = ours / command)\n");
    std::printf("%10s %8s %12s %10s %13s %7s %8s\n", "users", "format", "ours (ms)", "command",
                "command (ms)", "ratio", "names");
    for (std::size_t users : {std::size_t(1000), std::size_t(100000), std::size_t(1000000)}) {
        for (Format format : {0, 1, 2, 3, 4}) {
            const bool encrypted = format != 0;
            const bool comparable = format == 0 ? haveSqlite3 : format == 3 && haveSqlcipher;
            const auto path = Database(folder, users, format, true);
            std::vector<double> ours, cli;
            std::size_t names = 0;
            for (int run = 0; run < 5; ++run) {
                ours.push_back(OpenAndList(path, encrypted, names));
                double peak = 0;
                if (comparable)
                    cli.push_back(CommandMs(spawner, CommandFor(path, encrypted), true, peak));
            }
            if (comparable)
                std::printf("%10zu %8s %12.1f %10s %13.1f %7.2f %8zu\n", users, FormatName(format),
                            Median(ours), encrypted ? "sqlcipher" : "sqlite3", Median(cli),
                            Median(ours) / Median(cli), names);
            else
                std::printf("%10zu %8s %12.1f %10s %13s %7s %8zu\n", users, FormatName(format), Median(ours),
                            "-", "-", "-", names);
        }
    }

    std::printf("\npeak resident memory, open + name list of 10^6 users (each a fresh process started by a "
                "helper\nforked at the start, so without this one's memory; median of 3)\n");
    std::printf("%8s %10s %10s %14s %7s\n", "format", "ours (MiB)", "command", "command (MiB)", "ratio");
    const std::string self = SelfPath();
    for (Format format : {0, 3, 4}) {
        const bool encrypted = format != 0;
        const auto path = Database(folder, 1000000, format, true);
        const bool comparable = format == 0 ? haveSqlite3 : format == 3 && haveSqlcipher;
        std::vector<double> ours, cli;
        for (int run = 0; run < 3; ++run) {
            double peak = -1;
            CommandMs(spawner, {self, "--list", path.string(), encrypted ? "1" : "0"}, false, peak);
            ours.push_back(peak);
            if (comparable) {
                CommandMs(spawner, CommandFor(path, encrypted), true, peak);
                cli.push_back(peak);
            }
        }
        if (comparable)
            std::printf("%8s %10.1f %10s %14.1f %7.2f\n", FormatName(format), Median(ours),
                        encrypted ? "sqlcipher" : "sqlite3", Median(cli), Median(ours) / Median(cli));
        else
            std::printf("%8s %10.1f %10s %14s %7s\n", FormatName(format), Median(ours), "-", "-", "-");
    }

    std::printf(
        "\none check at 10^6 users, beside a lookup of the same row prepared once (goal: ratio <= 2)\n");
    std::printf("%8s %10s %14s %12s %18s %12s %7s\n", "format", "name index", "median (us)", "best (us)",
                "prepared med (us)", "best (us)", "ratio");
    for (Format format : {0, 4})
        for (bool indexed : {true, false}) {
            const bool encrypted = format != 0;
            const auto path = Database(folder, 1000000, format, indexed);
            const int rounds = indexed ? 2001 : 21;
            const auto spread = CheckUs(path, encrypted, 1000000, rounds);
            const auto floor = PreparedLookupUs(path, encrypted, 1000000, rounds);
            std::printf("%8s %10s %14.1f %12.1f %18.1f %12.1f %7.2f\n", FormatName(format),
                        indexed ? "yes" : "no", spread.median, spread.best, floor.median, floor.best,
                        spread.median / floor.median);
        }
    return 0;
}
