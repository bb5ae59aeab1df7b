#pragma once

#include <string>

// Everything written to file descriptor 2 while it lives, by this process's code and by the libraries it
// calls, gathered in a temporary file instead of reaching the terminal.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Puts descriptor 2 back and returns what was written meanwhile; once.
    std::string Finish();

private:
    int saved_ = -1;
    int file_ = -1;
};
