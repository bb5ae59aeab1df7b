/*
 * Produces one damaged copy of a database file by applying one to three damages, chosen at random,
 * to a copy of the original, with every draw taken from the caller's generator so that one seed
 * gives the same mutant again. pick draws uniformly below a bound, offset places single bytes and
 * words while keeping away from the header page, and the page damages work in whole pages of
 * target.pageSize.
 */
#include "file_mutator.h"

#include <cstdint>
#include <vector>

namespace {

enum class Mutation { BitFlips, Word, RowWord, PageWiped, PageCopied, CutShort };

} // namespace

std::string Mutate(const std::string &original, const MutationTarget &target, std::mt19937 &random) {
    std::string bytes = original;
    const std::size_t pageSize = target.pageSize;
    // Only whole pages count, so a partial page at the end is never wiped or copied; 10000 bytes
    // with 4096-byte pages gives 2 pages.
    const std::size_t pages = bytes.size() / pageSize;
    auto pick = [&](std::size_t below) {
        return std::uniform_int_distribution<std::size_t>(0, below - 1)(random);
    };
    auto offset = [&](std::size_t room) {
        // Without a spared header, `room` keeps the last `room` bytes out of reach so that a
        // 4-byte word fits.
        if (!target.spareHeaderPage)
            return pick(bytes.size() - room);
        // With the header spared, one offset in ten falls anywhere in the file and the rest start
        // at pageSize, past the first page.
        return pick(10) == 0 ? pick(bytes.size()) : pageSize + pick(bytes.size() - pageSize);
    };
    // The first page a wipe or a copy may hit.
    const std::size_t firstPage = target.spareHeaderPage ? 1 : 0;
    std::vector<Mutation> mutations{Mutation::BitFlips, Mutation::Word};
    if (target.aimAtRows)
        mutations.push_back(Mutation::RowWord);
    mutations.insert(mutations.end(), {Mutation::PageWiped, Mutation::PageCopied, Mutation::CutShort});

    // rounds is 1, 2 or 3.
    const int rounds = 1 + static_cast<int>(pick(3));
    for (int round = 0; round < rounds; ++round) {
        switch (mutations[pick(mutations.size())]) {
        case Mutation::BitFlips:
            for (std::size_t n = 1 + pick(target.maxBitFlips); n > 0; --n)
                bytes[offset(0)] ^= static_cast<char>(1 << pick(8));
            break;
        case Mutation::Word: {
            // Row addresses pack page << 8 | row, so page 3, row 2 gives 0x302. Page numbers are
            // drawn a few past the last page, so out-of-range references also occur.
            std::vector<std::uint32_t> choices{0u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u};
            if (target.aimAtRows)
                choices.insert(choices.end(), {static_cast<std::uint32_t>(pick(pages + 4)),
                                               static_cast<std::uint32_t>(pick(pages + 4) << 8 | pick(4)),
                                               static_cast<std::uint32_t>(random())});
            else
                choices.push_back(static_cast<std::uint32_t>(pick(pages + 2)));
            const std::uint32_t value = choices[pick(choices.size())];
            const std::size_t at = offset(target.spareHeaderPage ? 0 : 4);
            for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
                // Byte i of the word gets the value's byte i in little-endian files and byte 3 - i
                // in big-endian ones, so 0x102 is stored as 02 01 00 00 in a little-endian file.
                const std::size_t shift = target.wordOrder == std::endian::little ? i : 3 - i;
                bytes[at + i] = static_cast<char>(value >> (8 * shift));
            }
            break;
        }
        case Mutation::RowWord: {
            // Hits one of the first 64 bytes of a page after the first, and stores the 16-bit
            // value low byte first.
            const std::size_t at = (1 + pick(pages - 1)) * pageSize + pick(64);
            const std::uint16_t value = pick(2) ? static_cast<std::uint16_t>(random())
                                                : static_cast<std::uint16_t>(pick(pageSize + 8));
            bytes[at] = static_cast<char>(value);
            bytes[at + 1] = static_cast<char>(value >> 8);
            break;
        }
        case Mutation::PageWiped: {
            const std::size_t page = firstPage + pick(pages - firstPage);
            const bool noise = pick(2) != 0;
            for (std::size_t i = 0; i < pageSize; ++i)
                bytes[page * pageSize + i] = noise ? static_cast<char>(random()) : '\0';
            break;
        }
        case Mutation::PageCopied: {
            const std::size_t from = pick(pages), to = firstPage + pick(pages - firstPage);
            // Copies from `original`, not from `bytes`, so the copied page holds undamaged
            // contents even after earlier rounds.
            bytes.replace(to * pageSize, pageSize, original, from * pageSize, pageSize);
            break;
        }
        case Mutation::CutShort:
            // The cut ends the rounds at once.
            bytes.resize(pick(bytes.size()));
            return bytes;
        }
    }
    return bytes;
}
