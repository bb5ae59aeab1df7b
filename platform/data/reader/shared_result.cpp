#include "data/reader/shared_result.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>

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

bool FillSharedResultFile(int fd, const HeldResult &result) noexcept {
    const std::size_t size = SharedResultSize(result);
    if (fd < 0 || size == 0 || size > kMaxFrame)
        return false;
    // Only shrinking is left to a reader under its file size limit.
    if (::ftruncate(fd, off_t(size)) != 0)
        return false;
    void *mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED)
        return false;
    WriteSharedResult(result, static_cast<char *>(mapped));
    // A writable mapping left would keep the write seal off.
    ::munmap(mapped, size);
    return ::fcntl(fd, F_ADD_SEALS, kSeals | F_SEAL_SEAL) == 0;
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
