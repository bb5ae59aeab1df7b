/*
 * Checks the reader's two result forms and its request frame. A held result is framed, parsed back
 * and compared field by field, and each damaged frame body must be refused with EDatabaseError
 * before any result is built; run requests must keep texts with embedded NULs. The shared-memory
 * layout from WriteSharedResult is read in place, each damaged field refused, and MapSharedResult
 * must take only a fully sealed memory file of the stated size. Last, SharedResultWriter keeps
 * three rows held, fails at the result bound with the same words as the held path, and its file
 * then serves a 3,000-row result.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "data/database_error.h"
#include "data/reader/protocol.h"
#include "data/reader/shared_result.h"
#include "data/sqlite/held_statement.h"
#include "data/sqlite/sqlite_handle.h"
#include "test_database.h"

namespace {

using data::reader::Bytes;

data::HeldResult TwoRows() {
    data::HeldResult result;
    result.columns = {"name", "password"};
    result.cellText = std::string("alice\0wonderland", 16) + "bob";
    result.cellEnds = {5, 16, 19, 19};
    result.cellNull = {false, false, false, true};
    result.rowCount = 2;
    return result;
}

// Drops the 4-byte length prefix, leaving the type byte and what follows.
std::string Body(const Bytes &frame) { return std::string(frame.data() + 4, frame.size() - 4); }

TEST(ReaderProtocol, aResultComesBackAsItWasSent) {
    const auto sent = TwoRows();
    const auto frame = data::reader::ResultFrame(sent);
    // The length prefix counts only the bytes after itself.
    EXPECT_EQ(data::reader::FrameLength(std::string_view(frame.data(), frame.size())), frame.size() - 4);
    const auto body = Body(frame);
    // The type byte is read first; ReadResult then starts at the column count.
    data::reader::FrameReader reader(body);
    ASSERT_EQ(reader.Type(), data::reader::MessageType::Result);
    const auto got = data::reader::ReadResult(reader);
    EXPECT_EQ(got.columns, sent.columns);
    EXPECT_EQ(got.cellText, sent.cellText);
    EXPECT_EQ(got.cellEnds, sent.cellEnds);
    EXPECT_EQ(got.cellNull, sent.cellNull);
    EXPECT_EQ(got.rowCount, sent.rowCount);
}

struct DamagedResult {
    const char *what;
    void (*damage)(std::string &body); // the body after its type byte
};

void PrintTo(const DamagedResult &c, std::ostream *out) { *out << c.what; }

class DamagedResultTest : public testing::TestWithParam<DamagedResult> {};

// Offsets into TwoRows()'s body: columns word (4), "name" (4+4), "password" (4+8), rows (8), cells (8),
// four ends (32), four null bytes, the text's size (8), the text (19).
constexpr std::size_t kRows = 1 + 4 + 8 + 12;
// Worked: kRows is 25 (type byte, column count, the two counted names), so kCells is 33, kEnds 41,
// kNulls 73 and kTextSize 77.
constexpr std::size_t kCells = kRows + 8;
constexpr std::size_t kEnds = kCells + 8;
constexpr std::size_t kNulls = kEnds + 32;
constexpr std::size_t kTextSize = kNulls + 4;

// Writes a 64-bit value low byte first, overwriting the 8 bytes at the offset; 3 becomes 03 00 00
// 00 00 00 00 00.
void PutLong(std::string &body, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        body[at + std::size_t(i)] = char((value >> (8 * i)) & 0xff);
}

TEST_P(DamagedResultTest, isRefusedBeforeItIsHeld) {
    auto body = Body(data::reader::ResultFrame(TwoRows()));
    GetParam().damage(body);
    data::reader::FrameReader reader(body);
    // The type byte is consumed, as a real read does, before the damaged part is parsed.
    reader.Type();
    try {
        (void)data::reader::ReadResult(reader);
        FAIL() << "a damaged result was taken";
    } catch (const EDatabaseError &error) {
        EXPECT_STREQ(error.what(), "The database reader sent a damaged answer");
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Frames, DamagedResultTest,
    testing::Values(
        DamagedResult{"cut short", [](std::string &b) { b.resize(b.size() - 1); }},
        DamagedResult{"with a byte after it", [](std::string &b) { b += 'x'; }},
        DamagedResult{"more rows than cells", [](std::string &b) { PutLong(b, kRows, 3); }},
        DamagedResult{"cells that fill no whole row", [](std::string &b) { PutLong(b, kCells, 3); }},
        DamagedResult{"a huge cell count", [](std::string &b) { PutLong(b, kCells, ~0ull); PutLong(b, kRows, ~0ull / 2); }},
        DamagedResult{"an offset going back", [](std::string &b) { PutLong(b, kEnds + 8, 2); }},
        DamagedResult{"an offset past the text", [](std::string &b) { PutLong(b, kEnds + 24, 40); }},
        DamagedResult{"a null flag that is neither", [](std::string &b) { b[kNulls] = 2; }},
        DamagedResult{"a text size beside its offsets", [](std::string &b) { PutLong(b, kTextSize, 18); }},
        DamagedResult{"a column name past the end", [](std::string &b) { b[1 + 4 + 3] = 0x7f; }}));
// clang-format on

TEST(ReaderProtocol, requestsKeepEveryByteOfTheirTexts) {
    // Three bytes with a NUL in the middle, so a text cut at the first NUL would shrink to "a".
    const std::string name("a\0b", 3);
    const data::BoundParameter parameters[] = {{"name", name}, {"password", ""}};
    const auto frame = data::reader::RunFrame("select 1", parameters);
    const auto body = Body(frame);
    data::reader::FrameReader reader(body);
    ASSERT_EQ(reader.Type(), data::reader::MessageType::Run);
    const auto run = data::reader::ReadRun(reader);
    EXPECT_EQ(run.sql, "select 1");
    ASSERT_EQ(run.parameters.size(), 2u);
    EXPECT_EQ(run.parameters[0].value, name);
    EXPECT_EQ(run.parameters[1].name, "password");
    EXPECT_EQ(run.parameters[1].value, "");
}

} // namespace

namespace {

// TwoRows() laid out as the reader lays a large result out in its memory file.
std::string SharedLayout() {
    // The buffer is sized by SharedResultSize and zero-filled before WriteSharedResult fills it,
    // so size and layout come from the same result.
    const auto result = TwoRows();
    std::string bytes(data::reader::SharedResultSize(result), '\0');
    data::reader::WriteSharedResult(result, bytes.data());
    return bytes;
}

// Offsets into SharedLayout(): columns (4), "name" (8), "password" (12), rows, cells, text size (8 each),
// four 4-byte ends, four null bytes, the text (19).
constexpr std::size_t kSharedCells = 4 + 8 + 12 + 8;
// Worked: kSharedCells is 32 and kSharedEnds 48, so the whole layout is 48 + 16 ends + 4 null
// bytes + 19 text = 87 bytes.
constexpr std::size_t kSharedEnds = kSharedCells + 16;

TEST(SharedResult, aLaidOutResultReadsAsItWasSent) {
    const std::string bytes = SharedLayout();
    ASSERT_EQ(bytes.size(), kSharedEnds + 16 + 4 + 19);
    const auto got = data::reader::ReadSharedResult({}, bytes);
    const auto sent = TwoRows();
    EXPECT_EQ(got.columns, sent.columns);
    ASSERT_EQ(got.rowCount, 2u);
    for (std::size_t cell = 0; cell < 4; ++cell) {
        EXPECT_EQ(got.Cell(cell), sent.Cell(cell));
        EXPECT_EQ(got.IsNull(cell), sent.IsNull(cell));
    }
    // Read where it lies.
    EXPECT_EQ(got.Cell(0).data(), bytes.data() + bytes.size() - 19);
}

struct DamagedLayout {
    const char *what;
    void (*damage)(std::string &bytes);
};

void PrintTo(const DamagedLayout &c, std::ostream *out) { *out << c.what; }

class DamagedLayoutTest : public testing::TestWithParam<DamagedLayout> {};

// Each case changes one byte or the length: a cell count of 6 where 2 columns by 2 rows give 4, a
// high count byte making it huge, a text size of 20 for 19 bytes, a second end of 4 before the
// first end 5, a last end of 18 short of the text.
TEST_P(DamagedLayoutTest, isRefusedBeforeAnyCellIsRead) {
    std::string bytes = SharedLayout();
    GetParam().damage(bytes);
    EXPECT_THROW(data::reader::ReadSharedResult({}, bytes), EDatabaseError);
}

INSTANTIATE_TEST_SUITE_P(
    EachField, DamagedLayoutTest,
    testing::Values(
        DamagedLayout{"no column", [](std::string &b) { b[0] = 0; }},
        DamagedLayout{"more cells than rows take", [](std::string &b) { b[kSharedCells] = 6; }},
        DamagedLayout{"cells past the end", [](std::string &b) { b[kSharedCells + 7] = 1; }},
        DamagedLayout{"text size past the end", [](std::string &b) { b[kSharedCells + 8] = 20; }},
        DamagedLayout{"an end before the one before", [](std::string &b) { b[kSharedEnds + 4] = 4; }},
        DamagedLayout{"last end short of the text", [](std::string &b) { b[kSharedEnds + 12] = 18; }},
        DamagedLayout{"a byte missing", [](std::string &b) { b.pop_back(); }},
        DamagedLayout{"a byte more", [](std::string &b) { b.push_back('x'); }}),
    [](const auto &info) {
        // gtest test names allow only letters, digits and underscores, so every other character of
        // the label becomes '_'.
        std::string name;
        for (const char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// The program maps only a memory file sealed against every change, of the size the frame says.
TEST(SharedResult, onlyASealedMemoryFileOfTheSaidSizeIsMapped) {
    const std::string bytes = SharedLayout();
    // Each call makes a new sealable memory file holding the layout and adds the given seals.
    const auto file = [&](unsigned seals) {
        const int fd = ::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        EXPECT_EQ(::fcntl(fd, F_ADD_SEALS, seals), 0);
        return fd;
    };
    // The full set: no shrinking, growing or writing.
    constexpr unsigned kAll = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    EXPECT_EQ(data::reader::MapSharedResult(file(kAll), bytes.size()).Cell(2), "bob");
    // A stated size one byte past the file's is refused even with every seal.
    EXPECT_THROW(data::reader::MapSharedResult(file(kAll), bytes.size() + 1), EDatabaseError);
    // Without seals, without the write seal, or without the shrink seal, the file is refused.
    for (const unsigned seals :
         {0u, unsigned(F_SEAL_SHRINK | F_SEAL_GROW), unsigned(F_SEAL_WRITE | F_SEAL_GROW)})
        EXPECT_THROW(data::reader::MapSharedResult(file(seals), bytes.size()), EDatabaseError) << seals;
    TemporaryFolder folder;
    WriteFile(folder / "layout", bytes);
    // An ordinary file with the same bytes carries no seals and is refused.
    EXPECT_THROW(data::reader::MapSharedResult(::open((folder / "layout").c_str(), O_RDONLY | O_CLOEXEC),
                                               bytes.size()),
                 EDatabaseError);
    // An invalid descriptor is refused with the same error type rather than crashing.
    EXPECT_THROW(data::reader::MapSharedResult(-1, bytes.size()), EDatabaseError);
}

} // namespace

namespace {

// The memory file's pages in use.
long long FileBlocks(int fd) {
    // st_blocks counts the pages held in 512-byte blocks; -1 on a failed fstat can never pass a
    // check for 0.
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? (long long)info.st_blocks : -1;
}

// The reader's way with a result: a few rows stay held, never in shared memory; one that crosses the
// held-result bound on its way into the memory file fails as a held one does, and the file, its pages let
// go, takes the next result whole.
TEST(SharedResult, theWriterHoldsAFewRowsFailsAtTheBoundAndServesTheNextResult) {
    // Rows 'user1' to 'user3000' in rowid order, made by a recursive count.
    auto db = sqlite::Database::OpenInMemory();
    db.Execute("create table userinfo(name text); with recursive n(i) as (select 1 union all select i + 1 "
               "from n where i < 3000) insert into userinfo select 'user' || i from n");
    sqlite::HeldStatements statements(db);
    int file = data::reader::MakeSharedResultFile();
    ASSERT_GE(file, 0);

    {
        data::reader::SharedResultWriter writer(file);
        statements.RunInto("select name from userinfo where rowid <= 3", {}, writer);
        // Finish returning 0 with three rows held, and no blocks in the file, show that the few
        // rows never touched shared memory.
        EXPECT_EQ(writer.Finish(), 0u);
        EXPECT_EQ(writer.Held().rowCount, 3u);
        EXPECT_EQ(writer.Held().Cell(2), "user3");
        EXPECT_EQ(FileBlocks(file), 0);
    }

    const std::string sql = "select name from userinfo order by rowid";
    sqlite::StatementBounds bounds;
    bounds.maxResultBytes = 30'000; // about 1,900 of the 3,000 names: past the cells that are held
    std::string held;
    try {
        // The held path is run first with the same bound to capture the words its failure gives.
        statements.Run(sql, {}, bounds);
    } catch (const EDatabaseError &error) {
        held = error.what();
    }
    ASSERT_FALSE(held.empty());
    {
        data::reader::SharedResultWriter writer(file);
        try {
            statements.RunInto(sql, {}, writer, bounds);
            ADD_FAILURE() << "the bound was not kept";
        } catch (const EDatabaseError &error) {
            // The shared path must fail with the very same message.
            EXPECT_EQ(error.what(), held);
        }
    }
    ASSERT_GE(file, 0);
    // The failed write's pages were let go, so the file is back to empty.
    EXPECT_EQ(FileBlocks(file), 0);

    data::reader::SharedResultWriter writer(file);
    statements.RunInto(sql, {}, writer);
    // Without the bound all 3,000 rows go into the file, and Finish gives the size that the
    // mapping must state exactly.
    const std::size_t size = writer.Finish();
    ASSERT_GT(size, 0u);
    const auto result = data::reader::MapSharedResult(file, size);
    ASSERT_EQ(result.rowCount, 3000u);
    EXPECT_EQ(result.Cell(0), "user1");
    EXPECT_EQ(result.Cell(2999), "user3000");
    EXPECT_FALSE(result.IsNull(2999));
}

} // namespace
