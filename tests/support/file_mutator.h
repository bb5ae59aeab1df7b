#pragma once

#include <bit>
#include <cstddef>
#include <random>
#include <string>

// Damaged copies of a database file for the corruption runs: bits flipped, a word overwritten with an
// extreme or a page number, a page wiped or filled with noise, one page copied over another, or the file
// cut short; one to three of these at a time.
struct MutationTarget {
    std::size_t pageSize = 0;
    std::endian wordOrder = std::endian::little;
    std::size_t maxBitFlips = 8;
    // The header page is hit one time in ten only and never wiped or overwritten, so that most mutants
    // get past opening.
    bool spareHeaderPage = false;
    // Page heads are aimed at too (row counts, row offsets, usage-map bytes), and words take row
    // addresses (page << 8 | row) and random values.
    bool aimAtRows = false;
};

std::string Mutate(const std::string &original, const MutationTarget &target, std::mt19937 &random);
