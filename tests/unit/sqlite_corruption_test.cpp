// Damaged SQLite-format files: a fixed set of mutated copies of a plain and an encrypted user database,
// each of which must end in names and answers or in an EDatabaseError, never in a crash or a hang. Run
// under the sanitizers by `make test-sanitize`.
#include <gtest/gtest.h>

#include <random>

#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "data/database_error.h"
#include "file_mutator.h"
#include "test_database.h"
#include "user_store/user_database.h"
#include "user_store/user_store.h"

namespace {

constexpr std::uint32_t kSeed = 0x51D7E5;
constexpr int kMutantsPerSource = 150;

std::string SourceDatabase(const TemporaryFolder &folder, const std::string &key) {
    std::vector<UserRow> rows;
    for (int i = 0; i < 300; ++i)
        rows.push_back(
            {"user" + std::to_string(i * 7 % 300), i % 10 ? std::optional<std::string>("pw") : std::nullopt});
    const auto path = folder / (key.empty() ? "plain" : "encrypted");
    WriteUserDatabase(path, rows, key);
    return ReadFile(path);
}

TEST(SqliteCorruption, everyMutantEndsInAnswersOrAFailure) {
    TemporaryFolder folder;
    std::mt19937 random(kSeed);
    int answered = 0, refused = 0;
    for (const std::string &key : {std::string(), kRawTestKey}) {
        const auto original = SourceDatabase(folder, key);
        // The plain format names its page size in its header; SQLCipher's default is 1024.
        const std::size_t pageSize =
            key.empty() ? (std::size_t(std::uint8_t(original[16])) << 8 | std::uint8_t(original[17])) : 1024;
        for (int i = 0; i < kMutantsPerSource; ++i) {
            SCOPED_TRACE((key.empty() ? "plain" : "encrypted") + std::string(" mutant ") + std::to_string(i));
            const auto path = folder / "mutant.db";
            WriteFile(path, Mutate(original, {.pageSize = pageSize, .wordOrder = std::endian::big}, random));
            TADOConnection connection;
            TADOQuery query;
            user_store::UserStore store(connection, query);
            try {
                store.Open(user_store::UserDatabaseFileConnectionString(key, path));
                store.WalkNames([](std::string_view) {});
                store.Check("user1", "pw");
                ++answered;
            } catch (const EDatabaseError &error) {
                EXPECT_STRNE(error.what(), "");
                EXPECT_EQ(std::string(error.what()).find("2DD29CA8"), std::string::npos) << error.what();
                ++refused;
            }
        }
    }
    std::cout << "mutants: " << answered << " answered, " << refused << " refused\n";
    EXPECT_GT(answered, 0) << "no mutant got past opening: the run tests little";
    EXPECT_GT(refused, 0);
}

} // namespace
