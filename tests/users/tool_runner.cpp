/*
 * Starts the users tool in a forked child whose standard input, output and error are files in a
 * private temporary folder, then reaps it and reads those files back as a Result. The constructor
 * writes the input file and empties both output files before forking. Ended polls and Wait blocks;
 * both keep the raw wait status in status_, so the child is reaped once. The destructor kills and
 * reaps only a run that no one waited for. Lines splits text at newlines and NamesIn lists a
 * folder sorted.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

ToolRun::ToolRun(const std::vector<std::string> &args, const RunOptions &options) {
    const std::string in = io_ / "in", out = io_ / "out", err = io_ / "err";
    WriteFile(in, options.input);
    // Made here: a run killed at once never opens them.
    WriteFile(out, "");
    WriteFile(err, "");
    // Only in the child (pid 0) do the redirections, environment and file limit apply, so the test
    // process keeps its own.
    pid_ = ::fork();
    if (pid_ == 0) {
        const int fds[] = {::open(in.c_str(), O_RDONLY), ::open(out.c_str(), O_WRONLY),
                           ::open(err.c_str(), O_WRONLY)};
        // dup2 onto 0, 1 and 2 in turn makes the input, output and error files the tool's standard
        // streams.
        for (int i = 0; i < 3; ++i)
            ::dup2(fds[i], i);
        if (options.databasePassword)
            ::setenv("USERLOGIN_DB_PASSWORD", options.databasePassword->c_str(), 1);
        else
            ::unsetenv("USERLOGIN_DB_PASSWORD");
        for (const auto &[name, value] : options.environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        if (options.fileSizeLimit != RLIM_INFINITY) {
            // The tool itself must keep SIGXFSZ from ending it.
            const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        const char *tool = options.pausable ? PAUSABLE_USERS_TOOL : USERS_TOOL;
        // argv[0] is the tool's path, then args in order, then the null pointer execv requires.
        std::vector<char *> argv{const_cast<char *>(tool)};
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(tool, argv.data());
        ::_exit(127);
    }
}

ToolRun::~ToolRun() {
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
}

bool ToolRun::Ended() {
    if (status_)
        return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = status;
    return status_.has_value();
}

Result ToolRun::Wait() {
    if (!status_) {
        int status = 0;
        // Retries when a signal interrupts the wait.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }
    Result result;
    // A run ended by a signal reports 128 plus its number, so SIGKILL (9) gives 137; 127 is what
    // the child exits with when execv returns.
    result.exit = WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
    result.out = ReadFile(io_ / "out");
    result.err = ReadFile(io_ / "err");
    return result;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        // With no further newline end is npos, so substr takes the rest and the loop stops: "a\nb"
        // gives {"a","b"}, "a\n" gives {"a"} and "" gives none.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::vector<std::string> NamesIn(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
