// What an encrypted open costs per generation: the key derivation of a passphrase (median of a few runs)
// and one pass over every page of a 2 MiB file. Prints its figures; nothing is checked here.
#include <cstdio>
#include <exception>
#include <vector>

#include "bench/support/bench_support.h"
#include "data/files/sqlite_header.h"
#include "data/sqlite/cipher_format.h"

namespace {

using bench::Clock;
using sqlite::cipher::Generation;

constexpr int kRuns = 5;
constexpr std::size_t kImageBytes = 2 << 20;
// A raw key: the page figures leave the derivation out.
constexpr char kRawKey[] = "x'000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'";

template <typename F> double MedianMs(F &&run) {
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        run();
        ms.push_back(bench::MillisecondsSince(start));
    }
    return bench::Median(ms);
}

// A plain image laid out for the generation: a header page, the rest empty pages.
std::vector<std::uint8_t> PlainImage(const Generation &generation) {
    std::vector<std::uint8_t> image(kImageBytes / generation.pageSize * generation.pageSize);
    data::files::LayOutSqliteHeader(image, generation.pageSize, std::uint8_t(generation.Reserve()));
    return image;
}

} // namespace

int main() {
    std::printf("%-10s %8s %10s %18s %20s\n", "generation", "rounds", "hash", "derivation (ms)",
                "2 MiB of pages (ms)");
    const std::uint8_t salt[sqlite::cipher::kSaltSize] = {1, 2,  3,  4,  5,  6,  7,  8,
                                                          9, 10, 11, 12, 13, 14, 15, 16};
    for (const Generation &generation : sqlite::cipher::StandardGenerations()) {
        const double derivation =
            MedianMs([&] { sqlite::cipher::DeriveKeys("bench passphrase", salt, generation); });

        const auto encrypted = sqlite::cipher::EncryptImage(PlainImage(generation), kRawKey, generation);
        const auto keys = sqlite::cipher::Unlock(encrypted, kRawKey, {&generation, 1});
        std::vector<std::uint8_t> page(generation.pageSize);
        bool allRead = true;
        const double pages = MedianMs([&] {
            for (std::size_t offset = 0; offset < encrypted.size(); offset += generation.pageSize)
                allRead &= sqlite::cipher::DecryptPage(
                    keys, std::uint32_t(offset / generation.pageSize + 1),
                    std::span(encrypted).subspan(offset, generation.pageSize), page);
        });
        std::printf("%-10d %8d %10s %18.1f %20.2f%s\n", generation.number, generation.kdfIterations,
                    generation.hash == Generation::Hash::Sha1 ? "SHA-1" : "SHA-512", derivation, pages,
                    allRead ? "" : "  (a page failed its check)");
    }

    // What opening costs: every generation is tried, their derivations at once.
    std::printf("\n%-10s %28s %28s\n", "file of", "unlock, right password (ms)",
                "unlock, wrong password (ms)");
    for (const Generation &generation : sqlite::cipher::StandardGenerations()) {
        const auto encrypted =
            sqlite::cipher::EncryptImage(PlainImage(generation), "bench passphrase", generation);
        const auto all = sqlite::cipher::StandardGenerations();
        const double right = MedianMs([&] { sqlite::cipher::Unlock(encrypted, "bench passphrase", all); });
        const double wrong = MedianMs([&] {
            try {
                sqlite::cipher::Unlock(encrypted, "not the passphrase", all);
            } catch (const std::exception &) {
            }
        });
        std::printf("gen %-6d %28.1f %28.1f\n", generation.number, right, wrong);
    }
    return 0;
}
