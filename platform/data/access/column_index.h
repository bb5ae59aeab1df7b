#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "data/access/table_data.h"

// Which rows of one text column may equal a value under the engine's BINARY or NOCASE collation, so that
// an equality needs no pass over every row. It answers a superset: the engine still tests each row it is
// given, so a hash that two texts share costs a row, never an answer.
namespace jet {

enum class Folding : std::uint8_t { Binary, Nocase };

class ColumnIndex {
public:
    // Over column `column` of `table`, which must outlive the index. Usable() is false when a cell holds
    // anything but text or NULL: the engine's type rules would then compare more than the texts.
    ColumnIndex(const TableData &table, std::size_t column, Folding folding);

    bool Usable() const noexcept { return usable_; }
    // The rows, ascending, whose text may equal `text` as the collation compares.
    std::vector<std::uint32_t> RowsForText(std::string_view text) const;
    // The rows, ascending, that may hold a number's text: the engine may compare a numeric value with a
    // text by its number.
    const std::vector<std::uint32_t> &NumericLookingRows() const noexcept { return numericLooking_; }

private:
    std::uint64_t Key(std::string_view text) const noexcept;

    Folding folding_;
    bool usable_ = true;
    struct Entry {
        std::uint64_t key;
        std::uint32_t row;
    };
    std::vector<Entry> entries_; // by key, then row
    std::vector<std::uint32_t> numericLooking_;
};

} // namespace jet
