// The format without the engine: generations, keys, page checks, encryption and Unlock's answers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "cipher_test_support.h"
#include "data/database_error.h"
#include "failure_of.h"

namespace {

using namespace cipher_test;
using sqlite::cipher::DecryptPage;
using sqlite::cipher::EncryptImage;
using sqlite::cipher::FileKeys;
using sqlite::cipher::StandardGenerations;
using sqlite::cipher::Unlock;
using Hash = Generation::Hash;

// Unlock must report exactly these texts.
constexpr char kPasswordMessage[] = "Cannot open the database: the database password is not valid";
constexpr char kDamagedMessage[] =
    "Cannot open the database: page 1 of the encrypted database file is damaged";

// Order matters: Unlock tries the generations in this order. Reserve is the per-page tail that
// holds the IV and, where there is one, the check value.
TEST(Generations, AreTriedNewestFirstWithTheirPublishedParameters) {
    struct Expected {
        int number;
        std::size_t pageSize;
        int rounds;
        Hash hash;
        bool pageCheck;
        std::size_t reserve;
    };
    const Expected expected[] = {
        {4, 4096, 256000, Hash::Sha512, true, 80},
        {3, 1024, 64000, Hash::Sha1, true, 48},
        {2, 1024, 4000, Hash::Sha1, true, 48},
        {1, 1024, 4000, Hash::Sha1, false, 16},
    };
    const auto generations = StandardGenerations();
    ASSERT_EQ(generations.size(), std::size(expected));
    for (std::size_t i = 0; i < generations.size(); ++i) {
        SCOPED_TRACE(expected[i].number);
        EXPECT_EQ(generations[i].number, expected[i].number);
        EXPECT_EQ(generations[i].pageSize, expected[i].pageSize);
        EXPECT_EQ(generations[i].kdfIterations, expected[i].rounds);
        EXPECT_EQ(generations[i].hash, expected[i].hash);
        EXPECT_EQ(generations[i].pageCheck, expected[i].pageCheck);
        EXPECT_EQ(generations[i].Reserve(), expected[i].reserve);
    }
    // For these generations, 8192 bytes of a file's start are enough to unlock it.
    EXPECT_EQ(sqlite::cipher::FileStartSize(generations), 2u * 4096);
}

// Only the exact raw-key form skips the derivation; anything near it is a passphrase.
TEST(RawKey, OnlyTheExactFormIsTheKeyItself) {
    const std::uint8_t salt[sqlite::cipher::kSaltSize] = {};
    const Generation &generation = StandardGeneration(2);
    // The 64 hex digits inside kRawKey, which the cases wrap in other quotes and cases.
    const std::string hex = kRawKey.substr(2, 64);
    struct Case {
        std::string password;
        bool raw;
    };
    // An uppercase X is accepted. 63 or 65 digits, a non-hex digit, double quotes or bare digits
    // all make a passphrase.
    const Case cases[] = {
        {kRawKey, true},
        {"X'" + hex + "'", true},
        {"x'" + hex.substr(0, 63) + "'", false},
        {"x'" + hex + "0'", false},
        {"x'" + hex.substr(0, 63) + "g'", false},
        {"x\"" + hex + "\"", false},
        {hex, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.password);
        const FileKeys keys = sqlite::cipher::DeriveKeys(c.password, salt, generation);
        const auto key = keys.EncryptionKey();
        bool same = true;
        // Each key byte must equal the hex pair at 2*i: the pair "0a" means 10.
        for (std::size_t i = 0; i < key.size(); ++i)
            same = same && key[i] == std::stoi(hex.substr(2 * i, 2), nullptr, 16);
        EXPECT_EQ(same, c.raw);
        // The check key is derived from the key either way.
        EXPECT_NE(std::memcmp(keys.CheckKey().data(), key.data(), key.size()), 0);
    }
}

// Generations 2 and 3 differ only in the rounds of the passphrase's derivation, which a raw key skips: a
// file of either reads as the first of them tried, with the same pages.
int FoundUnderRawKey(int generation) { return generation == 2 ? 3 : generation; }

// One plain image per generation, encrypted under the raw key.
class EncryptedPages : public testing::TestWithParam<int> {
protected:
    // Members are initialised in declaration order, so the generation must come before the image,
    // its encryption and the keys. The image has 200 rows.
    const Generation &generation = StandardGeneration(GetParam());
    const Bytes plain = PlainImage(generation, 200);
    const Bytes cipher = EncryptImage(plain, kRawKey, generation);
    const FileKeys keys = Unlock(cipher, kRawKey, StandardGenerations());

    std::span<const std::uint8_t> CipherPage(std::uint32_t number) const {
        // Page numbers start at 1, and page n begins at (n - 1) * pageSize.
        return std::span(cipher).subspan((number - 1) * generation.pageSize, generation.pageSize);
    }
};

TEST_P(EncryptedPages, EveryPageDecryptsToThePlainImage) {
    EXPECT_EQ(keys.GetGeneration().number, FoundUnderRawKey(generation.number));
    // At least three pages, so the loop covers pages after the first.
    ASSERT_GE(cipher.size() / generation.pageSize, 3u);
    // Encryption keeps the size, because the IV and check value live in the reserve the image
    // already has.
    EXPECT_EQ(cipher.size(), plain.size());
    Bytes page(generation.pageSize);
    for (std::uint32_t number = 1; number <= cipher.size() / generation.pageSize; ++number) {
        SCOPED_TRACE(number);
        ASSERT_TRUE(DecryptPage(keys, number, CipherPage(number), page));
        const auto expected =
            std::span(plain).subspan((number - 1) * generation.pageSize, generation.pageSize);
        EXPECT_TRUE(std::equal(page.begin(), page.end(), expected.begin()));
    }
}

TEST_P(EncryptedPages, SaltAndIvsAreFreshEachTime) {
    const Bytes again = EncryptImage(plain, kRawKey, generation);
    EXPECT_NE(std::memcmp(again.data(), cipher.data(), sqlite::cipher::kSaltSize), 0);
    std::set<Bytes> ivs;
    // The IV is at the start of each page's reserve.
    const std::size_t ivAt = generation.pageSize - generation.Reserve();
    for (const Bytes *image : {&cipher, &again})
        for (std::size_t page = 0; page < image->size(); page += generation.pageSize)
            ivs.insert(
                Bytes(image->begin() + page + ivAt, image->begin() + page + ivAt + sqlite::cipher::kIvSize));
    // Two encryptions of every page must give all distinct IVs, that is twice the page count.
    EXPECT_EQ(ivs.size(), 2 * cipher.size() / generation.pageSize);
}

TEST_P(EncryptedPages, WrongKeyIsNotAValidPassword) {
    const Failure failure = FailureOf([&] { Unlock(cipher, kOtherRawKey, StandardGenerations()); });
    ASSERT_TRUE(failure.thrown) << "another key unlocked the file";
    EXPECT_EQ(failure.code, SQLITE_NOTADB);
    EXPECT_EQ(failure.message, kPasswordMessage);
}

// Without a page check, page 2 cannot prove the password right: generation 1 reads as a wrong password.
TEST_P(EncryptedPages, DamagedFirstPageIsNamedWhereTheSecondVerifies) {
    // A copy, so the fixture's cipher stays intact.
    Bytes damaged = cipher;
    // In the first block, which holds the header generation 1 is recognised by.
    damaged[sqlite::cipher::kSaltSize + 2] ^= 0x80;
    const Failure failure = FailureOf([&] { Unlock(damaged, kRawKey, StandardGenerations()); });
    ASSERT_TRUE(failure.thrown) << "a damaged page 1 unlocked";
    EXPECT_EQ(failure.code, SQLITE_NOTADB);
    // Only a page check can show that the key was right and page 1 is damaged.
    EXPECT_EQ(failure.message, generation.pageCheck ? kDamagedMessage : kPasswordMessage);
}

TEST_P(EncryptedPages, FileOfOnePageIsEnough) {
    // Only page 1 is given.
    const Bytes onePage(cipher.begin(), cipher.begin() + std::ptrdiff_t(generation.pageSize));
    EXPECT_EQ(Unlock(onePage, kRawKey, StandardGenerations()).GetGeneration().number,
              FoundUnderRawKey(generation.number));
}

TEST_P(EncryptedPages, FileShorterThanAPageCannotBeThatGeneration) {
    const Bytes cut(cipher.begin(), cipher.begin() + std::ptrdiff_t(generation.pageSize - 1));
    // Only this generation is tried, over a file one byte short of its page.
    EXPECT_THROW(Unlock(cut, kRawKey, {&generation, 1}), EDatabaseError);
}

// Names each instance GenerationN instead of by its index.
INSTANTIATE_TEST_SUITE_P(Generations, EncryptedPages, testing::Values(4, 3, 2, 1),
                         [](const auto &info) { return GenerationName(info.param); });

// The generations with a page check.
class CheckedPages : public EncryptedPages {};

// What each kind of change to a stored page must make the check catch.
TEST_P(CheckedPages, CheckCatchesEveryChangeToAPage) {
    const std::size_t ivAt = generation.pageSize - generation.Reserve();
    struct Case {
        const char *what;
        std::size_t flipAt; // within page 2
        std::uint32_t readAs;
    };
    // The last case sets flipAt to pageSize, which is past the page, so nothing is flipped. The
    // intact page is read as page 3, so the check must bind the page number.
    const Case cases[] = {
        {"ciphertext", 10, 2},
        {"last ciphertext byte", ivAt - 1, 2},
        {"IV", ivAt + 3, 2},
        {"check value", ivAt + sqlite::cipher::kIvSize, 2},
        {"read as another page", generation.pageSize, 3},
    };
    Bytes page(generation.pageSize);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes stored(CipherPage(2).begin(), CipherPage(2).end());
        if (c.flipAt < stored.size())
            stored[c.flipAt] ^= 0x01;
        EXPECT_FALSE(DecryptPage(keys, c.readAs, stored, page));
    }
    // An unchanged page 2 still decrypts, so the failures above came from the changes.
    EXPECT_TRUE(DecryptPage(keys, 2, CipherPage(2), page));
}

// Generation 1 is left out because it has no page check.
INSTANTIATE_TEST_SUITE_P(Generations, CheckedPages, testing::Values(4, 3, 2),
                         [](const auto &info) { return GenerationName(info.param); });

TEST(EncryptImage, RefusesAnImageNotLaidOutForTheGeneration) {
    const Generation &four = StandardGeneration(4);
    const Bytes good = PlainImage(four, 10);
    struct Case {
        const char *what;
        Bytes image;
        const Generation &generation;
    };
    Bytes notSqlite = good;
    // The first byte of the SQLite header is changed, so the image is no longer recognised as
    // SQLite.
    notSqlite[0] = 'X';
    // The second case lays out its image with a generation that has no page check, so the reserve
    // differs from generation 4's.
    const Case cases[] = {
        {"another page size", good, StandardGeneration(3)},
        {"reserve of another generation", PlainImage({4, 4096, 1, Hash::Sha512, false}, 10), four},
        {"part of a page", Bytes(good.begin(), good.end() - 1), four},
        {"empty", Bytes(), four},
        {"not a SQLite image", notSqlite, four},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(EncryptImage(c.image, kRawKey, c.generation), EDatabaseError);
    }
}

} // namespace
