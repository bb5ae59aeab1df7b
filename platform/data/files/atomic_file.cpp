#include "data/files/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "data/database_error.h"
#include "data/files/descriptor.h"

namespace data::files {

namespace {

constexpr std::string_view kTemporaryInfix = ".tmp-";

[[noreturn]] void Fail(const std::string &path, const char *step, int error) {
    throw EDatabaseError("Cannot write \"" + path + "\": " + step + ": " + std::strerror(error));
}

std::atomic<unsigned> nextTemporary{0};

// A name beside `path` that no other writer, in this process or another, picks at the same time; the
// process's id in it tells a leftover of a dead writer.
std::string TemporaryName(const std::string &path, unsigned attempt) {
    return path + std::string(kTemporaryInfix) + std::to_string(::getpid()) + "-" +
           std::to_string(nextTemporary++) + "-" + std::to_string(attempt);
}

std::string FolderOf(const std::string &path) {
    const auto parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

void WriteAll(int fd, std::span<const std::uint8_t> bytes, const std::string &path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail(path, "write", errno);
        if (n == 0)
            throw EDatabaseError("Cannot write \"" + path + "\": write: the system took no more bytes");
        bytes = bytes.subspan(std::size_t(n));
    }
}

// The new file while it is written. Where the file system allows, it has no name until it is complete, so
// a writer that dies leaves nothing; elsewhere it has a temporary name beside `path`.
class Temporary {
public:
    Temporary(const std::string &path, mode_t mode) : path_(path) {
        fd_.Reset(::open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (fd_.Get() >= 0)
            return;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            Fail(path, "create a temporary file", errno);
        for (unsigned attempt = 0; fd_.Get() < 0 && attempt < 100; ++attempt) {
            name_ = TemporaryName(path, attempt);
            fd_.Reset(::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
            if (fd_.Get() < 0) {
                const int error = errno;
                name_.clear();
                if (error != EEXIST)
                    Fail(path, "create a temporary file", error);
            }
        }
        if (fd_.Get() < 0) {
            name_.clear();
            Fail(path, "create a temporary file", EEXIST);
        }
    }
    ~Temporary() {
        if (!name_.empty())
            ::unlink(name_.c_str());
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    int Get() const noexcept { return fd_.Get(); }

    void Sync() {
        if (::fsync(fd_.Get()) != 0)
            Fail(path_, "sync", errno);
    }

    // Puts the file at `target`, which must not exist; false with errno set when that fails. The descriptor
    // must still be open.
    bool LinkAs(const std::string &target) {
        if (!name_.empty())
            return ::link(name_.c_str(), target.c_str()) == 0;
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.Get());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != ENOENT)
            return false;
        // No /proc: the privileged form.
        return ::linkat(fd_.Get(), "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0;
    }

    // A name beside `path` for a rename over it.
    const std::string &Named() {
        for (unsigned attempt = 0; name_.empty() && attempt < 100; ++attempt) {
            const std::string candidate = TemporaryName(path_, attempt);
            if (LinkAs(candidate))
                name_ = candidate;
            else if (errno != EEXIST)
                Fail(path_, "name the new file", errno);
        }
        if (name_.empty())
            Fail(path_, "name the new file", EEXIST);
        return name_;
    }

    void Close() {
        if (fd_.Close() != 0)
            Fail(path_, "close", errno);
    }

    // After a rename the name is no longer ours to remove.
    void Release() noexcept { name_.clear(); }

private:
    std::string path_;
    Descriptor fd_;
    std::string name_;
};

void Fill(Temporary &file, std::span<const std::uint8_t> bytes, const std::string &path,
          const struct stat *like) {
    // The owner first: a change of owner may clear the set-id bits the mode then puts back.
    if (like && (like->st_uid != ::geteuid() || like->st_gid != ::getegid()) &&
        ::fchown(file.Get(), like->st_uid, like->st_gid) != 0)
        Fail(path, "keep its owner", errno);
    if (like && ::fchmod(file.Get(), like->st_mode & 07777) != 0)
        Fail(path, "keep its mode", errno);
    WriteAll(file.Get(), bytes, path);
    file.Sync();
}

void SyncFolder(const std::string &path) {
    // Until the folder is synced, the rename itself may be lost.
    Descriptor directory(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() < 0)
        Fail(path, "open its folder", errno);
    if (::fsync(directory.Get()) != 0)
        Fail(path, "sync its folder", errno);
}

bool SameState(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The process id in a temporary name made by TemporaryName for `base`, or 0.
pid_t WriterOf(std::string_view name, std::string_view base) {
    if (!name.starts_with(base) || !name.substr(base.size()).starts_with(kTemporaryInfix))
        return 0;
    name.remove_prefix(base.size() + kTemporaryInfix.size());
    // Three numbers: process, counter, attempt.
    pid_t pid = 0;
    int numbers = 0;
    bool digits = false;
    for (const char c : name) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            if (numbers == 0)
                pid = pid * 10 + (c - '0');
            if (pid > 1 << 22)
                return 0;
            digits = true;
        } else if (c == '-' && digits && numbers < 2) {
            ++numbers;
            digits = false;
        } else {
            return 0;
        }
    }
    return numbers == 2 && digits ? pid : 0;
}

} // namespace

void WriteFileAtomically(const std::string &path, std::span<const std::uint8_t> bytes, mode_t mode) {
    Temporary file(path, mode);
    Fill(file, bytes, path, nullptr);
    const std::string &temporary = file.Named();
    file.Close();
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        Fail(path, "rename", errno);
    file.Release();
    SyncFolder(path);
}

void CreateFileAtomically(const std::string &path, std::span<const std::uint8_t> bytes, mode_t mode) {
    Temporary file(path, mode);
    Fill(file, bytes, path, nullptr);
    // A link, unlike a rename, refuses a name that is there.
    if (!file.LinkAs(path))
        Fail(path, "link", errno);
    try {
        file.Close();
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
    SyncFolder(path);
}

void ReplaceFileAtomically(const std::string &path, std::span<const std::uint8_t> bytes,
                           const struct stat &read) {
    if (!S_ISREG(read.st_mode))
        throw EDatabaseError("Cannot write \"" + path + "\": it is no regular file");
    // Nobody else can read the new file before its mode is set.
    Temporary file(path, 0600);
    Fill(file, bytes, path, &read);
    const std::string &temporary = file.Named();
    file.Close();
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0)
        Fail(path, "find it", errno);
    if (!SameState(now, read))
        throw EDatabaseError("Cannot write \"" + path +
                             "\": another program replaced or changed it since it was read; nothing was "
                             "changed, run the change again");
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        Fail(path, "rename", errno);
    file.Release();
    SyncFolder(path);
}

void RemoveLeftoverTemporaries(const std::string &path) {
    const std::string folder = FolderOf(path);
    const std::string base = std::filesystem::path(path).filename().string();
    struct Closer {
        void operator()(DIR *entries) const noexcept { ::closedir(entries); }
    };
    const std::unique_ptr<DIR, Closer> entries(::opendir(folder.c_str()));
    if (!entries)
        return;
    while (const dirent *entry = ::readdir(entries.get())) {
        const pid_t writer = WriterOf(entry->d_name, base);
        // A writer that still runs keeps its file; a process id used again only delays the removal.
        const bool writerGone = writer != 0 && ::kill(writer, 0) != 0 && errno == ESRCH;
        if (!writerGone)
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(entries.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode))
            ::unlinkat(::dirfd(entries.get()), entry->d_name, 0);
    }
}

} // namespace data::files
