#include "data/access/column_index.h"

#include <algorithm>

namespace jet {
namespace {

// The engine's NOCASE compares up to the first NUL and folds ASCII letters only.
std::string_view BeforeNul(std::string_view text) { return text.substr(0, text.find('\0')); }

unsigned char FoldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// FNV-1a: the texts are short and the keys only group candidates.
template <typename Fold> std::uint64_t Hash(std::string_view text, Fold fold) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= fold(static_cast<unsigned char>(c));
        hash *= 1099511628211ull;
    }
    return hash;
}

// Everything the engine's text-to-number reading could accept: blanks, digits, signs, a point, an
// exponent, with at least one digit.
bool MayReadAsNumber(std::string_view text) {
    bool digit = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (std::string_view(" \t\n\v\f\r+-.eE").find(c) == std::string_view::npos)
            return false;
    }
    return digit;
}

} // namespace

ColumnIndex::ColumnIndex(const TableData &table, std::size_t column, Folding folding) : folding_(folding) {
    const std::size_t stride = table.columns.size();
    const std::size_t rows = table.RowCount();
    if (column >= stride || rows > UINT32_MAX) {
        usable_ = false;
        return;
    }
    entries_.reserve(rows);
    for (std::size_t row = 0; row < rows; ++row) {
        const Value &value = table.cells[row * stride + column];
        if (value.kind == Value::Kind::Null)
            continue;
        if (value.kind != Value::Kind::Text) {
            usable_ = false;
            entries_ = {};
            numericLooking_ = {};
            return;
        }
        entries_.push_back({Key(value.bytes), static_cast<std::uint32_t>(row)});
        if (MayReadAsNumber(value.bytes))
            numericLooking_.push_back(static_cast<std::uint32_t>(row));
    }
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry &a, const Entry &b) { return a.key != b.key ? a.key < b.key : a.row < b.row; });
}

std::uint64_t ColumnIndex::Key(std::string_view text) const noexcept {
    if (folding_ == Folding::Nocase)
        return Hash(BeforeNul(text), FoldAscii);
    return Hash(text, [](unsigned char c) { return c; });
}

std::vector<std::uint32_t> ColumnIndex::RowsForText(std::string_view text) const {
    const std::uint64_t key = Key(text);
    auto first = std::lower_bound(entries_.begin(), entries_.end(), key,
                                  [](const Entry &entry, std::uint64_t k) { return entry.key < k; });
    std::vector<std::uint32_t> rows;
    for (; first != entries_.end() && first->key == key; ++first)
        rows.push_back(first->row);
    return rows;
}

} // namespace jet
