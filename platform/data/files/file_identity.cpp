/*
 * Records which files a path names. Take resolves the path's links and opens the file and each
 * journal or log beside it with O_PATH. It stores each file's device and inode, then hands the
 * descriptor to the holder or closes it. ReplacedAt later resolves the path again and compares.
 */
#include "data/files/file_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace data::files {
namespace {

std::optional<std::string> RealPathOf(const std::string &path) {
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return std::nullopt;
    std::string resolved(real);
    std::free(real);
    return resolved;
}

FileIdentity::Id IdOf(const struct stat &info) {
    return {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
}

} // namespace

FileIdentity FileIdentity::Take(const std::string &path, const Holder &hold) {
    FileIdentity identity;
    auto real = RealPathOf(path);
    if (!real)
        return identity;
    identity.realPath_ = std::move(*real);
    // A suffix whose file is absent or cannot be opened or stat-ed is skipped, so present_ lists
    // only the files seen.
    for (const char *suffix : kSuffixes) {
        // Through a descriptor: what is held is what was looked at.
        const int fd = ::open((identity.realPath_ + suffix).c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            ::close(fd);
            continue;
        }
        identity.present_.push_back(IdOf(info));
        if (hold)
            hold(suffix, fd, info);
        else
            ::close(fd);
    }
    return identity;
}

bool FileIdentity::ReplacedAt(const std::string &path) const {
    const auto now = RealPathOf(path);
    if (!now)
        return false;
    if (*now != realPath_)
        return true;
    for (const char *suffix : kSuffixes) {
        struct stat info {};
        // A file now beside the path whose device and inode were not recorded counts as a
        // replacement; a recorded file that has since gone does not.
        if (::stat((realPath_ + suffix).c_str(), &info) == 0 &&
            std::find(present_.begin(), present_.end(), IdOf(info)) == present_.end())
            return true;
    }
    return false;
}

} // namespace data::files
