/*
 * Reads a data page's row table in place, without copying, so a RowTable is valid only while the
 * bytes it spans are. Of checks that the count and every slot fit on the page. Bounds then checks
 * each row's extent against the slots and the page end.
 */
#include "data/access/row_table.h"

#include "data/access/little_endian.h"

namespace jet {
namespace {

// 13 bits let a row start anywhere from 0 to 8191.
constexpr unsigned kRowOffsetMask = 0x1FFF;
constexpr unsigned kRowDeleted = 0x4000;
constexpr unsigned kRowPointer = 0x8000;

} // namespace

std::optional<RowTable> RowTable::Of(std::span<const std::uint8_t> page, std::size_t countAt) {
    if (countAt + 2 > page.size())
        return std::nullopt;
    const unsigned count = Le16(page.data() + countAt);
    if (countAt + 2 + std::size_t{count} * 2 > page.size())
        return std::nullopt;
    return RowTable(page, countAt, count);
}

unsigned RowTable::Slot(unsigned row) const noexcept { return Le16(page_.data() + countAt_ + 2 + 2 * row); }

bool RowTable::Deleted(unsigned row) const noexcept { return (Slot(row) & kRowDeleted) != 0; }

// Live excludes both deleted and pointer rows. Deleted tests only its own bit, which lets RowAt
// follow a pointer row.
bool RowTable::Live(unsigned row) const noexcept { return (Slot(row) & (kRowDeleted | kRowPointer)) == 0; }

std::optional<RowBounds> RowTable::Bounds(unsigned row) const noexcept {
    const std::size_t firstData = countAt_ + 2 + std::size_t{count_} * 2;
    const std::size_t start = Slot(row) & kRowOffsetMask;
    // A row's end comes from the previous slot's offset alone, whatever that row's flags. Example:
    // on a 4096-byte page with slots at 4000 and 3900, row 0 spans 4000..4096 and row 1 spans
    // 3900..4000.
    const std::size_t end = row == 0 ? page_.size() : (Slot(row - 1) & kRowOffsetMask);
    if (start < firstData || start > end || end > page_.size())
        return std::nullopt;
    return RowBounds{start, end};
}

} // namespace jet
