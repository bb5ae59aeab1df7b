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
// As Reap, and the child's own peak resident memory in MiB (of the program it runs, not of this one).
int Reap(pid_t pid, double &peakMiB);

} // namespace bench
