#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// A program run on a terminal of its own (a pty), answered as a person would: each answer is typed once its
// question has shown.
struct Answer {
    std::string question; // typed once this has shown (after the previous answer)
    std::string typed;
};

struct TerminalRunOptions {
    std::vector<Answer> answers = {};
    // nullopt: USERLOGIN_DB_PASSWORD unset.
    std::optional<std::string> databasePassword = {};
    // Non-empty: standard error goes there, off the terminal.
    std::string stderrFile = {};
    // As root: the program runs as this user, in its own group only.
    std::optional<std::pair<uid_t, gid_t>> runAs = {};
};

struct TerminalRun {
    int exit = -1;
    std::string transcript; // everything the terminal showed
};

TerminalRun RunOnTerminal(const std::string &program, const std::vector<std::string> &args,
                          const TerminalRunOptions &options = {});
