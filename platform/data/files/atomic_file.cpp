#include "data/files/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <utility>

#include "data/database_error.h"

namespace {

[[noreturn]] void Fail(const std::string &path, const char *step, int error) {
    throw EDatabaseError("Cannot write \"" + path + "\": " + step + ": " + std::strerror(error));
}

class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int Get() const noexcept { return fd_; }
    // close() reports write-back failures of some file systems; they count.
    int Close() noexcept { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

std::atomic<unsigned> nextTemporary{0};

// A name beside `path` that no other writer, in this process or another, picks at the same time.
std::string TemporaryName(const std::string &path, unsigned attempt) {
    return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(nextTemporary++) + "-" +
           std::to_string(attempt);
}

void WriteAll(int fd, std::span<const std::uint8_t> bytes, const std::string &path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail(path, "write", errno);
        bytes = bytes.subspan(std::size_t(n));
    }
}

} // namespace

void WriteFileAtomically(const std::string &path, std::span<const std::uint8_t> bytes, mode_t mode) {
    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = TemporaryName(path, attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST)
            Fail(path, "create a temporary file", errno);
    }
    if (fd < 0)
        Fail(path, "create a temporary file", EEXIST);

    Descriptor file(fd);
    try {
        WriteAll(file.Get(), bytes, path);
        if (::fsync(file.Get()) != 0)
            Fail(path, "sync", errno);
        if (file.Close() != 0)
            Fail(path, "close", errno);
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            Fail(path, "rename", errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }

    // Until the folder is synced, the rename itself may be lost.
    const auto parent = std::filesystem::path(path).parent_path();
    const std::string folder = parent.empty() ? "." : parent.string();
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() < 0)
        Fail(path, "open its folder", errno);
    if (::fsync(directory.Get()) != 0)
        Fail(path, "sync its folder", errno);
}
