// userlogin-users over damaged files: every change refuses one before it writes it back, whether the damage
// lies where the change goes or far from it, and leaves the file as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/sqlite/sqlite_handle.h"
#include "test_database.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPage = 1024;

std::uint32_t Get32(const std::string &bytes, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
}

void Put32(std::string &bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + std::size_t(i)] = static_cast<char>(value >> (24 - 8 * i));
}

std::size_t Offset(std::uint32_t page) { return std::size_t(page - 1) * kPage; }

// The pages of one b-tree of kind `type` ("leaf", "internal"), as the engine walks them.
std::vector<std::uint32_t> PagesOf(const std::string &path, const std::string &tree,
                                   const std::string &type) {
    auto db = sqlite::Database::OpenReadWrite(path);
    sqlite::Statement pages(db, "select pageno from dbstat where name = ? and pagetype = ? order by path");
    pages.BindText(1, tree);
    pages.BindText(2, type);
    std::vector<std::uint32_t> found;
    while (pages.Step())
        found.push_back(std::uint32_t(std::stoul(std::string(pages.ColumnText(0)))));
    return found;
}

class DamagedFile : public ::testing::Test {
protected:
    std::string Path(const std::string &name) const { return folder / name; }

    // 3,000 users in pages of `layout` (1 KiB by default), two levels of b-tree each, every hundredth with a
    // value longer than a page, and a freelist left by removed users.
    std::string MakeUsers(const std::string &layout = "pragma page_size = 1024") const {
        const std::string path = Path("sound.db");
        fs::remove(path);
        auto db = sqlite::Database::OpenReadWrite(path);
        db.Execute(layout +
                   "; create table userinfo(name TEXT NOT NULL UNIQUE COLLATE NOCASE, password TEXT); with "
                   "recursive n(i) as (select 0 union all select i + 1 from n where i < 2999) insert into "
                   "userinfo select printf('user%04d', i), case when i % 100 = 0 then printf('%.3000c', 'p') "
                   "else printf('password-%04d', i) end from n; delete from userinfo where name between "
                   "'user1000' and 'user1499'");
        return path;
    }

    TemporaryFolder folder;
};

TEST_F(DamagedFile, EveryChangeRefusesItAndLeavesItAsItWas) {
    const std::string sound = MakeUsers();
    const std::string bytes = ReadFile(sound);
    const auto tableLeaves = PagesOf(sound, "userinfo", "leaf");
    const auto indexLeaves = PagesOf(sound, "sqlite_autoindex_userinfo_1", "leaf");
    const auto tableRoot = PagesOf(sound, "userinfo", "internal");
    const auto overflow = PagesOf(sound, "userinfo", "overflow");
    ASSERT_FALSE(overflow.empty());
    ASSERT_GT(tableLeaves.size(), 10u);
    ASSERT_GT(indexLeaves.size(), 10u);
    ASSERT_EQ(tableRoot.size(), 1u);
    ASSERT_NE(Get32(bytes, 32), 0u) << "the fixture needs a freelist";

    // In the order of their paths: the root first.
    const auto indexInternal = PagesOf(sound, "sqlite_autoindex_userinfo_1", "internal");
    ASSERT_FALSE(indexInternal.empty());
    const auto page = [](std::uint32_t number) { return "page " + std::to_string(number); };

    struct Damage {
        const char *label;
        std::function<void(std::string &)> apply;
        std::string message = "the database is damaged";
    };
    const std::vector<Damage> damages = {
        // Far from every row a change reads or writes.
        {"a leaf of userinfo overwritten with noise",
         [&](std::string &file) {
             file.replace(Offset(tableLeaves[tableLeaves.size() / 3]), kPage, std::string(kPage, '\xA5'));
         },
         "the database is damaged: " + page(tableLeaves[tableLeaves.size() / 3]) +
             " of userinfo cannot be decoded"},
        {"a leaf of the name index zeroed",
         [&](std::string &file) {
             file.replace(Offset(indexLeaves[indexLeaves.size() / 3]), kPage, std::string(kPage, '\0'));
         },
         "the database is damaged: " + page(indexLeaves[indexLeaves.size() / 3]) +
             " of sqlite_autoindex_userinfo_1 cannot be decoded"},
        {"a page of a long value's overflow chain zeroed",
         [&](std::string &file) { file.replace(Offset(overflow.front()), kPage, std::string(kPage, '\0')); }},
        // The root's last child made the same page as its first: one leaf twice, another never.
        {"a leaf of userinfo reached twice",
         [&](std::string &file) { Put32(file, Offset(tableRoot[0]) + 8, tableLeaves.front()); },
         "the database is damaged: " + page(tableLeaves.front()) +
             " is reached twice (again by the b-tree of userinfo)"},
        // Named by the tree whose walk comes second in the engine's order, the index after its table,
        // whichever walk ends first.
        {"a leaf of userinfo that is a leaf of the name index too",
         [&](std::string &file) { Put32(file, Offset(indexInternal.front()) + 8, tableLeaves[2]); },
         "the database is damaged: " + page(tableLeaves[2]) +
             " is reached twice (again by the b-tree of sqlite_autoindex_userinfo_1)"},
        // An insert taking a page from that list would write over live rows.
        {"a page of the freelist that is a leaf of userinfo",
         [&](std::string &file) {
             const std::size_t trunk = Offset(Get32(file, 32));
             ASSERT_GT(Get32(file, trunk + 4), 0u);
             Put32(file, trunk + 8, tableLeaves[tableLeaves.size() / 2]);
         },
         "the database is damaged: " + page(tableLeaves[tableLeaves.size() / 2]) +
             " is reached twice (again by the freelist)"},
        {"a freelist longer by its header than by its pages",
         [&](std::string &file) { Put32(file, 36, Get32(file, 36) + 3); }},
        // The engine refuses it at its first read, for its header's count of pages.
        {"cut short by its last page", [&](std::string &file) { file.resize(file.size() - kPage); },
         "database disk image is malformed"},
    };
    struct Verb {
        std::vector<std::string> args; // "%" stands for the damaged file
        std::string input;
    };
    WriteFile(Path("source.csv"), "name,password\nzed,zz\n");
    WriteFile(Path("new-key"), kRawTestKey + "\n");
    const std::vector<Verb> verbs = {
        {{"add", "%", "zed"}, "pw\n"},
        {{"passwd", "%", "user0001"}, "pw\n"},
        {{"remove", "%", "user2999"}, ""},
        {{"import", "%", Path("source.csv")}, ""},
        {{"rekey", "%", "--new-password-file", Path("new-key")}, ""},
    };
    for (const Damage &damage : damages) {
        std::string damaged = bytes;
        damage.apply(damaged);
        for (const Verb &verb : verbs) {
            SCOPED_TRACE(std::string(damage.label) + ", " + verb.args[0]);
            const std::string path = Path("users.db");
            WriteFile(path, damaged);
            std::vector<std::string> args = verb.args;
            for (auto &arg : args)
                if (arg == "%")
                    arg = path;
            const Result result = RunTool(args, {verb.input});
            EXPECT_EQ(result.exit, 1) << result.err;
            EXPECT_NE(result.err.find(damage.message), std::string::npos) << result.err;
            EXPECT_EQ(ReadFile(path), damaged);
            std::vector<std::string> left;
            for (const auto &entry : fs::directory_iterator(folder.Path()))
                left.push_back(entry.path().filename().string());
            EXPECT_EQ(left.size(), 4u) << "beside the file: only the fixture's own";
        }
    }
    // Sound, the same changes go through.
    for (const Verb &verb : verbs) {
        SCOPED_TRACE(std::string("sound, ") + verb.args[0]);
        const std::string path = Path("users.db");
        WriteFile(path, bytes);
        std::vector<std::string> args = verb.args;
        for (auto &arg : args)
            if (arg == "%")
                arg = path;
        EXPECT_EQ(RunTool(args, {verb.input}).exit, 0);
    }
}

// The census of pages knows every layout the engine writes: none of these sound files is taken for damaged.
TEST_F(DamagedFile, NoSoundLayoutIsRefused) {
    for (const char *layout :
         {"pragma page_size = 512", "pragma page_size = 65536", "pragma auto_vacuum = full",
          "pragma auto_vacuum = incremental", "pragma page_size = 512; pragma auto_vacuum = full"}) {
        SCOPED_TRACE(layout);
        const std::string path = MakeUsers(layout);
        const Result result = RunTool({"add", path, "zed"}, {"pw\n"});
        EXPECT_EQ(result.exit, 0) << result.err;
        EXPECT_EQ(RunTool({"remove", path, "user0100"}).exit, 0);
    }
}

} // namespace
