#pragma once

#include <stdexcept>
#include <string>

// A failure of the data-access layer. The message is the engine's own words (or ours where the engine has
// none); it never holds a password or a bound value.
class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const std::string &message, int code = 0)
        : std::runtime_error(message), code_(code) {}

    // The engine's result code (SQLITE_*), or 0 when the failure is ours.
    int Code() const noexcept { return code_; }

private:
    int code_;
};
