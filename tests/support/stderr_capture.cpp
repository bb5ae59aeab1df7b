/*
 * Sends everything written to descriptor 2 into an unnamed temporary file while a StderrCapture
 * lives. The constructor swaps the descriptors, and Finish, called directly or by the destructor,
 * puts descriptor 2 back and returns the gathered text.
 */
#include "stderr_capture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

StderrCapture::StderrCapture() {
    std::string name = (std::filesystem::temp_directory_path() / "userlogin-stderr-XXXXXX").string();
    file_ = ::mkstemp(name.data());
    if (file_ < 0)
        throw std::runtime_error("cannot make a file for standard error");
    ::unlink(name.c_str());
    // Flushed first, so text already buffered in stderr goes to the terminal and not into the
    // capture.
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    if (saved_ < 0 || ::dup2(file_, STDERR_FILENO) < 0) {
        ::close(file_);
        if (saved_ >= 0)
            ::close(saved_);
        throw std::runtime_error("cannot redirect standard error");
    }
}

StderrCapture::~StderrCapture() { Finish(); }

std::string StderrCapture::Finish() {
    // A saved_ of -1 means Finish already ran, so a later call, or the destructor after one,
    // returns empty text.
    if (saved_ < 0)
        return {};
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        // pread reads from its own offset, starting at zero, because the file's shared offset sits
        // at the end after the writes.
        const ssize_t n = ::pread(file_, buffer, sizeof buffer, at);
        if (n <= 0)
            break;
        text.append(buffer, std::size_t(n));
        at += n;
    }
    ::close(file_);
    file_ = -1;
    return text;
}
