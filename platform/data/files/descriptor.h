#pragma once

#include <unistd.h>

#include <utility>

namespace data::files {

// An open file descriptor, closed when it goes: no failure path has to remember it.
class Descriptor {
public:
    Descriptor() noexcept = default;
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int Get() const noexcept { return fd_; }
    void Reset(int fd) noexcept {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // The descriptor, now the caller's to close.
    int Release() noexcept { return std::exchange(fd_, -1); }
    // close() reports write-back failures of some file systems; a writer that cares calls it itself.
    int Close() noexcept { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_ = -1;
};

} // namespace data::files
