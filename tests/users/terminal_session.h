#pragma once

#include <chrono>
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
    std::vector<Answer> answers;
    std::optional<std::string> databasePassword; // nullopt: USERLOGIN_DB_PASSWORD unset
    std::string stderrFile;                      // non-empty: standard error goes there, off the terminal
};

struct TerminalRun {
    int exit = -1;
    std::string transcript; // everything the terminal showed
    // Where in the transcript each read ended, and when, from the start.
    std::vector<std::pair<std::size_t, std::chrono::milliseconds>> reads;
};

TerminalRun RunOnTerminal(const std::string &program, const std::vector<std::string> &args,
                          const TerminalRunOptions &options = {});
