#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// What the benchmarks share: their clock, the median of their runs, and starting a program of the system.
namespace bench {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration);
double MillisecondsSince(Clock::time_point start);

// The middle value (the upper one of an even count); `values` must not be empty.
double Median(std::vector<double> values);

struct SpawnOptions {
    bool searchPath = false;            // the first argument is a name looked up on PATH
    std::string input{};                // a file for standard input; empty: this process's own
    bool discardOutput = false;         // standard output to /dev/null
    bool discardErrors = false;         // standard error to /dev/null
    std::vector<std::string> setting{}; // "NAME=value" added to the environment
};

// Starts the program; throws std::runtime_error when it cannot be started.
pid_t Spawn(const std::vector<std::string> &arguments, const SpawnOptions &options = {});
// Waits for the child; its exit code, or -1 when it did not exit by itself.
int Reap(pid_t pid);
// As Reap, and the child's peak resident memory in MiB. A child's peak starts from that of the process it
// was forked from, whatever it then runs: see FreshSpawner.
int Reap(pid_t pid, double &peakMiB);

// Runs programs from a helper forked at its construction, so that a program's peak memory is its own
// (plus the helper's few MiB) rather than starting from this process's peak. Make it early, while this
// process is small.
class FreshSpawner {
public:
    FreshSpawner();
    ~FreshSpawner();
    FreshSpawner(const FreshSpawner &) = delete;
    FreshSpawner &operator=(const FreshSpawner &) = delete;

    struct Outcome {
        int exitCode = -1; // as Reap's
        double ms = 0;     // start to exit
        double peakMiB = -1;
    };
    // Throws std::runtime_error when the helper is gone.
    Outcome Run(const std::vector<std::string> &arguments, bool searchPath, bool discardOutput);

private:
    int toHelper_ = -1;
    int fromHelper_ = -1;
    pid_t helper_ = -1;
};

} // namespace bench
