#include "data/access/column_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace jet {
namespace {

constexpr std::uint64_t kLowBits = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The engine's NOCASE compares up to the first NUL and folds ASCII letters only.
std::string_view BeforeNul(std::string_view text) {
    const void *nul = std::memchr(text.data(), '\0', text.size());
    return nul ? text.substr(0, std::size_t(static_cast<const char *>(nul) - text.data())) : text;
}

unsigned char FoldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// FoldAscii on eight bytes at once: a byte with its top bit set is no letter, whatever its low seven are.
std::uint64_t FoldAsciiWord(std::uint64_t word) {
    const std::uint64_t low = word & ~kHighBits;
    const std::uint64_t fromA = low + 0x3F3F3F3F3F3F3F3Full; // top bit: at least 'A'
    const std::uint64_t pastZ = low + 0x2525252525252525ull; // top bit: past 'Z'
    const std::uint64_t upper = fromA & ~pastZ & ~word & kHighBits;
    return word | upper >> 2;
}

// Up to eight bytes, the first in the lowest.
std::uint64_t Word(const char *at, std::size_t size) {
    std::uint64_t word = 0;
    if (size >= 8) {
        std::memcpy(&word, at, 8);
        if constexpr (std::endian::native == std::endian::big)
            word = __builtin_bswap64(word);
        return word;
    }
    for (std::size_t i = 0; i < size; ++i)
        word |= std::uint64_t{static_cast<unsigned char>(at[i])} << 8 * i;
    return word;
}

std::uint64_t Mix(std::uint64_t hash) {
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53ull;
    return hash ^ hash >> 33;
}

// Eight bytes a step, folded and cut at the first NUL for NOCASE: the hash only picks a group, whose rows
// are then compared.
template <bool Nocase> std::uint64_t Hash(std::string_view text) {
    std::uint64_t hash = 0x9E3779B97F4A7C15ull;
    std::size_t length = 0;
    for (std::size_t at = 0; at < text.size(); at += 8) {
        std::size_t taken = std::min<std::size_t>(text.size() - at, 8);
        std::uint64_t word = Word(text.data() + at, taken);
        bool cut = false;
        if constexpr (Nocase) {
            // The lowest zero byte is found exactly (a borrow only marks bytes above it); one past the
            // text's end cuts it where it ends.
            if (const std::uint64_t zero = (word - kLowBits) & ~word & kHighBits) {
                taken = std::size_t(std::countr_zero(zero)) / 8;
                word &= taken == 0 ? 0 : ~0ull >> (64 - 8 * taken);
                cut = true;
            }
            word = FoldAsciiWord(word);
        }
        hash = (hash ^ word) * 0x880355F21E6D1965ull;
        hash ^= hash >> 29;
        length += taken;
        if (cut)
            break;
    }
    return Mix(hash ^ length);
}

// Everything the engine's text-to-number reading could accept: blanks, digits, signs, a point, an
// exponent, with at least one digit.
enum CharClass : std::uint8_t { kOther, kDigit, kPartOfNumber };
constexpr std::array<std::uint8_t, 256> kNumberChars = [] {
    std::array<std::uint8_t, 256> classes{};
    for (const char c : std::string_view(" \t\n\v\f\r+-.eE"))
        classes[static_cast<unsigned char>(c)] = kPartOfNumber;
    for (char c = '0'; c <= '9'; ++c)
        classes[static_cast<unsigned char>(c)] = kDigit;
    return classes;
}();

bool MayReadAsNumber(std::string_view text) {
    bool digit = false;
    for (const char c : text) {
        const std::uint8_t kind = kNumberChars[static_cast<unsigned char>(c)];
        if (kind == kOther)
            return false;
        digit = digit || kind == kDigit;
    }
    return digit;
}

// About 500 rows a group, at most 2048 groups: a lookup reads one group's few blocks, and the blocks
// being filled stay in the caches.
unsigned GroupBits(std::size_t rows) { return std::min(unsigned(std::bit_width(rows / 512)), 11u); }

} // namespace

ColumnIndex::ColumnIndex(const TableData &table, std::size_t column, Folding folding)
    : table_(table), column_(column), folding_(folding), rowCount_(table.RowCount()) {
    if (column >= table.columns.size() || rowCount_ >= UINT32_MAX)
        Unusable();
}

void ColumnIndex::Unusable() noexcept {
    usable_ = false;
    next_ = rowCount_;
    entries_.reset();
    nextBlock_ = firstBlock_ = lastBlock_ = filled_ = numericLooking_ = {};
}

std::string_view ColumnIndex::Compared(std::string_view text) const noexcept {
    return folding_ == Folding::Nocase ? BeforeNul(text) : text;
}

std::uint32_t ColumnIndex::Key(std::string_view text) const noexcept {
    return static_cast<std::uint32_t>((folding_ == Folding::Nocase ? Hash<true>(text) : Hash<false>(text)) >>
                                      32);
}

bool ColumnIndex::Alike(std::string_view a, std::string_view b) const noexcept {
    if (folding_ == Folding::Binary)
        return a == b;
    a = Compared(a);
    b = Compared(b);
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return FoldAscii(static_cast<unsigned char>(x)) == FoldAscii(static_cast<unsigned char>(y));
           });
}

void ColumnIndex::Start() {
    const unsigned bits = GroupBits(rowCount_);
    const std::size_t groups = std::size_t{1} << bits;
    // Every group's last block may be part empty.
    const std::size_t blocks = rowCount_ / kBlockEntries + groups + 1;
    auto entries = std::make_unique_for_overwrite<Entry[]>(blocks * kBlockEntries);
    nextBlock_.assign(blocks, kNoBlock);
    firstBlock_.assign(groups, kNoBlock);
    lastBlock_.assign(groups, kNoBlock);
    filled_.assign(groups, 0);
    entries_ = std::move(entries);
    groupShift_ = 32 - bits;
}

bool ColumnIndex::Extend(std::size_t rows) {
    if (Complete())
        return true;
    if (!entries_)
        Start();
    const std::size_t stride = table_.columns.size();
    const std::size_t end = rowCount_ - next_ <= rows ? rowCount_ : next_ + rows;
    for (; next_ < end; ++next_) {
        const Value &value = table_.cells[next_ * stride + column_];
        if (value.kind == Value::Kind::Null)
            continue;
        if (value.kind != Value::Kind::Text) {
            Unusable();
            return true;
        }
        // What may throw comes first, so that a row is indexed whole or not at all.
        if (MayReadAsNumber(value.bytes))
            numericLooking_.push_back(static_cast<std::uint32_t>(next_));
        const std::uint32_t key = Key(value.bytes);
        const std::size_t group = Group(key);
        if (lastBlock_[group] == kNoBlock || filled_[group] == kBlockEntries) {
            const auto block = static_cast<std::uint32_t>(blocksUsed_++);
            (lastBlock_[group] == kNoBlock ? firstBlock_[group] : nextBlock_[lastBlock_[group]]) = block;
            lastBlock_[group] = block;
            filled_[group] = 0;
        }
        entries_[lastBlock_[group] * kBlockEntries + filled_[group]++] = {key,
                                                                          static_cast<std::uint32_t>(next_)};
    }
    return Complete();
}

std::vector<std::uint32_t> ColumnIndex::RowsForText(std::string_view text) const {
    std::vector<std::uint32_t> rows;
    if (!usable_ || !entries_)
        return rows;
    const std::uint32_t key = Key(text);
    const std::size_t group = Group(key);
    for (std::uint32_t block = firstBlock_[group]; block != kNoBlock; block = nextBlock_[block]) {
        const Entry *entry = &entries_[block * kBlockEntries];
        const std::size_t count = block == lastBlock_[group] ? filled_[group] : kBlockEntries;
        for (std::size_t i = 0; i < count; ++i)
            if (entry[i].key == key &&
                Alike(table_.cells[entry[i].row * table_.columns.size() + column_].bytes, text))
                rows.push_back(entry[i].row);
    }
    return rows;
}

} // namespace jet
