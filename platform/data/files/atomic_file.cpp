#include "data/files/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "data/database_error.h"
#include "data/files/descriptor.h"

namespace data::files {

namespace {

[[noreturn]] void Fail(const std::string &path, const char *step, int error) {
    throw EDatabaseError("Cannot write \"" + path + "\": " + step + ": " + std::strerror(error));
}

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

// `like`, when given, is the file being replaced: the new one takes its owner and mode.
// With `create`, a file that appeared at `path` meanwhile is never replaced.
void WriteThroughTemporary(const std::string &path, std::span<const std::uint8_t> bytes, mode_t mode,
                           const struct stat *like, bool create = false) {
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
        // The owner first: a change of owner may clear the set-id bits the mode then puts back.
        if (like && (like->st_uid != ::geteuid() || like->st_gid != ::getegid()) &&
            ::fchown(file.Get(), like->st_uid, like->st_gid) != 0)
            Fail(path, "keep its owner", errno);
        if (like && ::fchmod(file.Get(), like->st_mode & 07777) != 0)
            Fail(path, "keep its mode", errno);
        WriteAll(file.Get(), bytes, path);
        if (::fsync(file.Get()) != 0)
            Fail(path, "sync", errno);
        if (file.Close() != 0)
            Fail(path, "close", errno);
        if (create) {
            if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
                if (errno != EINVAL)
                    Fail(path, "rename", errno);
                // A file system without RENAME_NOREPLACE: a hard link also refuses an existing name.
                if (::link(temporary.c_str(), path.c_str()) != 0)
                    Fail(path, "link", errno);
                ::unlink(temporary.c_str());
            }
        } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
            Fail(path, "rename", errno);
        }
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

} // namespace

void WriteFileAtomically(const std::string &path, std::span<const std::uint8_t> bytes, mode_t mode) {
    WriteThroughTemporary(path, bytes, mode, nullptr);
}

void CreateFileAtomically(const std::string &path, std::span<const std::uint8_t> bytes, mode_t mode) {
    WriteThroughTemporary(path, bytes, mode, nullptr, true);
}

void ReplaceFileAtomically(const std::string &path, std::span<const std::uint8_t> bytes) {
    struct stat old {};
    if (::lstat(path.c_str(), &old) != 0)
        Fail(path, "find it", errno);
    if (!S_ISREG(old.st_mode))
        throw EDatabaseError("Cannot write \"" + path + "\": it is no regular file");
    // Nobody else can read the new file before its mode is set.
    WriteThroughTemporary(path, bytes, 0600, &old);
}

} // namespace data::files
