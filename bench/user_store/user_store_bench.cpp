// Open + name list and the check over SQLite-format user databases, plain and encrypted, beside Debian's
// sqlcipher command printing the same list. Usage: user_store_bench [DATA-FOLDER]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "tools/user_database_writer.h"
#include "user_store/user_queries.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kKey = "bench";

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

fs::path Database(const fs::path &folder, std::size_t users, bool encrypted, bool indexed) {
    const auto path = folder / ("users-" + std::to_string(users) + (encrypted ? "-enc" : "-plain") +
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
        WriteUserDatabase(path, rows, encrypted ? kKey : "", {.nameIndex = indexed});
    }
    return path;
}

std::string ConnectionStringFor(const fs::path &path, bool encrypted) {
    return "Provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Database Password=" + (encrypted ? kKey : "") +
           ";Data Source=" + path.string() + ";Persist Security Info=False";
}

// Connection open, name list opened and walked, as the window's creation does.
double OpenAndList(const fs::path &path, bool encrypted, std::size_t &names) {
    const auto start = Clock::now();
    TADOConnection connection;
    TADOQuery query;
    connection.SetConnectionString(ConnectionStringFor(path, encrypted));
    connection.SetConnected(true);
    user_store::AttachQuery(query, connection);
    user_store::OpenNameList(query);
    names = 0;
    user_store::WalkNameList(query, [&](std::string_view) { ++names; });
    return MsSince(start);
}

double SqlcipherCommandMs(const fs::path &path, bool encrypted) {
    const std::string command = "sqlcipher " +
                                std::string(encrypted ? "-cmd \"PRAGMA key='" + kKey + "'\" " : "") + "'" +
                                path.string() + "' 'select name from userinfo order by name' > /dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        return -1;
    return MsSince(start);
}

struct Spread {
    double median;
    double best;
};

// Median and best of single checks; the best shows the cost without the machine's noise.
Spread CheckUs(const fs::path &path, bool encrypted, std::size_t users, int rounds) {
    TADOConnection connection;
    TADOQuery query;
    connection.SetConnectionString(ConnectionStringFor(path, encrypted));
    connection.SetConnected(true);
    user_store::AttachQuery(query, connection);
    std::vector<double> times;
    char name[32], password[32];
    for (int i = 0; i < rounds; ++i) {
        const auto n = (std::size_t(i) * 104729) % users;
        std::snprintf(name, sizeof name, "user%07zu", n);
        std::snprintf(password, sizeof password, "pw%07zu", n);
        const auto start = Clock::now();
        const auto outcome = user_store::CheckPair(query, name, password);
        times.push_back(MsSince(start) * 1000);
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

    std::printf("open + name list (median of 5 runs; sqlcipher = Debian's command printing the same list)\n");
    std::printf("%10s %10s %12s %14s %8s\n", "users", "format", "ours (ms)", "sqlcipher (ms)", "names");
    for (std::size_t users : {std::size_t(1000), std::size_t(100000), std::size_t(1000000)}) {
        for (bool encrypted : {false, true}) {
            const auto path = Database(folder, users, encrypted, true);
            std::vector<double> ours, cli;
            std::size_t names = 0;
            for (int run = 0; run < 5; ++run) {
                ours.push_back(OpenAndList(path, encrypted, names));
                if (haveCli)
                    cli.push_back(SqlcipherCommandMs(path, encrypted));
            }
            std::printf("%10zu %10s %12.1f %14.1f %8zu\n", users, encrypted ? "encrypted" : "plain",
                        Median(ours), haveCli ? Median(cli) : -1.0, names);
        }
    }

    std::printf("\none check at 10^6 users\n");
    std::printf("%10s %10s %14s %12s\n", "format", "name index", "median (us)", "best (us)");
    for (bool encrypted : {false, true})
        for (bool indexed : {true, false}) {
            const auto path = Database(folder, 1000000, encrypted, indexed);
            const auto spread = CheckUs(path, encrypted, 1000000, indexed ? 2001 : 21);
            std::printf("%10s %10s %14.1f %12.1f\n", encrypted ? "encrypted" : "plain",
                        indexed ? "yes" : "no", spread.median, spread.best);
        }
    return 0;
}
