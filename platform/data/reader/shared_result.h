#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// The reader's sink for a statement's rows: the first kSharedResultCells are held; a result that reaches
// that many goes on into the memory file `file` as the engine steps it, each cell written once where the
// layout wants it (text and null bytes in regions of their own, moved behind the end offsets at Finish).
// Without a memory file (-1) every row is held. A result left unfinished (the statement failed) lets its
// written pages go, and the file serves the next result.
class SharedResultWriter final : public ResultSink {
public:
    // `file` is the reader's memory file; set to -1 when it is handed over or can no longer be used.
    explicit SharedResultWriter(int &file) noexcept : file_(file) {}
    ~SharedResultWriter() override;
    SharedResultWriter(const SharedResultWriter &) = delete;
    SharedResultWriter &operator=(const SharedResultWriter &) = delete;

    void Columns(std::vector<std::string> names) override;
    void Cell(std::string_view text, bool null) override;
    void RowEnd() override;

    // Ends the layout: the memory file cut to its size and sealed for good, its size returned; 0 when the
    // result is held instead (Held()).
    std::size_t Finish();
    const HeldResult &Held() const noexcept { return held_; }

private:
    bool Spill() noexcept;
    void Release() noexcept;

    int &file_;
    HeldResult held_;
    char *mapped_ = nullptr;
    bool spillTried_ = false;
    std::size_t headerSize_ = 0;
    std::uint64_t maxCells_ = 0; // what the regions hold
    std::uint64_t rows_ = 0;
    std::uint64_t cells_ = 0;
    std::uint64_t textSize_ = 0;
};

// The program's side: the result in the memory file `fd` (taken over, closed here), which must be sealed
// against writing, growing and shrinking and be `size` bytes long. Throws EDatabaseError otherwise.
HeldResult MapSharedResult(int fd, std::size_t size);

} // namespace data::reader
