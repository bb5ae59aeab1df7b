/*
 * Runs a program with the given words as its arguments and gathers everything it writes to
 * standard output and standard error into one string, along with its exit code.
 */
#include "probe_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <stdexcept>

ProbeRun RunProbe(const std::filesystem::path &program, const std::vector<std::string> &pairs,
                  const ProbeOptions &options) {
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const auto &word : pairs)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork");
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        // Exit code 127 reports a failed chdir or exec, the same code the program itself might
        // return.
        if (!options.workingFolder.empty() && chdir(options.workingFolder.c_str()) != 0)
            _exit(127);
        if (options.emptyEnvironment)
            clearenv();
        // After the optional wipe, an entry with a value is set and an entry without one is
        // removed.
        for (const auto &[name, value] : options.environment)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    ProbeRun run{-1, {}};
    std::array<char, 4096> buffer;
    // Reading stops at end of file, which comes only when every process holding the pipe's write
    // end has exited.
    for (ssize_t n; (n = read(out[0], buffer.data(), buffer.size())) > 0;)
        run.output.append(buffer.data(), std::size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // -1 means the program was killed by a signal.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
