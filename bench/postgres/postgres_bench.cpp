// The user store over a PostgreSQL server of Debian's package, started for the run: the name list of 10^6
// users beside psql printing the same list, the check's latency over the socket and over TCP beside a bare
// "select 1", and checks per second from 100 client processes at once. Usage: postgres_bench [DATA-FOLDER]
// (the server lives in a temporary folder of its own; the argument is taken for tools/run-benchmarks).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <libpq-fe.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/support/bench_support.h"
#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "data/ado/connection_string.h"
#include "postgres_server.h"
#include "user_store/user_store.h"

namespace {

using bench::Clock;

constexpr std::size_t kUsers = 1'000'000;
constexpr int kListRuns = 5;
// The tests' server keeps little memory and never syncs; a bench server gets the memory a small site's
// would (the default shared_buffers, a sort of the whole list in memory). Nothing is synced: the bench
// writes its table once and then only reads.
constexpr const char *kConfiguration = "  shared_buffers = 128MB\n  work_mem = 64MB\n"
                                       "  effective_cache_size = 1GB\n  fsync = off\n";
constexpr int kChecks = 2000;
constexpr int kClients = 100;
constexpr double kLoadSeconds = 5.0;
const std::string kReader = "bench_reader";
const std::string kPassword = "bench-pass";

double Quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(q * double(values.size())))];
}

// Wall time and peak resident memory of `work`, run in a child of its own.
struct Run {
    double ms;
    double peakMiB;
};
template <typename Work> Run InChild(Work work) {
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0)
        _exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double ms = bench::MillisecondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {-1, -1};
    return {ms, double(usage.ru_maxrss) / 1024.0};
}

struct Spread {
    Run median;
    Run best;
};
Spread SpreadOf(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.ms < b.ms; });
    return {runs[runs.size() / 2], runs.front()};
}

std::string Socket(const TestPostgresServer &server) {
    return server.SocketConnectionString(kReader, "password=" + kPassword);
}
std::string Tcp(const TestPostgresServer &server) {
    return server.TcpConnectionString(kReader, "password=" + kPassword);
}

// Connection opened, name list opened and walked, as the window's creation does.
bool OpenAndList(const std::string &text) {
    TADOConnection connection;
    TADOQuery query;
    try {
        user_store::UserStore store(connection, query);
        store.Open(text);
        std::size_t names = 0;
        store.WalkNames([&](std::string_view) { ++names; });
        return names == kUsers;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "list: %s\n", error.what());
        return false;
    }
}

std::string UserName(std::size_t n) {
    char name[32];
    std::snprintf(name, sizeof name, "user%07zu", n);
    return name;
}

struct Latency {
    double median;
    double p99;
};

Latency CheckLatency(const std::string &text) {
    TADOConnection connection;
    TADOQuery query;
    user_store::UserStore store(connection, query);
    store.Open(text);
    std::mt19937 random(7);
    std::vector<double> us;
    for (int i = 0; i < kChecks; ++i) {
        const auto n = random() % kUsers;
        char password[32];
        std::snprintf(password, sizeof password, "pw%07zu", std::size_t(n));
        const auto start = Clock::now();
        const auto outcome = store.Check(UserName(n), password);
        us.push_back(bench::MillisecondsSince(start) * 1000.0);
        if (outcome != user_store::CheckOutcome::Matched)
            std::fprintf(stderr, "check: no match for %s\n", UserName(n).c_str());
    }
    return {Quantile(us, 0.5), Quantile(us, 0.99)};
}

// A bare round trip on the same transport: what any statement costs at least.
Latency SelectOneLatency(const TestPostgresServer &server, bool tcp) {
    const std::string port = std::to_string(server.Port());
    const char *keys[] = {
        tcp ? "hostaddr" : "host", "port", "dbname", "user", "password", "sslmode", nullptr};
    const char *values[] = {tcp ? "127.0.0.1" : server.Folder().c_str(),
                            port.c_str(),
                            "userlogin",
                            kReader.c_str(),
                            kPassword.c_str(),
                            "disable",
                            nullptr};
    PGconn *conn = PQconnectdbParams(keys, values, 0);
    std::vector<double> us;
    for (int i = 0; i < kChecks; ++i) {
        const auto start = Clock::now();
        PQclear(PQexecParams(conn, "select 1", 0, nullptr, nullptr, nullptr, nullptr, 0));
        us.push_back(bench::MillisecondsSince(start) * 1000.0);
    }
    PQfinish(conn);
    return {Quantile(us, 0.5), Quantile(us, 0.99)};
}

// Each client connects, waits for the start, checks for kLoadSeconds and reports its count.
double ChecksPerSecond(const std::string &text) {
    int counts[2], go[2];
    if (pipe(counts) != 0 || pipe(go) != 0)
        return -1;
    std::vector<pid_t> clients;
    for (int client = 0; client < kClients; ++client) {
        const pid_t child = fork();
        if (child == 0) {
            close(go[1]);
            long done = 0;
            try {
                TADOConnection connection;
                TADOQuery query;
                user_store::UserStore store(connection, query);
                store.Open(text);
                char byte;
                (void)!read(go[0], &byte, 1); // EOF: start
                std::mt19937 random{unsigned(client)};
                const auto end = Clock::now() + std::chrono::duration<double>(kLoadSeconds);
                while (Clock::now() < end) {
                    const auto n = random() % kUsers;
                    store.Check(UserName(n), "wrong");
                    ++done;
                }
            } catch (const std::exception &error) {
                std::fprintf(stderr, "client: %s\n", error.what());
                done = -1;
            }
            (void)!write(counts[1], &done, sizeof done);
            _exit(0);
        }
        clients.push_back(child);
    }
    close(go[0]);
    // Connections take a while to open; the clients wait on the pipe until it closes.
    sleep(3);
    close(go[1]);
    close(counts[1]);
    long total = 0, failed = 0;
    for (long done; read(counts[0], &done, sizeof done) == sizeof done;)
        done < 0 ? ++failed : total += done;
    close(counts[0]);
    for (const pid_t client : clients)
        waitpid(client, nullptr, 0);
    if (failed)
        std::fprintf(stderr, "%ld clients failed\n", failed);
    return double(total) / kLoadSeconds;
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TestPostgresServer server(kConfiguration);
    std::printf(
        "PostgreSQL 15 of Debian's package, on this machine, %zu users, index on name; configured:\n%s",
        kUsers, kConfiguration);
    server.Execute("create role " + kReader + " login password '" + kPassword +
                   "'; create table userinfo(name text, password text); "
                   "insert into userinfo select 'user' || lpad(((i::bigint * 7919) % " +
                   std::to_string(kUsers) + ")::text, 7, '0'), 'pw' || lpad(((i::bigint * 7919) % " +
                   std::to_string(kUsers) + ")::text, 7, '0') from generate_series(0, " +
                   std::to_string(kUsers - 1) +
                   ") i; create index on userinfo(name); grant select on userinfo to " + kReader);
    // As autovacuum leaves a table at rest: the list then reads the index alone.
    server.Execute("vacuum analyze userinfo");

    // The name list: ours (open, list, walk) against psql printing it, both over the socket.
    const std::string psql = "PGPASSWORD=" + kPassword + " " + TestPostgresServer::BinFolder() +
                             "/psql -X -q -h " + server.Folder() + " -p " + std::to_string(server.Port()) +
                             " -U " + kReader +
                             " -d userlogin -c 'select name from userinfo order by name' > /dev/null";
    std::vector<Run> ours, theirs;
    for (int run = 0; run < kListRuns; ++run) {
        ours.push_back(InChild([&] { return OpenAndList(Socket(server)); }));
        theirs.push_back(InChild([&] { return std::system(psql.c_str()) == 0; }));
    }
    const Spread list = SpreadOf(ours), command = SpreadOf(theirs);
    std::printf(
        "name list of 10^6, median (best) of %d: ours %5.0f (%5.0f) ms, peak %3.0f MiB | psql -c ... > "
        "/dev/null %5.0f (%5.0f) ms, peak %3.0f MiB | ratio %.2f (%.2f)\n",
        kListRuns, list.median.ms, list.best.ms, list.median.peakMiB, command.median.ms, command.best.ms,
        command.median.peakMiB, list.median.ms / command.median.ms, list.best.ms / command.best.ms);

    for (const bool tcp : {false, true}) {
        const auto check = CheckLatency(tcp ? Tcp(server) : Socket(server));
        const auto bare = SelectOneLatency(server, tcp);
        std::printf(
            "check latency over %-6s (%d checks) median %6.0f us, p99 %6.0f us | bare select 1: median "
            "%4.0f us, p99 %4.0f us\n",
            tcp ? "TCP" : "socket", kChecks, check.median, check.p99, bare.median, bare.p99);
    }

    for (const bool tcp : {false, true}) {
        const double rate = ChecksPerSecond(tcp ? Tcp(server) : Socket(server));
        std::printf("%d client processes at once over %-6s %8.0f checks/s (%.0f s of load, 2 shared cores, "
                    "clients and server on one machine)\n",
                    kClients, tcp ? "TCP" : "socket", rate, kLoadSeconds);
    }
    std::printf(
        "a site of 1,000 workstations: each window holds one connection for its whole run, so the server "
        "needs max_connections of at least 1,000 plus its reserve (the default is 100), or a pooler; "
        "1,000 logins within one minute ask about 17 checks/s\n");
    return 0;
}
