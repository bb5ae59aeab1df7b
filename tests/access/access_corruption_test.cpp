// Damaged files: a fixed set of mutated copies of the test files, each of which must end in names and
// answers or in a clear EDatabaseError, never in a crash, a hang or runaway memory. Run under the
// sanitizers by `make test-sanitize`.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>

#include "access_test_support.h"
#include "data/database_error.h"
#include "user_store_session.h"

using namespace access_test;

namespace {

struct Source {
    std::string file;
    std::string password;
};

const std::vector<Source> kSources = {
    {"ascii.mdb", "dbpass"},
    {"unicode.mdb", "密码12"},
    {"edge.mdb", ""},
    {"nulls.mdb", ""},
    {"deleted.mdb", ""},
    {"many.mdb", "20charpassword_xxxxx"},
    {"with_id.mdb", ""},
    {"jet3_testV1997.mdb", ""},
    {"jet3_rc4encoded_db97-enc.mdb", ""},
    {"jet4_rc4encoded_db-enc.mdb", ""},
};
constexpr int kMutantsPerSource = 40;
constexpr std::uint32_t kSeed = 0x5EED2024;

// One damaged copy: bytes flipped, words overwritten with page numbers and extremes, a page wiped or
// copied over another, or the file cut short. The header page is spared most of the time, so that most
// mutants reach the catalog and the tables.
std::string Mutate(const std::string &original, std::mt19937 &rng) {
    std::string bytes = original;
    const std::size_t pageSize = static_cast<unsigned char>(bytes[0x14]) == 0 ? 2048 : 4096;
    const std::size_t pages = bytes.size() / pageSize;
    auto pick = [&](std::size_t below) {
        return std::uniform_int_distribution<std::size_t>(0, below - 1)(rng);
    };
    auto bodyOffset = [&] {
        return pick(10) == 0 ? pick(bytes.size()) : pageSize + pick(bytes.size() - pageSize);
    };
    const int rounds = 1 + static_cast<int>(pick(3));
    for (int round = 0; round < rounds; ++round) {
        switch (pick(6)) {
        case 0: // bit flips
            for (std::size_t n = 1 + pick(16); n > 0; --n)
                bytes[bodyOffset()] ^= static_cast<char>(1 << pick(8));
            break;
        case 1: { // a 32-bit word set to an extreme or to a page address
            const std::uint32_t choices[] = {0u,
                                             0xFFFFFFFFu,
                                             0x7FFFFFFFu,
                                             0x80000000u,
                                             static_cast<std::uint32_t>(pick(pages + 4)),
                                             static_cast<std::uint32_t>(pick(pages + 4) << 8 | pick(4)),
                                             static_cast<std::uint32_t>(rng())};
            std::uint32_t v = choices[pick(std::size(choices))];
            std::size_t at = bodyOffset();
            for (int i = 0; i < 4 && at + i < bytes.size(); ++i)
                bytes[at + i] = static_cast<char>(v >> (8 * i));
            break;
        }
        case 2: { // a 16-bit word in a page's head: row counts, row offsets, usage-map bytes
            std::size_t page = 1 + pick(pages - 1);
            std::size_t at = page * pageSize + pick(64);
            std::uint16_t v =
                pick(2) ? static_cast<std::uint16_t>(rng()) : static_cast<std::uint16_t>(pick(pageSize + 8));
            bytes[at] = static_cast<char>(v);
            bytes[at + 1] = static_cast<char>(v >> 8);
            break;
        }
        case 3: { // a page wiped or filled with noise
            std::size_t page = 1 + pick(pages - 1);
            bool noise = pick(2) != 0;
            for (std::size_t i = 0; i < pageSize; ++i)
                bytes[page * pageSize + i] = noise ? static_cast<char>(rng()) : '\0';
            break;
        }
        case 4: { // one page copied over another
            std::size_t from = pick(pages), to = 1 + pick(pages - 1);
            bytes.replace(to * pageSize, pageSize, original, from * pageSize, pageSize);
            break;
        }
        case 5: // cut short
            bytes.resize(pick(bytes.size()));
            return bytes;
        }
    }
    return bytes;
}

struct Tally {
    int answered = 0;
    int refused = 0;
};

// Opens the mutant and asks what the login asks, through the user store's own statements; an
// EDatabaseError anywhere is a clear failure.
void Exercise(const std::string &path, const std::string &password, Tally &tally) {
    try {
        UserStoreSession session;
        session.Open(JetConnectionString(path, password));
        session.Names();
        session.Check("alice", "secret");
        ++tally.answered;
    } catch (const EDatabaseError &e) {
        EXPECT_NE(std::string(e.what()), "");
        if (!password.empty()) {
            EXPECT_EQ(std::string(e.what()).find(password), std::string::npos) << e.what();
        }
        ++tally.refused;
    }
}

TEST(AccessCorruption, everyMutantEndsInAnswersOrAClearError) {
    TemporaryFolder folder;
    const std::string path = (folder / "mutant.mdb");
    std::mt19937 rng(kSeed);
    Tally tally;
    for (const auto &source : kSources) {
        const std::string original = ReadFile(DataFile(source.file));
        for (int i = 0; i < kMutantsPerSource; ++i) {
            SCOPED_TRACE(source.file + " mutant " + std::to_string(i));
            WriteFile(folder / "mutant.mdb", Mutate(original, rng));
            Exercise(path, source.password, tally);
        }
    }
    std::cout << "mutants: " << tally.answered << " answered, " << tally.refused << " refused\n";
    EXPECT_GT(tally.answered, 0) << "no mutant got past the checks: the run tests little";
    EXPECT_GT(tally.refused, 0);
}

// The library's own diagnostics must not reach the terminal, even on damaged files.
TEST(AccessCorruption, damagedFilesLeaveStderrSilent) {
    TemporaryFolder folder;
    const std::string path = (folder / "mutant.mdb");
    std::mt19937 rng(kSeed + 1);
    Tally tally;
    testing::internal::CaptureStderr();
    for (const auto &source : kSources) {
        const std::string original = ReadFile(DataFile(source.file));
        for (int i = 0; i < 8; ++i) {
            WriteFile(folder / "mutant.mdb", Mutate(original, rng));
            Exercise(path, source.password, tally);
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
