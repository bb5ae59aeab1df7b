// The public sample file of each generation, read with its real passphrase.
#include <gtest/gtest.h>

#include <ostream>

#include "cipher_test_support.h"
#include "data/database_error.h"
#include "failure_of.h"
#include "test_database.h"

namespace {

using namespace cipher_test;

// What each sample must show: the generation Unlock picks, the rows of t1 and its distinct (a, b)
// pairs.
struct Sample {
    const char *file;
    int generation;
    long rows;
    long distinctPairs;
};

const Sample kSamples[] = {
    {"sqlcipher-1.1.8-testkey.db", 1, 75709, 5},
    {"sqlcipher-2.0-le-testkey.db", 2, 78536, 4},
    {"sqlcipher-3.0-testkey.db", 3, 78536, 4},
    {"sqlcipher-4.0-testkey.db", 4, 78536, 4},
};

// Lets gtest print a failing parameter as its file name.
void PrintTo(const Sample &sample, std::ostream *out) { *out << sample.file; }

// Samples are read from the directory named by the CIPHER_TEST_DATA macro.
std::string SamplePath(const Sample &sample) { return std::string(CIPHER_TEST_DATA) + "/" + sample.file; }

class SampleFile : public testing::TestWithParam<Sample> {};

TEST_P(SampleFile, OpensAsItsGenerationWithTheWholeTable) {
    const Sample &sample = GetParam();
    // UnlockFile tries the standard generations, so the check below proves it picked the sample's
    // own.
    auto keys = UnlockFile(SamplePath(sample), "testkey");
    EXPECT_EQ(keys.GetGeneration().number, sample.generation);

    sqlite::cipher::CipherVfs vfs(std::move(keys));
    Connection db(vfs, SamplePath(sample));
    EXPECT_EQ(db.Scalar("select count(*) from t1"), std::to_string(sample.rows));
    EXPECT_EQ(db.Scalar("select count(*) from (select distinct a, b from t1)"),
              std::to_string(sample.distinctPairs));
    EXPECT_EQ(db.Scalar("pragma integrity_check"), "ok");
    EXPECT_EQ(vfs.DamagedPage(), 0u);
}

TEST_P(SampleFile, WrongPassphraseIsNotAValidPassword) {
    const Sample &sample = GetParam();
    const Generation &generation = StandardGeneration(sample.generation);
    const Bytes start = ReadBytes(SamplePath(sample));
    // Only the sample's own generation is offered, so the failure cannot come from another
    // generation's layout; the passphrase differs from the real one in its last letter.
    const Failure failure = FailureOf([&] { sqlite::cipher::Unlock(start, "testkez", {&generation, 1}); });
    ASSERT_TRUE(failure.thrown) << "a wrong passphrase unlocked the file";
    EXPECT_EQ(failure.code, SQLITE_NOTADB);
    EXPECT_EQ(failure.message, "Cannot open the database: the database password is not valid");
}

INSTANTIATE_TEST_SUITE_P(Generations, SampleFile, testing::ValuesIn(kSamples),
                         [](const auto &info) { return GenerationName(info.param.generation); });

// The real passphrase still verifies page 2, so the failure is named for what it is.
TEST(SampleFileDamage, DamagedFirstPageUnderTheRightPassphraseIsNamed) {
    TemporaryFolder folder;
    // kSamples[1] is the generation 2 sample; flipping a bit of byte 200 damages page 1 only, so
    // page 2 still verifies under the right passphrase.
    Bytes bytes = ReadBytes(SamplePath(kSamples[1]));
    bytes[200] ^= 0x01;
    WriteBytes(folder / "damaged.db", bytes);
    const Failure failure = FailureOf([&] { UnlockFile(folder / "damaged.db", "testkey"); });
    ASSERT_TRUE(failure.thrown) << "a damaged page 1 unlocked";
    EXPECT_EQ(failure.code, SQLITE_NOTADB);
    // The message names damage and not a wrong password, unlike
    // WrongPassphraseIsNotAValidPassword, though both carry SQLITE_NOTADB.
    EXPECT_EQ(failure.message, "Cannot open the database: page 1 of the encrypted database file is damaged");
}

} // namespace
