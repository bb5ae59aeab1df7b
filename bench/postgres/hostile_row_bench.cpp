// What one row from a hostile server costs the process: a row of each size, sent whole and as fast as the
// client takes it by the fake server of the tests, through the backend as the window runs a statement.
// Each size runs in a child of its own, whose peak resident memory (ru_maxrss) is printed beside the
// peak of a child that took a one-row answer, and beside the row's own size.
// Usage: hostile_row_bench [DATA-FOLDER] (the argument is taken for tools/run-benchmarks and not used).
#include <cstdio>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/support/bench_support.h"
#include "data/database_error.h"
#include "data/postgres/postgres_backend.h"
#include "fake_postgres_server.h"

namespace {

using Answer = FakePostgresServer::Answer;

struct Outcome {
    double seconds;
    double peakMiB;
    bool failed;
};

Outcome TakeRow(std::size_t bytes) {
    const auto start = bench::Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        FakePostgresServer server(
            {.answer = bytes == 0 ? Answer::Rows : Answer::HugeRow, .burstBytes = bytes});
        const std::vector<postgres::Setting> settings = {
            {"hostaddr", "127.0.0.1", 1}, {"port", std::to_string(server.Port()), 2},
            {"user", "reader", 3},        {"sslmode", "disable", 4},
            {"gssencmode", "disable", 5}, {"connect_timeout", "60", 6}};
        bool failed = false;
        try {
            postgres::PostgresBackend backend(settings);
            backend.Run("select name from userinfo", {});
        } catch (const EDatabaseError &) {
            failed = true;
        }
        _exit(failed ? 3 : 0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    return {bench::MillisecondsSince(start) / 1000.0, double(usage.ru_maxrss) / 1024.0,
            !WIFEXITED(status) || WEXITSTATUS(status) != 0};
}

} // namespace

int main() {
    const Outcome floor = TakeRow(0);
    std::printf("a one-row answer: peak %.0f MiB (the floor)\n", floor.peakMiB);
    for (const std::size_t mib : {16, 64, 256, 511, 700, 1023}) {
        const Outcome row = TakeRow(mib << 20);
        std::printf(
            "a row of %4zu MiB: %-8s in %5.2f s, peak %5.0f MiB, %5.0f MiB over the floor = %.2f x the row\n",
            mib, row.failed ? "refused" : "taken", row.seconds, row.peakMiB, row.peakMiB - floor.peakMiB,
            (row.peakMiB - floor.peakMiB) / double(mib));
    }
}
