#include "data/files/held_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace data::files {
namespace {

struct Held {
    std::string realPath;
    int fd = -1;
};

} // namespace

// One state for the process: the modules carry their own copies of this code, which find the program's
// state by this name (the reader exports it).
extern "C" __attribute__((visibility("default"))) void *userlogin_held_file() {
    static Held held;
    return &held;
}

namespace {

Held &TheHeld() {
    using Lookup = void *(*)();
    const auto shared = reinterpret_cast<Lookup>(::dlsym(RTLD_DEFAULT, "userlogin_held_file"));
    return *static_cast<Held *>(shared ? shared() : userlogin_held_file());
}

bool NamesHeld(const char *path) {
    const Held &held = TheHeld();
    if (held.fd < 0 || !path)
        return false;
    // A path that names nothing any more is gone, held or not.
    char *real = ::realpath(path, nullptr);
    const bool same = real && held.realPath == real;
    std::free(real);
    return same;
}

} // namespace

void HoldFile(const std::string &realPath, int fd) { TheHeld() = {realPath, fd}; }

int OpenHeld(const char *path) {
    if (!NamesHeld(path))
        return -1;
    return ::fcntl(TheHeld().fd, F_DUPFD_CLOEXEC, 3);
}

std::optional<FileStamp> HeldStamp(const std::string &path) {
    if (!NamesHeld(path.c_str()))
        return std::nullopt;
    struct stat info {};
    if (::fstat(TheHeld().fd, &info) != 0)
        return std::nullopt;
    return FileStamp{std::uintmax_t(info.st_dev), std::uintmax_t(info.st_ino), std::uintmax_t(info.st_size),
                     std::int64_t(info.st_mtim.tv_sec), std::int64_t(info.st_mtim.tv_nsec)};
}

} // namespace data::files
