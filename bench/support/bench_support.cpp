/*
 * Times runs on a steady clock, takes medians, and starts system programs with posix_spawn,
 * optionally redirecting standard streams and overriding environment entries. Reap turns a child's
 * wait status into an exit code, and one overload also gives its peak resident memory from wait4.
 * FreshSpawner forks a helper at construction that loops in ServeSpawns: Run writes one request
 * down a pipe, the helper spawns and reaps the program, then sends back a fixed-size Outcome on a
 * second pipe. Each Run blocks for its reply, so requests never overlap.
 */
#include "bench/support/bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>

extern char **environ;

namespace bench {

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double MillisecondsSince(Clock::time_point start) { return Milliseconds(Clock::now() - start); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// argv and envp only point into arguments, options.setting and environ, so those must outlive the
// posix_spawn call; the casts only fit posix_spawn's char * signature.
pid_t Spawn(const std::vector<std::string> &arguments, const SpawnOptions &options) {
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    // Names are compared up to and including '=', so "PATH=/bin" matches the setting
    // "PATH=/opt/bin" but "PATHX=1" does not.
    auto overridden = [&](std::string_view entry) {
        for (const std::string &setting : options.setting)
            if (entry.substr(0, entry.find('=') + 1) == setting.substr(0, setting.find('=') + 1))
                return true;
        return false;
    };
    for (char **entry = environ; *entry; ++entry)
        if (!overridden(*entry))
            envp.push_back(*entry);
    // Settings go after the kept entries, so each one replaces the inherited entry of the same
    // name.
    for (const std::string &entry : options.setting)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.input.empty())
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.input.c_str(), O_RDONLY, 0);
    if (options.discardOutput)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (options.discardErrors)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno; any nonzero value becomes the
    // exception below, after the actions are destroyed.
    const int failed = options.searchPath
                           ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data())
                           : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        throw std::runtime_error("cannot start " + arguments.front());
    return pid;
}

int Reap(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int Reap(pid_t pid, double &peakMiB) {
    int status = 0;
    rusage usage{};
    peakMiB = -1;
    // peakMiB stays -1 when the wait fails or the child was killed; ru_maxrss is in KiB on Linux,
    // hence the division.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
        return -1;
    peakMiB = double(usage.ru_maxrss) / 1024.0;
    return WEXITSTATUS(status);
}

namespace {

bool WriteAll(int fd, const void *data, std::size_t size) {
    const auto *bytes = static_cast<const char *>(data);
    // A short write resumes where it stopped; 0 or -1 (EINTR included) gives false.
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written <= 0)
            return false;
        bytes += written;
        size -= std::size_t(written);
    }
    return true;
}

bool ReadAll(int fd, void *data, std::size_t size) {
    auto *bytes = static_cast<char *>(data);
    // A read of 0 means the writer closed before size bytes arrived.
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got <= 0)
            return false;
        bytes += got;
        size -= std::size_t(got);
    }
    return true;
}

// The helper's loop: a request is the argument count, each argument's length and bytes, and two flags.
[[noreturn]] void ServeSpawns(int requests, int replies) {
    // EOF at the start of a request is the owner closing the pipe and exits with 0; a request cut
    // off midway exits with 1. Counts and lengths are native uint32 as Run writes them.
    for (;;) {
        std::uint32_t count = 0;
        if (!ReadAll(requests, &count, sizeof count))
            _exit(0);
        std::vector<std::string> arguments(count);
        for (auto &argument : arguments) {
            std::uint32_t length = 0;
            if (!ReadAll(requests, &length, sizeof length))
                _exit(1);
            argument.resize(length);
            if (!ReadAll(requests, argument.data(), length))
                _exit(1);
        }
        bool flags[2] = {};
        if (!ReadAll(requests, flags, sizeof flags))
            _exit(1);
        FreshSpawner::Outcome outcome;
        const auto start = Clock::now();
        try {
            // The program is forked from this small helper, so its wait4 peak starts from the
            // helper's size. When the spawn fails, peakMiB keeps its -1.
            outcome.exitCode =
                Reap(Spawn(arguments, {.searchPath = flags[0], .discardOutput = flags[1]}), outcome.peakMiB);
        } catch (const std::runtime_error &) {
            outcome.exitCode = -1;
        }
        outcome.ms = MillisecondsSince(start);
        // Sent as raw bytes, which works because both ends share this struct's layout.
        if (!WriteAll(replies, &outcome, sizeof outcome))
            _exit(1);
    }
}

} // namespace

FreshSpawner::FreshSpawner() {
    int requests[2], replies[2];
    if (::pipe(requests) != 0 || ::pipe(replies) != 0)
        throw std::runtime_error("cannot make the spawner's pipes");
    helper_ = ::fork();
    if (helper_ < 0)
        throw std::runtime_error("cannot start the spawner");
    // ServeSpawns never returns, so only the parent runs past this block; each side closes the
    // pipe ends it does not use, which is what lets the helper see EOF later.
    if (helper_ == 0) {
        ::close(requests[1]);
        ::close(replies[0]);
        ServeSpawns(requests[0], replies[1]);
    }
    ::close(requests[0]);
    ::close(replies[1]);
    toHelper_ = requests[1];
    fromHelper_ = replies[0];
}

// Closing toHelper_ before Reap makes the helper's next read hit EOF and exit; reaping first would
// wait forever.
FreshSpawner::~FreshSpawner() {
    ::close(toHelper_);
    ::close(fromHelper_);
    Reap(helper_);
}

FreshSpawner::Outcome FreshSpawner::Run(const std::vector<std::string> &arguments, bool searchPath,
                                        bool discardOutput) {
    bool sent = true;
    const auto count = std::uint32_t(arguments.size());
    // Once one write fails, the && skips every later write.
    sent = sent && WriteAll(toHelper_, &count, sizeof count);
    for (const std::string &argument : arguments) {
        const auto length = std::uint32_t(argument.size());
        sent = sent && WriteAll(toHelper_, &length, sizeof length) &&
               WriteAll(toHelper_, argument.data(), argument.size());
    }
    const bool flags[2] = {searchPath, discardOutput};
    sent = sent && WriteAll(toHelper_, flags, sizeof flags);
    Outcome outcome;
    // Blocks until the helper has reaped the program.
    if (!sent || !ReadAll(fromHelper_, &outcome, sizeof outcome))
        throw std::runtime_error("the spawner is gone");
    return outcome;
}

} // namespace bench
