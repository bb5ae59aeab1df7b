/*
 * Classifies a database file by its first bytes. It opens the path read-only and refuses anything
 * that is not a regular file. It then reads up to 32 bytes, closes the descriptor and matches
 * those bytes against known signatures. A failure to open, stat or read throws EDatabaseError with
 * the system's message.
 */
#include "database_file_format.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "database_error.h"

namespace {

std::string SystemMessage(const char *what, int error) { return std::string(what) + ": " + std::strerror(error); }

} // namespace

DatabaseFileFormat DetectDatabaseFileFormat(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw EDatabaseError(SystemMessage("Cannot open the database file", errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = errno;
        ::close(fd);
        throw EDatabaseError(error ? SystemMessage("Cannot open the database file", error)
                                   : "Cannot open the database file: not a regular file");
    }
    std::array<char, 32> head{};
    std::size_t got = 0;
    // The loop ends only at 32 bytes or at end of file: a short read continues and EINTR retries,
    // so a 10-byte file leaves got at 10.
    while (got < head.size()) {
        const auto n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw EDatabaseError(SystemMessage("Cannot read the database file", error));
        }
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    ::close(fd);

    const std::string_view bytes(head.data(), got);
    if (bytes.empty())
        return DatabaseFileFormat::Empty;
    if (bytes.starts_with(std::string_view("SQLite format 3\0", 16)))
        return DatabaseFileFormat::PlainSqlite;
    // The 15-byte signature starts at offset 4, so the file needs at least 19 bytes; an 18-byte
    // file falls through.
    if (bytes.size() >= 19 && (bytes.substr(4, 15) == "Standard Jet DB" || bytes.substr(4, 15) == "Standard ACE DB"))
        return DatabaseFileFormat::AccessFormat;
    // Any non-empty file that matches no signature, including a very short one, is taken to be
    // encrypted.
    return DatabaseFileFormat::EncryptedSqlite;
}
