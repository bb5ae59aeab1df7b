#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

namespace data::files {

// Puts `bytes` at `path` whole or not at all: written to a new temporary file in the same folder, synced,
// renamed over `path` (replacing a file there), and the folder synced. `mode` is filtered by the umask. On
// failure the temporary file is removed and EDatabaseError carries the system's words.
void WriteFileAtomically(const std::string &path, std::span<const std::uint8_t> bytes, mode_t mode);

// Puts `bytes` in place of the regular file at `path` as WriteFileAtomically does, the new file taking the
// old one's mode and owner before it is renamed over it: readers see the old file or the new one, whole.
// A symbolic link or anything but a regular file at `path` is refused.
void ReplaceFileAtomically(const std::string &path, std::span<const std::uint8_t> bytes);

// As WriteFileAtomically, but fails (EEXIST in the message) when a file is at `path`, even one that
// appeared while this one was written.
void CreateFileAtomically(const std::string &path, std::span<const std::uint8_t> bytes, mode_t mode);

} // namespace data::files
