#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_database.h"

// userlogin-users run as an operator runs it, without a terminal.
struct Result {
    int exit = -1; // 128 + the signal when one ended it
    std::string out, err;
};

struct RunOptions {
    std::string input;
    std::optional<std::string> databasePassword = std::string(); // nullopt: the variable is unset
    rlim_t fileSizeLimit = RLIM_INFINITY;
    std::map<std::string, std::string> environment = {}; // more variables
    // The tests' build of the tool, which waits at the FIFO named by USERLOGIN_USERS_TEST_PAUSE before it
    // replaces a file; the installed one never reads that variable.
    bool pausable = false;
};

// One run of the tool, started at once: standard input is a file (never a terminal) holding the input;
// output and errors go to files.
class ToolRun {
public:
    ToolRun(const std::vector<std::string> &args, const RunOptions &options = {});
    ~ToolRun();
    ToolRun(const ToolRun &) = delete;
    ToolRun &operator=(const ToolRun &) = delete;

    pid_t Pid() const noexcept { return pid_; }
    // Whether it has ended, without waiting.
    bool Ended();
    Result Wait();

private:
    TemporaryFolder io_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

inline Result RunTool(const std::vector<std::string> &args, const RunOptions &options = {}) {
    return ToolRun(args, options).Wait();
}

std::vector<std::string> Lines(const std::string &text);

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::string &folder);
