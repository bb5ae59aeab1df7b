#pragma once

#include <cstdint>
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

// As WriteFileAtomically, but fails (EEXIST in the message) when a file is at `path`, even one that
// appeared while this one was written.
void CreateFileAtomically(const std::string &path, std::span<const std::uint8_t> bytes, mode_t mode);

// Removes the temporary files beside `path` that a writer of it left when it died (only where O_TMPFILE is
// missing, or between naming its new file and the rename). Called under the writers' lock on the file.
void RemoveLeftoverTemporaries(const std::string &path);

} // namespace data::files
