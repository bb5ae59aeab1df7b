#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace data::files {

// The database file a path names and the journal and log files beside it, as they were at one moment: what
// a reader of that file holds, and what tells, later, that the path names other files. Taken from metadata
// only (the path's links resolved, each file's device and inode); no byte of a file is read.
class FileIdentity {
public:
    struct Id {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const Id &) const = default;
    };
    // Beside the file: the engine's journal and log files, which belong to its state as much as it does.
    static constexpr const char *kSuffixes[] = {"", "-journal", "-wal", "-shm"};

    // Handed each file present, through a descriptor opened with O_PATH that it now owns: `suffix` is empty
    // for the file itself.
    using Holder = std::function<void(std::string_view suffix, int pathDescriptor, const struct stat &info)>;

    // The identity now of what `path` names. Without a holder the descriptors are closed at once. A path
    // that names nothing gives an empty real path.
    static FileIdentity Take(const std::string &path, const Holder &hold = {});
    // As another process took it (the reader tells the window what it holds).
    FileIdentity(std::string realPath, std::vector<Id> present)
        : realPath_(std::move(realPath)), present_(std::move(present)) {}

    const std::string &RealPath() const noexcept { return realPath_; }
    const std::vector<Id> &Present() const noexcept { return present_; }

    // Whether `path` names other files now: another file by its links, or a journal or log beside it that
    // was not there. A path that names nothing now is not: what was taken is what is read, and the engine
    // says the rest.
    bool ReplacedAt(const std::string &path) const;

private:
    FileIdentity() = default;
    std::string realPath_;
    std::vector<Id> present_;
};

} // namespace data::files
