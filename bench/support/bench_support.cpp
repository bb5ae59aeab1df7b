#include "bench/support/bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

pid_t Spawn(const std::vector<std::string> &arguments, const SpawnOptions &options) {
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    auto overridden = [&](std::string_view entry) {
        for (const std::string &setting : options.setting)
            if (entry.substr(0, entry.find('=') + 1) == setting.substr(0, setting.find('=') + 1))
                return true;
        return false;
    };
    for (char **entry = environ; *entry; ++entry)
        if (!overridden(*entry))
            envp.push_back(*entry);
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
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
        return -1;
    peakMiB = double(usage.ru_maxrss) / 1024.0;
    return WEXITSTATUS(status);
}

} // namespace bench
