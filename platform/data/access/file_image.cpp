#include "file_image.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "database_error.h"

namespace jet {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void Fail(const std::string &path, int error) {
    throw EDatabaseError("Cannot open the database file \"" + path + "\": " + std::strerror(error));
}

} // namespace

std::vector<std::uint8_t> ReadFileImage(const std::string &path, std::size_t maxBytes) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.Get() < 0)
        Fail(path, errno);
    struct stat info{};
    if (::fstat(fd.Get(), &info) != 0)
        Fail(path, errno);
    if (!S_ISREG(info.st_mode))
        throw EDatabaseError("Cannot open the database file \"" + path + "\": not a regular file");
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        throw EDatabaseError("The database file \"" + path + "\" is larger than this program reads (" +
                             std::to_string(maxBytes >> 20) + " MiB)");

    std::vector<std::uint8_t> image(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < image.size()) {
        ssize_t n = ::read(fd.Get(), image.data() + done, image.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail(path, errno);
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    image.resize(done);
    return image;
}

} // namespace jet
