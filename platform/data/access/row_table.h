#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The row table of a data page: a row count at the format's offset, then one 16-bit slot per row holding
// the row's start (low 13 bits) and its flags. A row ends where the row before it starts, the first one at
// the end of the page.
namespace jet {

struct RowBounds {
    std::size_t start = 0;
    std::size_t end = 0;
};

class RowTable {
public:
    // nullopt when the page is too short for its slots. `countAt` is the library's row_count_offset.
    static std::optional<RowTable> Of(std::span<const std::uint8_t> page, std::size_t countAt);

    unsigned Count() const noexcept { return count_; }
    bool Deleted(unsigned row) const noexcept;
    // A pointer row only says where a moved row now stands; that row is met on its own page.
    bool Live(unsigned row) const noexcept;
    // nullopt unless the row lies between the slots and the end of the page (it may be empty).
    std::optional<RowBounds> Bounds(unsigned row) const noexcept;

private:
    RowTable(std::span<const std::uint8_t> page, std::size_t countAt, unsigned count) noexcept
        : page_(page), countAt_(countAt), count_(count) {}
    unsigned Slot(unsigned row) const noexcept;

    std::span<const std::uint8_t> page_;
    std::size_t countAt_;
    unsigned count_;
};

} // namespace jet
