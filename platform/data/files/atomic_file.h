#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

// Puts `bytes` at `path` whole or not at all: written to a new temporary file in the same folder, synced,
// renamed over `path` (replacing a file there), and the folder synced. `mode` is filtered by the umask. On
// failure the temporary file is removed and EDatabaseError carries the system's words.
void WriteFileAtomically(const std::string &path, std::span<const std::uint8_t> bytes, mode_t mode);
