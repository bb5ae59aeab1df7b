/*
 * Opens a database file read-only for checks made before any engine, and records its size and
 * permission bits. A descriptor HoldFile registered for the path is preferred over a fresh open,
 * so the same file is read whatever the path names later. Only regular files are accepted, and
 * every failure becomes an EDatabaseError naming what the file is and its path. ReadStart reads
 * the file's first bytes, and StampOf describes its identity, size and time, also taking the held
 * file first.
 */
#include "data/files/regular_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/database_error.h"
#include "data/files/held_file.h"

namespace data::files {

namespace {

// When a file is held, no open happens, so Link::Refuse has no effect. O_NONBLOCK keeps an open of
// a FIFO from waiting for a writer before fstat rejects it.
int OpenHeldOr(const std::string &path, RegularFile::Link link) {
    const int held = OpenHeld(path.c_str());
    return held >= 0 ? held
                     : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                                                (link == RegularFile::Link::Refuse ? O_NOFOLLOW : 0));
}

} // namespace

RegularFile::RegularFile(const std::string &path, std::string_view what, Link link)
    : path_(path), what_(what), fd_(OpenHeldOr(path, link)) {
    // errno is read straight after the failed open; with O_NOFOLLOW, ELOOP means the last path
    // component is a link.
    if (fd_.Get() < 0)
        Fail(errno == ELOOP && link == Link::Refuse ? "it is a symbolic link" : std::strerror(errno));
    struct stat info {};
    // fstat on the descriptor, not stat on the path, so the checks describe the file actually
    // opened.
    if (::fstat(fd_.Get(), &info) != 0)
        Fail(std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        Fail("not a regular file");
    size_ = std::uintmax_t(info.st_size);
    // Mode 0100644 gives 0644; setuid, setgid and sticky bits are kept.
    permissions_ = unsigned(info.st_mode & 07777);
}

void RegularFile::Fail(const char *reason) const {
    throw EDatabaseError("Cannot open " + what_ + " \"" + path_ + "\": " + reason);
}

// Example: count 100 on a 40-byte file gives one read of 40, then a read of 0, and a 40-byte
// result. A read interrupted by a signal is retried.
std::vector<std::uint8_t> RegularFile::ReadStart(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd_.Get(), bytes.data() + done, bytes.size() - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail(std::strerror(errno));
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    bytes.resize(done);
    return bytes;
}

FileStamp StampOf(const std::string &path) {
    // The held stamp comes first, so the stamp always describes the same file whose pages are
    // read.
    if (const auto held = HeldStamp(path))
        return *held;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw EDatabaseError("Cannot open the database file \"" + path + "\": " + std::strerror(errno));
    return {std::uintmax_t(info.st_dev), std::uintmax_t(info.st_ino), std::uintmax_t(info.st_size),
            std::int64_t(info.st_mtim.tv_sec), std::int64_t(info.st_mtim.tv_nsec)};
}

} // namespace data::files
