// Writing a file whole or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/database_error.h"
#include "data/files/atomic_file.h"
#include "test_database.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::uint8_t> kBytes(10000, 0x5a);

std::vector<fs::path> NamesIn(const fs::path &folder) {
    std::vector<fs::path> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WriteFileAtomically, ReplacesTheFileWithTheNewBytesAndMode) {
    TemporaryFolder folder;
    const std::string path = folder / "target";
    WriteFile(path, "old");
    data::files::WriteFileAtomically(path, kBytes, 0640);
    EXPECT_EQ(ReadFile(path), std::string(kBytes.begin(), kBytes.end()));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640 & ~mask);
    EXPECT_EQ(NamesIn(folder.Path()), std::vector<fs::path>{"target"});
}

TEST(WriteFileAtomically, FailureLeavesNoTemporaryFileAndTheTargetAsItWas) {
    struct Case {
        const char *what;
        std::function<std::string(const TemporaryFolder &)> prepare; // the path to write
    };
    const Case cases[] = {
        {"the target is a folder with files",
         [](const TemporaryFolder &folder) {
             fs::create_directory(folder / "target");
             WriteFile(folder / "target/inside", "x");
             return folder / "target";
         }},
        {"the folder is missing", [](const TemporaryFolder &folder) { return folder / "missing/target"; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder folder;
        const std::string path = c.prepare(folder);
        const auto before = NamesIn(folder.Path());
        EXPECT_THROW(data::files::WriteFileAtomically(path, kBytes, 0644), EDatabaseError);
        EXPECT_EQ(NamesIn(folder.Path()), before);
    }
}

// In a child process: this one may not make files that large, so the write stops half way.
[[noreturn]] void WriteBeyondTheSizeLimit(const std::string &path) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
        data::files::WriteFileAtomically(path, kBytes, 0644);
    } catch (const EDatabaseError &) {
        std::_Exit(0);
    }
    std::_Exit(1);
}

TEST(WriteFileAtomically, HalfWrittenFileIsRemoved) {
    TemporaryFolder folder;
    const std::string path = folder / "target";
    WriteFile(path, "old");
    EXPECT_EXIT(WriteBeyondTheSizeLimit(path), testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(NamesIn(folder.Path()), std::vector<fs::path>{"target"});
}

} // namespace
