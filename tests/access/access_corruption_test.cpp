// Damaged files: a fixed set of mutated copies of the test files, each of which must end in names and
// answers or in a clear EDatabaseError, never in a crash, a hang or runaway memory. Run under the
// sanitizers by `make test-sanitize`.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unistd.h>

#include "access_test_support.h"
#include "data/database_error.h"
#include "file_mutator.h"
#include "stderr_capture.h"
#include "user_store/user_database.h"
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

// One damaged copy. The header page is spared most of the time, so that most mutants reach the catalog
// and the tables.
std::string Mutant(const std::string &original, std::mt19937 &rng) {
    const std::size_t pageSize = static_cast<unsigned char>(original[0x14]) == 0 ? 2048 : 4096;
    return Mutate(original,
                  {.pageSize = pageSize, .maxBitFlips = 16, .spareHeaderPage = true, .aimAtRows = true}, rng);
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
        session.Open(user_store::UserDatabaseFileConnectionString(password, path));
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
            WriteFile(folder / "mutant.mdb", Mutant(original, rng));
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
    StderrCapture captured;
    for (const auto &source : kSources) {
        const std::string original = ReadFile(DataFile(source.file));
        for (int i = 0; i < 8; ++i) {
            WriteFile(folder / "mutant.mdb", Mutant(original, rng));
            Exercise(path, source.password, tally);
        }
    }
    EXPECT_EQ(captured.Finish(), "");
}

// What the silence above rests on: both C's stream and the bare descriptor are caught, and put back.
TEST(AccessCorruption, stderrCaptureCatchesStreamAndDescriptor) {
    StderrCapture captured;
    std::fputs("stream ", stderr);
    ASSERT_EQ(::write(STDERR_FILENO, "descriptor", 10), 10);
    EXPECT_EQ(captured.Finish(), "stream descriptor");
    EXPECT_EQ(captured.Finish(), "");
}

} // namespace
