// The tools' writer: plain and encrypted user databases of the generation asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "cipher_test_support.h"
#include "data/database_error.h"
#include "test_database.h"
#include "tools/user_database_writer.h"

namespace {

using namespace cipher_test;

// Non-ASCII names and passwords, checked back character for character.
const std::vector<UserRow> kRows = {{"admin", "secret"}, {"Zoë", "zoë-2026"}, {"张三", "密码"}};

// File names only, relative to the folder, to check that the writer leaves nothing beside its
// database.
std::vector<std::filesystem::path> FilesIn(const TemporaryFolder &folder) {
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder.Path()))
        files.push_back(entry.path().filename());
    return files;
}

void ExpectUsers(Connection &db) {
    EXPECT_EQ(db.Scalar("select group_concat(name || '=' || password, ',') from userinfo"),
              "admin=secret,Zoë=zoë-2026,张三=密码");
    // Exactly one index on userinfo, the name index the writer adds.
    EXPECT_EQ(db.Scalar("select count(*) from sqlite_schema where type = 'index' and tbl_name = 'userinfo'"),
              "1");
    EXPECT_EQ(db.Scalar("pragma integrity_check"), "ok");
}

class WrittenGeneration : public testing::TestWithParam<int> {};

TEST_P(WrittenGeneration, OpensAsThatGeneration) {
    TemporaryFolder folder;
    const std::string path = folder / "users.db";
    // Generation 4 is written without the generation argument, so the default itself is what gets
    // checked.
    if (GetParam() == 4)
        WriteUserDatabase(path, kRows, kRawKey); // the default
    else
        WriteUserDatabase(path, kRows, kRawKey, {}, GetParam());
    auto keys = UnlockFile(path, kRawKey);
    // A raw key hides the only difference between generations 2 and 3, so a generation 2 file is
    // found as 3.
    EXPECT_EQ(keys.GetGeneration().number, GetParam() == 2 ? 3 : GetParam());
    sqlite::cipher::CipherVfs vfs(std::move(keys));
    Connection db(vfs, path);
    ExpectUsers(db);
    // Only the database remains, with no journal or other file left beside it.
    EXPECT_EQ(FilesIn(folder), std::vector<std::filesystem::path>{"users.db"});
}

INSTANTIATE_TEST_SUITE_P(Generations, WrittenGeneration, testing::Values(4, 3, 2, 1),
                         [](const auto &info) { return GenerationName(info.param); });

// The demo database's path: a passphrase, the default generation, its full derivation.
TEST(UserDatabaseWriter, PassphraseFileOfTheDefaultGenerationOpens) {
    TemporaryFolder folder;
    const std::string path = folder / "users.db";
    WriteUserDatabase(path, kRows, "s3cret");
    sqlite::cipher::CipherVfs vfs(UnlockFile(path, "s3cret"));
    Connection db(vfs, path);
    ExpectUsers(db);
}

TEST(UserDatabaseWriter, EmptyKeyWritesAPlainFile) {
    TemporaryFolder folder;
    const std::string path = folder / "users.db";
    WriteUserDatabase(path, kRows);
    // An unencrypted file starts with SQLite's 16-byte header string, its final NUL included.
    EXPECT_EQ(ReadFile(path).substr(0, 16), std::string("SQLite format 3\0", 16));
    // A null VFS name opens it with SQLite's default VFS, with no decryption involved.
    Connection db(path, SQLITE_OPEN_READONLY, nullptr);
    ExpectUsers(db);
}

// The index follows the layout: a name column of another name is the one indexed.
TEST(UserDatabaseWriter, IndexesTheNameColumnTheLayoutNames) {
    TemporaryFolder folder;
    const std::string path = folder / "users.db";
    // With an empty key the file is plain, so the default VFS opens it; the layout's name column
    // is login.
    WriteUserDatabase(path, {{"admin", "secret"}}, {}, {.nameColumn = "login TEXT COLLATE NOCASE"});
    Connection db(path, SQLITE_OPEN_READONLY, nullptr);
    EXPECT_EQ(db.Scalar("select group_concat(name) from pragma_index_info('userinfo_name')"), "login");
    EXPECT_EQ(db.Scalar("select login || '=' || password from userinfo"), "admin=secret");
}

TEST(UserDatabaseWriter, RefusesAnExistingFileAndAnUnknownGeneration) {
    TemporaryFolder folder;
    const std::string path = folder / "users.db";
    WriteFile(path, "keep me");
    EXPECT_THROW(WriteUserDatabase(path, kRows), EDatabaseError);
    // Both calls meet the existing file, with and without a key, and neither touches it.
    EXPECT_THROW(WriteUserDatabase(path, kRows, kRawKey, {}, 3), EDatabaseError);
    EXPECT_EQ(ReadFile(path), "keep me");
    // Generation 5 is not a known generation; the next line checks that no other.db was left
    // behind.
    EXPECT_THROW(WriteUserDatabase(folder / "other.db", kRows, kRawKey, {}, 5), EDatabaseError);
    EXPECT_EQ(FilesIn(folder), std::vector<std::filesystem::path>{"users.db"});
}

} // namespace
