#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace data::files {

// Puts `bytes` at `path` whole or not at all: written to a new file in the same folder that has no name
// until it is complete (O_TMPFILE; where the file system lacks it, a temporary name), synced, renamed over
// `path` (replacing a file there), and the folder synced. `mode` is filtered by the umask. On failure the
// new file is removed and EDatabaseError carries the system's words; a short write is a failure.
void WriteFileAtomically(const std::string &path, std::span<const std::uint8_t> bytes, mode_t mode);

// Puts `bytes` in place of the regular file at `path` as WriteFileAtomically does; readers see the old file
// or the new one, whole. `read` is the state of the file the change was made from (fstat of the descriptor
// it was read through): the new file takes its mode and owner, and when `path` no longer names that file in
// that state (device, inode, size, modification time) because another program replaced or wrote it,
// nothing is replaced and EDatabaseError says so. The caller holds its lock on the file meanwhile.
void ReplaceFileAtomically(const std::string &path, std::span<const std::uint8_t> bytes,
                           const struct stat &read);

// A replacement of the regular file at `path` that starts while the change is still being made: the new file
// (nameless, beside it, with its mode and owner) begins as a copy of the file the change was read from,
// `read` (open on it) in the state `readState` (its fstat). Where the file system lets two files share
// blocks (FICLONE: XFS, btrfs) the copy shares them at once; elsewhere the kernel copies the file, and
// syncs the copy, on a thread of its own meanwhile. Commit then writes only the blocks where `bytes` differ
// from the file read, syncs, and renames over `path` with the checks of ReplaceFileAtomically: the same
// file, byte for byte, as a whole write makes. Until Commit nothing is written at `path`; dropped without
// it, the new file goes. Throws EDatabaseError with the system's words.
class FileReplacement {
public:
    FileReplacement(const std::string &path, int read, const struct stat &readState);
    ~FileReplacement();
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    // Whether the new file began sharing the old one's blocks (else it began as a copy).
    bool Cloned() const noexcept;
    // Once: puts `bytes` in place of the file. The bytes Commit itself wrote are `Written()` after.
    void Commit(std::span<const std::uint8_t> bytes);
    std::uint64_t Written() const noexcept;

private:
    struct Work;
    std::unique_ptr<Work> work_;
};

// As WriteFileAtomically, but fails (EEXIST in the message) when a file is at `path`, even one that
// appeared while this one was written.
void CreateFileAtomically(const std::string &path, std::span<const std::uint8_t> bytes, mode_t mode);

// Removes the temporary files beside `path` that a writer of it left when it died (only where O_TMPFILE is
// missing, or between naming its new file and the rename). Called under the writers' lock on the file.
void RemoveLeftoverTemporaries(const std::string &path);

} // namespace data::files
