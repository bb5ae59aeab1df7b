// Open + name list + one check on a 50,000-user Access-format file, side by side with the system's
// mdb-export printing the same table; then the checks after the first, which find the index built. Prints its
// figures; no target is checked here.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "user_store/user_database.h"
#include "user_store/user_store.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Milliseconds;

struct Run {
    double open = 0, names = 0, check = 0, total = 0, laterCheck = 0;
};

Run OurRun(const std::string &file) {
    Run run;
    auto t0 = Clock::now();
    TADOConnection connection;
    TADOQuery query;
    user_store::UserStore store(connection, query);
    store.Open(user_store::UserDatabaseFileConnectionString("bench", file));
    auto t1 = Clock::now();
    std::size_t names = 0;
    store.WalkNames([&](std::string_view) { ++names; });
    auto t2 = Clock::now();
    const bool matched = store.Check("user049999", "pw049999") == user_store::CheckOutcome::Matched;
    auto t3 = Clock::now();
    if (names != 50000 || !matched) {
        std::fprintf(stderr, "unexpected answers: %zu names, matched=%d\n", names, matched);
        std::exit(1);
    }
    run.open = Milliseconds(t1 - t0);
    run.names = Milliseconds(t2 - t1);
    run.check = Milliseconds(t3 - t2);
    run.total = Milliseconds(t3 - t0);
    std::vector<double> later;
    for (int i = 0; i < 200; ++i) {
        char name[16], password[16];
        std::snprintf(name, sizeof name, "user%06d", (i * 7919) % 50000);
        std::snprintf(password, sizeof password, "pw%06d", (i * 7919) % 50000);
        const auto start = Clock::now();
        if (store.Check(name, password) != user_store::CheckOutcome::Matched) {
            std::fprintf(stderr, "unexpected answer for %s\n", name);
            std::exit(1);
        }
        later.push_back(bench::MillisecondsSince(start));
    }
    run.laterCheck = Median(later);
    return run;
}

double MdbExportRun(const std::string &file) {
    const auto start = Clock::now();
    try {
        const pid_t pid =
            bench::Spawn({"mdb-export", file, "userinfo"}, {.searchPath = true, .discardOutput = true});
        return bench::Reap(pid) == 0 ? bench::MillisecondsSince(start) : -1;
    } catch (const std::runtime_error &) {
        return -1;
    }
}

} // namespace

int main(int argc, char **argv) {
    // The first argument of tools/run-benchmarks is a scratch folder this benchmark does not need.
    const std::string file = argc > 2 ? argv[2] : ACCESS_BENCH_FILE;
    constexpr int kRuns = 15;
    std::vector<double> open, names, check, total, laterCheck, exported;
    OurRun(file); // warm the page cache
    for (int i = 0; i < kRuns; ++i) {
        Run run = OurRun(file);
        open.push_back(run.open);
        names.push_back(run.names);
        check.push_back(run.check);
        total.push_back(run.total);
        laterCheck.push_back(run.laterCheck);
        exported.push_back(MdbExportRun(file));
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("bench-50k.mdb (50,000 users), median of %d runs:\n", kRuns);
    std::printf("  ours: open %.1f ms + name list %.1f ms + one check %.2f ms = %.1f ms (peak RSS %ld MiB)\n",
                Median(open), Median(names), Median(check), Median(total), usage.ru_maxrss / 1024);
    std::printf("  ours: a later check %.3f ms (median of 200 names a run; the first builds the index)\n",
                Median(laterCheck));
    if (Median(exported) < 0)
        std::printf("  mdb-export: not available\n");
    else
        std::printf("  mdb-export userinfo (process start to exit, output discarded): %.1f ms\n",
                    Median(exported));
    return 0;
}
