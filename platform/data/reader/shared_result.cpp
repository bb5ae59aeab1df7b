#include "data/reader/shared_result.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "data/database_error.h"
#include "data/files/descriptor.h"
#include "data/reader/protocol.h"

namespace data::reader {
namespace {

constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

[[noreturn]] void Damaged() { throw EDatabaseError("The database reader sent a damaged answer"); }

std::size_t HeaderSize(const HeldResult &result) noexcept {
    std::size_t size = 4 + 3 * 8;
    for (const auto &column : result.columns)
        size += 4 + column.size();
    return size;
}

char *Put(char *at, std::uint64_t value, int bytes) noexcept {
    for (int i = 0; i < bytes; ++i)
        *at++ = char((value >> (8 * i)) & 0xff);
    return at;
}

} // namespace

std::size_t SharedResultSize(const HeldResult &result) noexcept {
    if (result.cellText.size() > std::numeric_limits<std::uint32_t>::max() ||
        result.cellEnds.size() != result.cellNull.size())
        return 0;
    return HeaderSize(result) + 5 * result.cellEnds.size() + result.cellText.size();
}

void WriteSharedResult(const HeldResult &result, char *into) noexcept {
    char *at = Put(into, result.columns.size(), 4);
    for (const auto &column : result.columns) {
        at = Put(at, column.size(), 4);
        at = std::copy(column.begin(), column.end(), at);
    }
    at = Put(at, result.rowCount, 8);
    at = Put(at, result.cellEnds.size(), 8);
    at = Put(at, result.cellText.size(), 8);
    for (const auto end : result.cellEnds)
        at = Put(at, end, 4);
    for (const bool null : result.cellNull)
        *at++ = null ? 1 : 0;
    std::memcpy(at, result.cellText.data(), result.cellText.size());
}

HeldResult ReadSharedResult(std::shared_ptr<const void> keep, std::string_view bytes) {
    FrameReader layout(bytes);
    HeldResult result;
    const auto columns = layout.Word();
    if (columns == 0 || columns > kMaxColumns)
        Damaged();
    for (std::uint32_t i = 0; i < columns; ++i)
        result.columns.emplace_back(layout.Text());
    result.rowCount = layout.Long();
    const std::uint64_t cells = layout.Long();
    const std::uint64_t textSize = layout.Long();
    if (cells / columns != result.rowCount || cells % columns != 0 || cells > layout.Remaining() / 5 ||
        textSize != layout.Remaining() - 5 * cells)
        Damaged();
    const auto *ends = reinterpret_cast<const unsigned char *>(layout.Take(4 * cells).data());
    const auto *nulls = reinterpret_cast<const unsigned char *>(layout.Take(cells).data());
    const std::string_view text = layout.Take(textSize);
    result.shared = {std::move(keep), ends, nulls, text};
    // Offsets in order and within the text: every cell is then a slice of it.
    std::uint32_t previous = 0;
    for (std::size_t cell = 0; cell < cells; ++cell) {
        const std::uint32_t end = HeldResult::Shared::End(ends, cell);
        if (end < previous)
            Damaged();
        previous = end;
    }
    if (previous != textSize)
        Damaged();
    return result;
}

int MakeSharedResultFile() noexcept {
    const int fd = ::memfd_create("userlogin-result", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    if (::ftruncate(fd, off_t(kMaxFrame)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// Where the writer keeps a result's parts in the memory file until Finish: end offsets from the header on,
// null bytes and text each in a region of its own. Past the held-result bound (512 MiB of text plus 8
// bytes a cell) every part fits its region.
constexpr std::size_t kNullsAt = std::size_t(320) << 20;
constexpr std::size_t kTextAt = std::size_t(400) << 20;
static_assert(kTextAt < kMaxFrame);

[[noreturn]] void TooLarge() {
    throw EDatabaseError("The result is larger than the database reader's memory file holds (" +
                         std::to_string(kMaxFrame >> 20) + " MiB)");
}

} // namespace

SharedResultWriter::~SharedResultWriter() {
    Release();
    Wipe(held_.cellText.data(), held_.cellText.size());
}

void SharedResultWriter::Columns(std::vector<std::string> names) { held_.columns = std::move(names); }

void SharedResultWriter::Cell(std::string_view text, bool null) {
    if (!mapped_) {
        held_.cellText += text;
        held_.cellEnds.push_back(held_.cellText.size());
        held_.cellNull.push_back(null);
        if (held_.cellEnds.size() >= kSharedResultCells && !spillTried_)
            Spill();
        return;
    }
    if (cells_ == maxCells_ || text.size() > kMaxFrame - kTextAt - textSize_)
        TooLarge();
    std::memcpy(mapped_ + kTextAt + textSize_, text.data(), text.size());
    textSize_ += text.size();
    const std::uint32_t end = std::uint32_t(textSize_);
    unsigned char *at = reinterpret_cast<unsigned char *>(mapped_ + headerSize_ + 4 * cells_);
    at[0] = (unsigned char)(end);
    at[1] = (unsigned char)(end >> 8);
    at[2] = (unsigned char)(end >> 16);
    at[3] = (unsigned char)(end >> 24);
    mapped_[kNullsAt + cells_] = null ? 1 : 0;
    ++cells_;
}

void SharedResultWriter::RowEnd() {
    if (mapped_)
        ++rows_;
    else
        ++held_.rowCount;
}

// The cells held so far go into the memory file, and the rest follow them there.
bool SharedResultWriter::Spill() noexcept {
    spillTried_ = true;
    if (file_ < 0)
        return false;
    void *mapped = ::mmap(nullptr, kMaxFrame, PROT_READ | PROT_WRITE, MAP_SHARED, file_, 0);
    if (mapped == MAP_FAILED)
        return false;
    mapped_ = static_cast<char *>(mapped);
    headerSize_ = HeaderSize(held_);
    maxCells_ = std::min((kNullsAt - headerSize_) / 4, kTextAt - kNullsAt);
    char *at = Put(mapped_, held_.columns.size(), 4);
    for (const auto &column : held_.columns) {
        at = Put(at, column.size(), 4);
        at = std::copy(column.begin(), column.end(), at);
    }
    rows_ = held_.rowCount;
    cells_ = held_.cellEnds.size();
    textSize_ = held_.cellText.size();
    for (std::size_t cell = 0; cell < cells_; ++cell) {
        Put(mapped_ + headerSize_ + 4 * cell, held_.cellEnds[cell], 4);
        mapped_[kNullsAt + cell] = held_.cellNull[cell] ? 1 : 0;
    }
    std::memcpy(mapped_ + kTextAt, held_.cellText.data(), textSize_);
    Wipe(held_.cellText.data(), held_.cellText.size());
    held_.cellText = {};
    held_.cellEnds = {};
    held_.cellNull = {};
    held_.rowCount = 0;
    return true;
}

// An unfinished layout's pages go back, and with them whatever rows they held; a file that cannot be
// emptied so is given up.
void SharedResultWriter::Release() noexcept {
    if (!mapped_)
        return;
    ::munmap(std::exchange(mapped_, nullptr), kMaxFrame);
    if (::fallocate(file_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, off_t(kMaxFrame)) != 0)
        ::close(std::exchange(file_, -1));
}

std::size_t SharedResultWriter::Finish() {
    if (!mapped_)
        return 0;
    // Null bytes first: their place is below their region, and the text's place may reach into it.
    char *nulls = mapped_ + headerSize_ + 4 * cells_;
    std::memmove(nulls, mapped_ + kNullsAt, cells_);
    std::memmove(nulls + cells_, mapped_ + kTextAt, textSize_);
    Put(Put(Put(mapped_ + headerSize_ - 24, rows_, 8), cells_, 8), textSize_, 8);
    const std::size_t size = headerSize_ + 5 * cells_ + textSize_;
    // A writable mapping left would keep the write seal off; only shrinking is left to a reader under its
    // file size limit.
    ::munmap(std::exchange(mapped_, nullptr), kMaxFrame);
    if (::ftruncate(file_, off_t(size)) != 0 || ::fcntl(file_, F_ADD_SEALS, kSeals | F_SEAL_SEAL) != 0) {
        // What cannot be handed over is sent in a frame, from a copy of the layout.
        void *laid = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file_, 0);
        if (laid == MAP_FAILED)
            throw EDatabaseError("Cannot read back the database reader's result: " +
                                 std::string(std::strerror(errno)));
        const HeldResult view = ReadSharedResult({}, std::string_view(static_cast<const char *>(laid), size));
        HeldResultSink copy;
        copy.Columns(view.columns);
        const std::size_t columns = view.columns.size();
        for (std::size_t cell = 0; cell < cells_; ++cell) {
            copy.Cell(view.Cell(cell), view.IsNull(cell));
            if (cell % columns == columns - 1)
                copy.RowEnd();
        }
        ::munmap(laid, size);
        ::close(std::exchange(file_, -1));
        held_ = std::move(copy.result);
        return 0;
    }
    return size;
}

HeldResult MapSharedResult(int fd, std::size_t size) {
    const files::Descriptor file(fd);
    struct stat info {};
    if (fd < 0 || size == 0 || size > kMaxFrame || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        std::uint64_t(info.st_size) != size)
        Damaged();
    // Only a memory file takes these seals; with them its bytes cannot change under the mapping, nor can it
    // shrink under it (which would make reading past its end a fault).
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (unsigned(seals) & kSeals) != kSeals)
        Damaged();
    void *mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED)
        throw EDatabaseError("Cannot map the database reader's answer: " + std::string(std::strerror(errno)));
    std::shared_ptr<const void> keep(mapped,
                                     [size](const void *at) { ::munmap(const_cast<void *>(at), size); });
    return ReadSharedResult(std::move(keep), std::string_view(static_cast<const char *>(mapped), size));
}

} // namespace data::reader
