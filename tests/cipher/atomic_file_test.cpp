// Writing a file whole or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <linux/magic.h>

#include "data/database_error.h"
#include "data/files/atomic_file.h"
#include "test_database.h"

namespace {

namespace fs = std::filesystem;

// 10000 bytes, more than the 4096-byte size limit set in the child processes, so those writes must
// stop part way.
const std::vector<std::uint8_t> kBytes(10000, 0x5a);

// Sorted file names, so that lists compare regardless of directory order. Every test uses this to
// prove that no temporary file is left beside the target.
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
    // The umask can only be read by setting it, so it is set to 0 and then restored. The expected
    // mode applies it: with a umask of 077, 0640 becomes 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640 & ~mask);
    // The new bytes must have taken the target's place, leaving no second file behind.
    EXPECT_EQ(NamesIn(folder.Path()), std::vector<fs::path>{"target"});
}

TEST(WriteFileAtomically, FailureLeavesNoTemporaryFileAndTheTargetAsItWas) {
    struct Case {
        const char *what;
        std::function<std::string(const TemporaryFolder &)> prepare; // the path to write
    };
    // A target that is a non-empty folder cannot be replaced by a file, and a missing parent
    // folder leaves nowhere to write; both writes must throw.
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
        // The listing taken before the write, so the check after it shows that the failure added
        // and removed nothing.
        const auto before = NamesIn(folder.Path());
        EXPECT_THROW(data::files::WriteFileAtomically(path, kBytes, 0644), EDatabaseError);
        EXPECT_EQ(NamesIn(folder.Path()), before);
    }
}

// In a child process: this one may not make files that large, so the write stops half way.
[[noreturn]] void WriteBeyondTheSizeLimit(const std::string &path) {
    // SIGXFSZ is ignored so that passing RLIMIT_FSIZE makes the write fail with an error instead
    // of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
        data::files::WriteFileAtomically(path, kBytes, 0644);
    } catch (const EDatabaseError &) {
        // Exit code 0 only when the write reports an EDatabaseError, and 1 when it wrongly
        // succeeds. _Exit leaves the child without running destructors or exit handlers.
        std::_Exit(0);
    }
    std::_Exit(1);
}

TEST(WriteFileAtomically, HalfWrittenFileIsRemoved) {
    TemporaryFolder folder;
    const std::string path = folder / "target";
    WriteFile(path, "old");
    // The statement runs in a child process, so the size limit and the signal setting never reach
    // this test process.
    EXPECT_EXIT(WriteBeyondTheSizeLimit(path), testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(NamesIn(folder.Path()), std::vector<fs::path>{"target"});
}

// A file open for a replacement of it, as a change holds it: read, its state taken.
struct ReadFileState {
    // The file state is taken at open time, so FileReplacement can later tell whether the file has
    // changed since it was read.
    explicit ReadFileState(const std::string &path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::fstat(fd, &state), 0);
    }
    ~ReadFileState() { ::close(fd); }
    int fd;
    struct stat state {};
};

// Where the new file begins as a copy, the folder of the system's temporary files (sharing blocks when its
// file system can), and a tmpfs, which never shares them: both end in the same bytes.
std::vector<std::filesystem::path> ReplacementFolders() {
    std::vector<std::filesystem::path> roots{fs::temp_directory_path()};
    struct statfs shm {};
    // /dev/shm is added only when it is a tmpfs that this process can write into.
    if (::statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC && ::access("/dev/shm", W_OK) == 0)
        roots.emplace_back("/dev/shm");
    return roots;
}

// Deterministic bytes for a given size and seed; different seeds give different contents, so each
// case builds its old and new bytes on demand.
std::string Noise(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 2654435761u + seed * 40503u) >> 13);
    return bytes;
}

TEST(FileReplacement, EndsInTheNewBytesWritingOnlyTheBlocksThatDiffer) {
    constexpr std::size_t kBlock = 4096;
    // 20 whole blocks plus 100 bytes, so the last block is only 100 bytes long.
    const std::string old = Noise(20 * kBlock + 100, 1); // a last block cut short, as the new bytes may be
    struct Case {
        const char *what;
        std::function<std::string()> make;
        std::uint64_t written; // by the replacement itself, beyond the copy of the old file
    };
    // Flips bit 0x40 at each offset in a copy of the old bytes.
    const auto changedAt = [&](std::vector<std::size_t> offsets) {
        std::string bytes = old;
        for (const std::size_t at : offsets)
            bytes[at] = char(bytes[at] ^ 0x40);
        return bytes;
    };
    // Expected counts follow whole blocks: offsets 3*4096+5 and 11*4096 lie in blocks 3 and 11,
    // which makes 8192; 5*4096, 6*4096+9 and 8*4096-1 lie in blocks 5, 6 and 7; a change in the
    // short last block costs its 100 bytes; truncation alone writes nothing.
    const Case cases[] = {
        {"nothing changed", [&] { return old; }, 0},
        {"a byte of the first block", [&] { return changedAt({17}); }, kBlock},
        {"bytes in two distant blocks",
         [&] {
             return changedAt({3 * kBlock + 5, 11 * kBlock});
         },
         2 * kBlock},
        {"a run of three blocks",
         [&] {
             return changedAt({5 * kBlock, 6 * kBlock + 9, 8 * kBlock - 1});
         },
         3 * kBlock},
        {"the last byte of the short last block", [&] { return changedAt({old.size() - 1}); }, 100},
        {"a page added at the end", [&] { return old + Noise(kBlock, 2); }, kBlock},
        {"the first block changed and pages added", [&] { return changedAt({0}) + Noise(3 * kBlock, 3); },
         kBlock + 3 * kBlock},
        {"cut by five blocks", [&] { return old.substr(0, old.size() - 5 * kBlock); }, 0},
        {"cut, and its new last block changed",
         [&] {
             // Cut to 9 blocks plus 10 bytes, so the changed last block is 10 bytes long and only
             // those 10 are written.
             std::string bytes = old.substr(0, 9 * kBlock + 10);
             bytes.back() = char(bytes.back() ^ 1);
             return bytes;
         },
         10},
        {"every byte new", [&] { return Noise(old.size(), 4); }, old.size()},
        {"empty", [] { return std::string(); }, 0},
    };
    for (const auto &root : ReplacementFolders()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(root.string() + ": " + c.what);
            // The process id is part of the name, so test processes running at once use different
            // folders.
            const std::string folder = (root / ("replacement-test-" + std::to_string(::getpid()))).string();
            fs::create_directory(folder);
            const std::string path = folder + "/target";
            WriteFile(path, old);
            // 0640 is set explicitly, so the mode the replacement must keep is known whatever the
            // umask is.
            ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
            const std::string wanted = c.make();
            std::uint64_t written = 0;
            bool cloned = false;
            {
                const ReadFileState read(path);
                data::files::FileReplacement replacement(path, read.fd, read.state);
                replacement.Commit(
                    std::span(reinterpret_cast<const std::uint8_t *>(wanted.data()), wanted.size()));
                written = replacement.Written();
                cloned = replacement.Cloned();
            }
            // Comparing to true makes a failure print a bool instead of both large strings.
            EXPECT_EQ(ReadFile(path) == wanted, true);
            EXPECT_EQ(written, c.written);
            // Only the tmpfs case is checked, because the other folder may or may not share
            // blocks.
            if (root == "/dev/shm") {
                EXPECT_FALSE(cloned) << "a tmpfs shares no blocks";
            }
            struct stat info {};
            ASSERT_EQ(::stat(path.c_str(), &info), 0);
            // 07777 also covers the setuid, setgid and sticky bits, so the mode must be exactly
            // 0640.
            EXPECT_EQ(info.st_mode & 07777, 0640u);
            EXPECT_EQ(NamesIn(folder), std::vector<fs::path>{"target"});
            // The folder is removed so the next case starts from an empty folder with the same
            // name.
            fs::remove_all(folder);
        }
    }
}

// In a child process: the copy of the old file cannot be made whole.
[[noreturn]] void ReplaceBeyondTheSizeLimit(const std::string &path) {
    std::signal(SIGXFSZ, SIG_IGN);
    // The old file is 3*4096 = 12288 bytes. The state is taken before the limit is set, and the
    // 4096-byte limit makes copying the old file fail.
    const ReadFileState read(path);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
        data::files::FileReplacement replacement(path, read.fd, read.state);
        replacement.Commit(kBytes);
    } catch (const EDatabaseError &error) {
        // Exit code 0 only when the failure comes from the size limit, which shows in the error
        // text as EFBIG's "File too large". Exit code 2 means any other error, and 1 means no
        // error at all.
        std::_Exit(std::string(error.what()).find("write: File too large") != std::string::npos ? 0 : 2);
    }
    std::_Exit(1);
}

TEST(FileReplacement, ACopyThatFailsFailsTheCommitAndLeavesTheFile) {
    for (const auto &root : ReplacementFolders()) {
        SCOPED_TRACE(root.string());
        const std::string folder = (root / ("replacement-test-" + std::to_string(::getpid()))).string();
        fs::create_directory(folder);
        const std::string path = folder + "/target";
        const std::string old = Noise(3 * 4096, 5);
        WriteFile(path, old);
        EXPECT_EXIT(ReplaceBeyondTheSizeLimit(path), testing::ExitedWithCode(0), "");
        // After the failed commit, the target still holds its old bytes.
        EXPECT_EQ(ReadFile(path) == old, true);
        EXPECT_EQ(NamesIn(folder), std::vector<fs::path>{"target"});
        fs::remove_all(folder);
    }
}

TEST(FileReplacement, AFileChangedSinceItWasReadIsLeftAsTheOtherProgramMadeIt) {
    struct Change {
        const char *what;
        std::function<void(const std::string &)> apply;
    };
    // One change rewrites the same file; the other swaps in a different file by renaming over it.
    const Change changes[] = {
        {"written in place", [](const std::string &path) { WriteFile(path, Noise(3 * 4096, 7)); }},
        {"replaced",
         [](const std::string &path) {
             WriteFile(path + ".other", Noise(3 * 4096, 7));
             fs::rename(path + ".other", path);
         }},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        TemporaryFolder folder;
        const std::string path = folder / "target";
        WriteFile(path, Noise(3 * 4096, 6));
        // The state is recorded before the other program's change, as a change would hold it.
        const ReadFileState read(path);
        data::files::FileReplacement replacement(path, read.fd, read.state);
        // The other program's write gets a time of its own.
        ::usleep(20'000);
        change.apply(path);
        try {
            replacement.Commit(kBytes);
            // Reached only when Commit returned, which means it overwrote the other program's
            // bytes.
            ADD_FAILURE() << "committed over another program's file";
        } catch (const EDatabaseError &error) {
            EXPECT_NE(std::string(error.what()).find("another program replaced or changed it"),
                      std::string::npos)
                << error.what();
        }
        // The other program's bytes must survive the failed commit.
        EXPECT_EQ(ReadFile(path) == Noise(3 * 4096, 7), true);
    }
}

} // namespace
