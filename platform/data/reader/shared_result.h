#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "data/query_backend.h"

// A result of many rows handed from the reader in one piece: the reader lays it out in a memory file
// (memfd), seals it against any change and passes the descriptor over the socket; the program maps it
// read-only and reads the cells where they lie, without a copy. Layout, little-endian: the column count
// (4 bytes) and each column's name (a 4-byte length and the bytes), the row count, the cell count and the
// text's size (8 bytes each), a 4-byte end offset a cell, a byte a cell (1: NULL), the text.
namespace data::reader {

// Results of fewer cells go in a frame of their own: one row checked is never left in shared memory.
inline constexpr std::size_t kSharedResultCells = 1024;

// The bytes `result` takes laid out; 0 when it cannot be (its text is past what 4-byte offsets reach).
std::size_t SharedResultSize(const HeldResult &result) noexcept;
// Lays `result` out into `into`, of SharedResultSize(result) bytes.
void WriteSharedResult(const HeldResult &result, char *into) noexcept;

// The result laid out in `bytes`, whose memory `keep` keeps: its cells are views into it. Every count and
// offset is checked first (the reader is untrusted); a damaged layout throws EDatabaseError.
HeldResult ReadSharedResult(std::shared_ptr<const void> keep, std::string_view bytes);

// The reader's side: a memory file made before the reader's limits forbid growing a file, large enough for
// any result, sparse until written. -1 when the kernel has no memfd.
int MakeSharedResultFile() noexcept;
// Lays `result` out into `fd`, cut to its size, and seals it for good. False (the caller sends a frame
// instead) when it cannot.
bool FillSharedResultFile(int fd, const HeldResult &result) noexcept;

// The program's side: the result in the memory file `fd` (taken over, closed here), which must be sealed
// against writing, growing and shrinking and be `size` bytes long. Throws EDatabaseError otherwise.
HeldResult MapSharedResult(int fd, std::size_t size);

} // namespace data::reader
