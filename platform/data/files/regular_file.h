#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/files/descriptor.h"

namespace data::files {

// A database file opened read-only by us, before or instead of any engine. Only regular files are taken:
// a folder, a device or a pipe could block or never end.
class RegularFile {
public:
    enum class Link { Follow, Refuse };
    // Throws EDatabaseError with the system's words, `what` the file is and its path (never created when
    // missing); with Link::Refuse also when the path itself is a symbolic link.
    explicit RegularFile(const std::string &path, std::string_view what = "the database file",
                         Link link = Link::Follow);

    std::uintmax_t Size() const noexcept { return size_; }
    // The permission bits of the file opened (st_mode & 07777).
    unsigned Permissions() const noexcept { return permissions_; }
    [[noreturn]] void Fail(const char *reason) const;
    // Up to `count` bytes from the start; fewer when the file is shorter.
    std::vector<std::uint8_t> ReadStart(std::size_t count);

private:
    std::string path_;
    std::string what_;
    Descriptor fd_;
    std::uintmax_t size_ = 0;
    unsigned permissions_ = 0;
};

// What tells one state of a file from the next: a rewrite changes its size or time, a replacement its
// identity.
struct FileStamp {
    std::uintmax_t device = 0;
    std::uintmax_t inode = 0;
    std::uintmax_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const FileStamp &) const = default;
};

// Throws EDatabaseError as RegularFile does.
FileStamp StampOf(const std::string &path);

} // namespace data::files
