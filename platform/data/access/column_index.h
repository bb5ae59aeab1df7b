#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "data/access/table_data.h"

// Which rows of one text column may equal a value under the engine's BINARY or NOCASE collation, so that
// an equality needs no pass over every row. It answers a superset: the engine still tests each row it is
// given, so a text that only looks equal here costs a row, never an answer.
//
// It is built a piece at a time (Extend), so that a connection with nothing else to do can build it ahead
// of the first equality and stop at once when a statement comes.
namespace jet {

enum class Folding : std::uint8_t { Binary, Nocase };

class ColumnIndex {
public:
    // Over column `column` of `table`, which must outlive the index; nothing is indexed yet.
    ColumnIndex(const TableData &table, std::size_t column, Folding folding);

    // Indexes up to `rows` more rows; true once every row is in. Throws std::bad_alloc, after which the
    // build may go on from where it was.
    bool Extend(std::size_t rows);
    bool Complete() const noexcept { return next_ == rowCount_; }

    // Once complete. Usable() is false when a cell holds anything but text or NULL: the engine's type
    // rules would then compare more than the texts.
    bool Usable() const noexcept { return usable_; }
    // The rows, ascending, whose text may equal `text` as the collation compares.
    std::vector<std::uint32_t> RowsForText(std::string_view text) const;
    // The rows, ascending, that may hold a number's text: the engine may compare a numeric value with a
    // text by its number.
    const std::vector<std::uint32_t> &NumericLookingRows() const noexcept { return numericLooking_; }

private:
    // A text's hash and its row. The rows go into groups by the hash's top bits, each group a chain of
    // blocks filled in row order: one pass over the rows, writing to no more places at once than the
    // caches hold (a table of heads, or a sort, costs a miss or more a row).
    struct Entry {
        std::uint32_t key;
        std::uint32_t row;
    };
    static constexpr std::size_t kBlockEntries = 64;
    static constexpr std::uint32_t kNoBlock = UINT32_MAX;

    // What the collation compares of a text: NOCASE goes no further than a NUL.
    std::string_view Compared(std::string_view text) const noexcept;
    bool Alike(std::string_view a, std::string_view b) const noexcept;
    std::uint32_t Key(std::string_view text) const noexcept;
    std::size_t Group(std::uint32_t key) const noexcept {
        return std::size_t(std::uint64_t{key} >> groupShift_);
    }
    void Start();
    void Unusable() noexcept;

    const TableData &table_;
    std::size_t column_;
    Folding folding_;
    std::size_t rowCount_;
    std::size_t next_ = 0; // the first row not yet indexed
    bool usable_ = true;
    unsigned groupShift_ = 32;
    std::unique_ptr<Entry[]> entries_; // the blocks, one after another
    std::size_t blocksUsed_ = 0;
    std::vector<std::uint32_t> nextBlock_;                       // per block: the group's next, or kNoBlock
    std::vector<std::uint32_t> firstBlock_, lastBlock_, filled_; // per group; filled_: of its last block
    std::vector<std::uint32_t> numericLooking_;
};

} // namespace jet
