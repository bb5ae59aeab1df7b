// The VFS under real connections: round trips, the byte mapping of reads, read-only files, damaged pages,
// the ways of naming the file, and registration.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <unistd.h>

#include "cipher_test_support.h"
#include "data/database_error.h"
#include "failure_of.h"
#include "test_database.h"

namespace {

using namespace cipher_test;
using sqlite::cipher::CipherVfs;

// Enough rows for the image to span at least three pages: ReadsMapAnyRangeOntoPlainBytes reads a
// whole page at offset 2 × pageSize and expects SQLITE_OK.
constexpr int kRows = 400;

// An encrypted file of table t(a, b) for one generation, under the raw key.
class EncryptedFile : public testing::TestWithParam<int> {
protected:
    // Members initialise in declaration order, so generation comes before plain and folder before
    // path; plain is built from generation and path from folder.
    const Generation &generation = StandardGeneration(GetParam());
    TemporaryFolder folder;
    const std::string path = folder / "encrypted.db";
    const Bytes plain = PlainImage(generation, kRows);

    void SetUp() override { WriteBytes(path, sqlite::cipher::EncryptImage(plain, kRawKey, generation)); }

    // Integer division, with pages counted from 1: a ten-page image gives 10, which is the number
    // of its last page as DamagedPage reports it.
    std::size_t Pages() const { return plain.size() / generation.pageSize; }
};

TEST_P(EncryptedFile, ReadsBackThroughTheVfs) {
    CipherVfs vfs(UnlockFile(path, kRawKey));
    Connection db(vfs, path);
    EXPECT_EQ(db.Scalar("select count(*) from t"), std::to_string(kRows));
    EXPECT_EQ(db.Scalar("select b from t where a = 321"), "row 000321 of the round trip");
    EXPECT_EQ(db.Scalar("pragma integrity_check"), "ok");
    EXPECT_EQ(vfs.DamagedPage(), 0u);
}

TEST_P(EncryptedFile, CutLastPageIsDamagedNotShort) {
    // Cutting 10 bytes leaves the last page incomplete; the VFS is expected to fail the read and
    // name that page, rather than hand SQLite a short file.
    std::filesystem::resize_file(path, plain.size() - 10);
    CipherVfs vfs(UnlockFile(path, kRawKey));
    Connection db(vfs, path);
    EXPECT_THROW(db.Scalar("select count(*), sum(length(b)) from t"), EDatabaseError);
    EXPECT_EQ(vfs.DamagedPage(), Pages());
}

// Nothing reaches the file, even on a connection that asked to write.
TEST_P(EncryptedFile, StaysReadOnlyWhateverTheOpenAsks) {
    const Bytes before = ReadBytes(path);
    {
        // The inner block closes the connection and destroys the VFS before the file and its
        // neighbours are checked.
        CipherVfs vfs(UnlockFile(path, kRawKey));
        Connection db(vfs, path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        EXPECT_EQ(sqlite3_db_readonly(db.Handle(), "main"), 1);
        const Failure failure = FailureOf([&] { db.Execute("insert into t values(0, 'new')"); });
        ASSERT_TRUE(failure.thrown) << "a write went through";
        // The low byte of an extended result code is its primary code, so any SQLITE_READONLY
        // variant passes.
        EXPECT_EQ(failure.code & 0xff, SQLITE_READONLY) << failure.message;
    }
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
}

INSTANTIATE_TEST_SUITE_P(Generations, EncryptedFile, testing::Values(4, 3, 2, 1),
                         [](const auto &info) { return GenerationName(info.param); });

// The generations with a page check.
class CheckedFile : public EncryptedFile {};

TEST_P(CheckedFile, DamagedLaterPageFailsTheQueryAndIsNamed) {
    const auto damagedPage = std::uint32_t(Pages());
    Bytes bytes = ReadBytes(path);
    // Flips one bit 100 bytes into the last page at offset (page − 1) × pageSize + 100, e.g. 9 ×
    // pageSize + 100 for a ten-page image.
    bytes[(damagedPage - 1) * generation.pageSize + 100] ^= 0x04;
    WriteBytes(path, bytes);

    CipherVfs vfs(UnlockFile(path, kRawKey));
    Connection db(vfs, path);
    const Failure failure = FailureOf([&] { db.Scalar("select count(*), sum(length(b)) from t"); });
    ASSERT_TRUE(failure.thrown) << "a damaged page was read";
    // Exactly SQLITE_IOERR_DATA, the extended code SQLite defines for data that fails a checksum,
    // and not a bare I/O error.
    EXPECT_EQ(failure.code, SQLITE_IOERR_DATA) << failure.message;
    EXPECT_EQ(vfs.DamagedPage(), damagedPage);
}

INSTANTIATE_TEST_SUITE_P(Generations, CheckedFile, testing::Values(4, 3, 2),
                         [](const auto &info) { return GenerationName(info.param); });

// The main file's own methods, called as SQLite calls them.
class MainFileMethods : public EncryptedFile {
protected:
    void SetUp() override {
        EncryptedFile::SetUp();
        // The VFS and the connection live in optionals so they can be built here, after the file
        // exists, instead of at member initialisation.
        vfs.emplace(UnlockFile(path, kRawKey));
        db.emplace(*vfs, path);
        db->Scalar("select count(*) from t"); // the file is open and its page 1 read
        // SQLITE_FCNTL_FILE_POINTER hands back the main database's sqlite3_file, the object the
        // VFS opened, so the tests below call its methods directly as SQLite would.
        ASSERT_EQ(sqlite3_file_control(db->Handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file), SQLITE_OK);
    }
    // Declared before db so it is destroyed after it: the connection closes while its VFS is still
    // registered.
    std::optional<CipherVfs> vfs;
    std::optional<Connection> db;
    sqlite3_file *file = nullptr;
};

TEST_P(MainFileMethods, ReadsMapAnyRangeOntoPlainBytes) {
    const std::int64_t page = std::int64_t(generation.pageSize);
    const std::int64_t size = std::int64_t(plain.size());
    struct Case {
        const char *what;
        std::int64_t offset;
        int amount;
        int rc;
    };
    // The last two cases run past the end, where SQLite's VFS rule is that a short read returns
    // SQLITE_IOERR_SHORT_READ and zero-fills the rest of the buffer.
    const Case cases[] = {
        {"the header SQLite reads first", 0, 100, SQLITE_OK},
        {"a whole later page", 2 * page, int(page), SQLITE_OK},
        {"a few bytes inside a page", page + 24, 16, SQLITE_OK},
        {"across a page boundary", page - 7, 20, SQLITE_OK},
        {"three pages from the middle of one", page / 2, int(2 * page), SQLITE_OK},
        {"across the end", size - 10, 30, SQLITE_IOERR_SHORT_READ},
        {"past the end", size + page, 50, SQLITE_IOERR_SHORT_READ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Pre-filled with 0xee so bytes the read fails to write, including the required zero fill,
        // show as mismatches.
        Bytes got(std::size_t(c.amount), 0xee);
        EXPECT_EQ(file->pMethods->xRead(file, got.data(), c.amount, c.offset), c.rc);
        Bytes expected(std::size_t(c.amount), 0);
        // Expected bytes come from the plain image up to its end and stay zero beyond: for "across
        // the end", 10 bytes from plain then 20 zeros; for "past the end", all 50 zeros.
        for (std::int64_t i = 0; i < c.amount && c.offset + i < size; ++i)
            expected[std::size_t(i)] = plain[std::size_t(c.offset + i)];
        EXPECT_EQ(got, expected);
    }
}

TEST_P(MainFileMethods, WritesAndTruncationAreRefused) {
    const std::uint8_t bytes[16] = {};
    EXPECT_EQ(file->pMethods->xWrite(file, bytes, sizeof bytes, 0), SQLITE_READONLY);
    EXPECT_EQ(file->pMethods->xTruncate(file, 0), SQLITE_READONLY);
    sqlite3_int64 size = 0;
    EXPECT_EQ(file->pMethods->xFileSize(file, &size), SQLITE_OK);
    EXPECT_EQ(size, sqlite3_int64(plain.size()));
    // Memory-mapped reads would hand SQLite the ciphertext.
    EXPECT_LE(file->pMethods->iVersion, 2);
}

INSTANTIATE_TEST_SUITE_P(Generations, MainFileMethods, testing::Values(4, 2),
                         [](const auto &info) { return GenerationName(info.param); });

// One file, named in each way a caller may name it.
class FileNaming : public testing::Test {
protected:
    const Generation &generation = StandardGeneration(4);
    TemporaryFolder folder;
    const std::string path = folder / "name with space&more.db";

    void SetUp() override {
        WriteBytes(path, sqlite::cipher::EncryptImage(PlainImage(generation, kRows), kRawKey, generation));
    }
};

TEST_F(FileNaming, OpensByPathAndByUri) {
    struct Case {
        const char *what;
        std::string name;
        int flags;
    };
    // With SQLITE_OPEN_URI, a name that does not start with "file:" is still read as a plain path,
    // so the second case names the same file as the first.
    const Case cases[] = {
        {"a path", path, SQLITE_OPEN_READONLY},
        {"a path with the URI flag", path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI},
        {"a URI", FileUri(path, ""), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI},
        {"a URI with options", FileUri(path, "immutable=1&cache=private"),
         SQLITE_OPEN_READONLY | SQLITE_OPEN_URI},
    };
    CipherVfs vfs(UnlockFile(path, kRawKey));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Connection db(vfs, c.name, c.flags);
        EXPECT_EQ(db.Scalar("select count(*) from t"), std::to_string(kRows));
    }
}

// A lock held on the file's lock bytes (an open-file-description lock, which conflicts even within this
// process) stops a reader that locks, and not one told the file is immutable.
TEST_F(FileNaming, ImmutableReaderTakesNoLocks) {
    // A descriptor of its own, so the lock below belongs to this open file description and not to
    // any SQLite opens.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000000; // SQLite's pending byte, reserved byte and shared range
    lock.l_len = 512;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);

    CipherVfs vfs(UnlockFile(path, kRawKey));
    struct Case {
        const char *what;
        std::string name;
        int flags;
        bool reads;
    };
    // immutable=1 tells SQLite to take no locks on the file, so only the locking reader meets the
    // lock held above.
    const Case cases[] = {
        {"locking", path, SQLITE_OPEN_READONLY, false},
        {"immutable", FileUri(path, "immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Connection db(vfs, c.name, c.flags);
        if (c.reads) {
            EXPECT_EQ(db.Scalar("select count(*) from t"), std::to_string(kRows));
        } else {
            const Failure failure = FailureOf([&] { db.Scalar("select count(*) from t"); });
            EXPECT_TRUE(failure.thrown) << "read past another's lock";
            EXPECT_EQ(failure.code, SQLITE_BUSY) << failure.message;
        }
    }
    ::close(fd);
}

TEST(Registration, EachInstanceHasItsOwnNameAndLeavesTheDefaultAlone) {
    const Generation &generation = StandardGeneration(4);
    const Bytes file = sqlite::cipher::EncryptImage(PlainImage(generation, 1), kRawKey, generation);
    sqlite3_vfs *const defaultVfs = sqlite3_vfs_find(nullptr);
    std::string firstName;
    {
        // Unlock works on the image bytes directly, so no file is needed; both instances get the
        // same keys yet must register different names.
        CipherVfs first(sqlite::cipher::Unlock(file, kRawKey, sqlite::cipher::StandardGenerations()));
        CipherVfs second(sqlite::cipher::Unlock(file, kRawKey, sqlite::cipher::StandardGenerations()));
        firstName = first.Name();
        EXPECT_STRNE(first.Name(), second.Name());
        EXPECT_NE(sqlite3_vfs_find(first.Name()), nullptr);
        EXPECT_NE(sqlite3_vfs_find(second.Name()), nullptr);
        EXPECT_EQ(sqlite3_vfs_find(nullptr), defaultVfs);
    }
    // Destroying an instance unregisters its name; the name was copied into a string because the
    // instance's own pointer goes with it.
    EXPECT_EQ(sqlite3_vfs_find(firstName.c_str()), nullptr);
    EXPECT_EQ(sqlite3_vfs_find(nullptr), defaultVfs);
}

} // namespace
