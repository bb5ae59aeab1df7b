#include "data/files/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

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

void WriteAllAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset, const std::string &path) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail(path, "write", errno);
        if (n == 0)
            throw EDatabaseError("Cannot write \"" + path + "\": write: the system took no more bytes");
        bytes = bytes.subspan(std::size_t(n));
        offset += std::uint64_t(n);
    }
}

void KeepOwnerAndMode(Temporary &file, const std::string &path, const struct stat &like) {
    // The owner first: a change of owner may clear the set-id bits the mode then puts back.
    if ((like.st_uid != ::geteuid() || like.st_gid != ::getegid()) &&
        ::fchown(file.Get(), like.st_uid, like.st_gid) != 0)
        Fail(path, "keep its owner", errno);
    if (::fchmod(file.Get(), like.st_mode & 07777) != 0)
        Fail(path, "keep its mode", errno);
}

void Fill(Temporary &file, std::span<const std::uint8_t> bytes, const std::string &path,
          const struct stat *like) {
    if (like)
        KeepOwnerAndMode(file, path, *like);
    WriteAllAt(file.Get(), bytes, 0, path);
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

[[noreturn]] void FailChangedMeanwhile(const std::string &path) {
    throw EDatabaseError("Cannot write \"" + path +
                         "\": another program replaced or changed it since it was read; nothing was "
                         "changed, run the change again");
}

// Checks that `path` still names the file read, in the state it was read in, and puts the complete new
// file there.
void RenameOver(Temporary &file, const std::string &path, const struct stat &read) {
    const std::string &temporary = file.Named();
    file.Close();
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0)
        Fail(path, "find it", errno);
    if (!SameState(now, read))
        FailChangedMeanwhile(path);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        Fail(path, "rename", errno);
    file.Release();
    SyncFolder(path);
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
    RenameOver(file, path, read);
}

namespace {

// The unit of comparison and of writing: a block of the usual file systems, shared or copied whole.
constexpr std::size_t kBlock = 4096;
// The copier's step: abandoned, it stops within one.
constexpr std::size_t kCopyStep = std::size_t{8} << 20;
constexpr std::size_t kCompareStep = std::size_t{1} << 20;

} // namespace

struct FileReplacement::Work {
    Work(const std::string &target, int from, const struct stat &state)
        : path(target), read(from), readState(state), file(target, 0600) {}

    // On the copier's thread: the file read, copied whole into the new one and synced.
    void Copy() {
        const auto size = std::uint64_t(readState.st_size);
        std::uint64_t done = 0;
        bool inKernel = true;
        std::vector<std::uint8_t> buffer;
        while (done < size && !abandoned) {
            const std::size_t step = std::size_t(std::min<std::uint64_t>(size - done, kCopyStep));
            ssize_t n;
            if (inKernel) {
                loff_t in = loff_t(done), out = loff_t(done);
                n = ::copy_file_range(read, &in, file.Get(), &out, step, 0);
                // A file system that copies nothing between files: through this process.
                if (n < 0 && done == 0 &&
                    (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)) {
                    inKernel = false;
                    continue;
                }
            } else {
                buffer.resize(step);
                n = ::pread(read, buffer.data(), step, off_t(done));
                if (n < 0 && errno != EINTR) {
                    failure = "Cannot write \"" + path + "\": read it: " + std::strerror(errno);
                    return;
                }
                if (n > 0) {
                    try {
                        WriteAllAt(file.Get(), std::span(buffer.data(), std::size_t(n)), done, path);
                    } catch (const EDatabaseError &error) {
                        failure = error.what();
                        return;
                    }
                }
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failure = "Cannot write \"" + path + "\": write: " + std::strerror(errno);
                return;
            }
            if (n == 0) {
                failure = "Cannot write \"" + path +
                          "\": another program replaced or changed it since it was read; nothing was "
                          "changed, run the change again";
                return;
            }
            done += std::uint64_t(n);
        }
        if (!abandoned && ::fsync(file.Get()) != 0)
            failure = "Cannot write \"" + path + "\": sync: " + std::strerror(errno);
    }

    // The blocks of `bytes` that differ from the file read, written over the copy of it; the copy cut or
    // grown to their length.
    void WriteDifferences(std::span<const std::uint8_t> bytes) {
        const auto oldSize = std::uint64_t(readState.st_size);
        const std::uint64_t common = std::min<std::uint64_t>(oldSize, bytes.size());
        std::vector<std::uint8_t> old(kCompareStep);
        std::uint64_t runStart = 0;
        bool inRun = false;
        const auto endRun = [&](std::uint64_t end) {
            if (!inRun)
                return;
            WriteAllAt(file.Get(), bytes.subspan(runStart, end - runStart), runStart, path);
            written += end - runStart;
            inRun = false;
        };
        for (std::uint64_t at = 0; at < common;) {
            const std::size_t length = std::size_t(std::min<std::uint64_t>(common - at, kCompareStep));
            std::size_t got = 0;
            while (got < length) {
                const ssize_t n = ::pread(read, old.data() + got, length - got, off_t(at + got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    Fail(path, "read it", errno);
                if (n == 0)
                    FailChangedMeanwhile(path);
                got += std::size_t(n);
            }
            for (std::size_t block = 0; block < length; block += kBlock) {
                const std::size_t size = std::min(kBlock, length - block);
                const bool differs = std::memcmp(old.data() + block, bytes.data() + at + block, size) != 0;
                if (differs && !inRun) {
                    runStart = at + block;
                    inRun = true;
                } else if (!differs) {
                    endRun(at + block);
                }
            }
            at += length;
        }
        if (bytes.size() > common && !inRun) {
            runStart = common;
            inRun = true;
        }
        endRun(bytes.size());
        if (bytes.size() < oldSize && ::ftruncate(file.Get(), off_t(bytes.size())) != 0)
            Fail(path, "cut it to its length", errno);
    }

    std::string path;
    int read;
    struct stat readState;
    Temporary file;
    bool cloned = false;
    std::thread copier;
    std::atomic<bool> abandoned{false};
    std::string failure; // the copier's, read once it has ended
    std::uint64_t written = 0;
    bool committed = false;
};

FileReplacement::FileReplacement(const std::string &path, int read, const struct stat &readState) {
    if (!S_ISREG(readState.st_mode))
        throw EDatabaseError("Cannot write \"" + path + "\": it is no regular file");
    work_ = std::make_unique<Work>(path, read, readState);
    KeepOwnerAndMode(work_->file, path, readState);
    if (::ioctl(work_->file.Get(), FICLONE, read) == 0) {
        work_->cloned = true;
        return;
    }
    work_->copier = std::thread([work = work_.get()] { work->Copy(); });
}

FileReplacement::~FileReplacement() {
    work_->abandoned = true;
    if (work_->copier.joinable())
        work_->copier.join();
}

bool FileReplacement::Cloned() const noexcept { return work_->cloned; }

std::uint64_t FileReplacement::Written() const noexcept { return work_->written; }

void FileReplacement::Commit(std::span<const std::uint8_t> bytes) {
    Work &work = *work_;
    if (work.committed)
        throw EDatabaseError("Cannot write \"" + work.path + "\": it was replaced already");
    work.committed = true;
    if (work.copier.joinable())
        work.copier.join();
    if (!work.failure.empty())
        throw EDatabaseError(work.failure);
    work.WriteDifferences(bytes);
    work.file.Sync();
    // A change of the file read since (in place: its time; replaced: its inode) is found here.
    RenameOver(work.file, work.path, work.readState);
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
