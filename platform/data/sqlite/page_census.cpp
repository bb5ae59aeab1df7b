/*
 * Checks that each page of an in-memory database image has exactly one owner. It reads the image
 * in place, takes the page size and reserve from its header and the page count from the engine,
 * then has Census record the locking page, the pointer-map pages, each page of the dbstat walk and
 * each freelist trunk and leaf. A page that is claimed twice, lies outside the file or is never
 * claimed ends the check, and the first such fault is returned.
 */
#include "data/sqlite/page_census.h"

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <vector>

#include "data/database_error.h"
#include "data/files/sqlite_header.h"
#include "data/sqlite/sqlite_handle.h"

namespace sqlite {
namespace {

// The byte at 1 GiB: the engine never stores anything in the page that holds it.
constexpr std::uint64_t kPendingByte = 0x40000000;

std::uint32_t Get32(const unsigned char *at) {
    return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 | at[3];
}

std::string Page(std::uint64_t page) { return "page " + std::to_string(page); }

class Census {
public:
    // One flag per page, indexed by the 1-based page number itself, so slot 0 stays unused: 3
    // pages give 4 slots.
    explicit Census(std::uint64_t pages) : reached_(pages + 1, false) {}

    // Empty when the page may be taken now; else why not.
    std::string Take(std::uint64_t page, std::string_view by) {
        if (page == 0 || page >= reached_.size())
            return std::string(by) + " names " + Page(page) + ", outside the file";
        if (reached_[page])
            return Page(page) + " is reached twice (again by " + std::string(by) + ")";
        reached_[page] = true;
        return {};
    }

    std::string Unreached() const {
        for (std::uint64_t page = 1; page < reached_.size(); ++page)
            if (!reached_[page])
                return Page(page) + " belongs to nothing";
        return {};
    }

private:
    std::vector<bool> reached_;
};

} // namespace

std::string PageCensusFault(Database &db) {
    sqlite3_int64 size = 0;
    // NOCOPY hands back the engine's own buffer without a copy, or null when the database is not
    // one contiguous in-memory image.
    const unsigned char *image = sqlite3_serialize(db.Handle(), "main", &size, SQLITE_SERIALIZE_NOCOPY);
    if (!image)
        throw EDatabaseError("The database to check is not held in memory");
    const auto header = std::size_t(size) >= data::files::kSqliteHeaderSize
                            ? data::files::ReadSqliteHeader(std::span(image, std::size_t(size)))
                            : std::nullopt;
    if (!header)
        return "the file is shorter than its header";
    const std::uint64_t pageSize = header->PageSize();
    const std::uint64_t usable = pageSize - header->reserve;
    // The engine's own count of pages: from the header when the header is current, else from the size.
    Statement count(db, "pragma page_count");
    const std::uint64_t pages = count.Step() ? std::stoull(std::string(count.ColumnText(0))) : 0;
    // Checked before any page is read: a power of two of at least 512, at least 480 usable bytes,
    // and every page inside the image, so the pointer arithmetic below stays within the buffer.
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0 || usable < 480 ||
        pages * pageSize > std::uint64_t(size))
        return "its header does not fit its size";

    Census census(pages);
    // With 4096-byte pages the locking page is 262,145, so only files over 1 GiB reach it; as the
    // first Take of a page in range, it cannot fail.
    if (pages >= kPendingByte / pageSize + 1)
        census.Take(kPendingByte / pageSize + 1, "the locking page");
    // An auto-vacuum file keeps a map of pointers every usable/5 pages from page 2 on.
    if (Get32(image + 52) != 0) {
        // Each map page holds 5-byte entries for the pages after it: 4096 usable bytes give 819
        // entries, so map pages sit at 2, 822, 1642 and on.
        const std::uint64_t mapped = usable / 5 + 1;
        for (std::uint64_t page = 2; page <= pages; page += mapped) {
            // A map page that would land on the locking page moves to the page after it.
            const std::uint64_t map = page == kPendingByte / pageSize + 1 ? page + 1 : page;
            if (const std::string fault = census.Take(map, "the pointer map"); !fault.empty())
                return fault;
        }
    }

    try {
        Statement walk(db, "select pageno, pagetype, name from dbstat");
        while (walk.Step()) {
            const std::uint64_t page = std::stoull(std::string(walk.ColumnText(0)));
            const std::string tree(walk.ColumnText(2));
            // dbstat reports a page it cannot decode as corrupted instead of failing, so such a
            // page is named here with its tree.
            if (walk.ColumnText(1) == "corrupted")
                return Page(page) + " of " + tree + " cannot be decoded";
            if (const std::string fault = census.Take(page, "the b-tree of " + tree); !fault.empty())
                return fault;
        }
    } catch (const EDatabaseError &error) {
        // Damage that stops the walk becomes the fault; any other failure says nothing about the
        // pages and goes to the caller.
        if ((error.Code() & 0xFF) != SQLITE_CORRUPT)
            throw;
        return error.what();
    }

    // Trunk pages name the next trunk, then their count of leaves and the leaves themselves.
    std::uint64_t listed = 0;
    for (std::uint32_t trunk = Get32(image + 32); trunk != 0;) {
        // Taking the trunk before reading it keeps the read inside the image, and a chain that
        // loops back to a trunk fails here, so the walk always ends.
        if (const std::string fault = census.Take(trunk, "the freelist"); !fault.empty())
            return fault;
        const unsigned char *at = image + (trunk - 1) * pageSize;
        const std::uint32_t leaves = Get32(at + 4);
        // After the next-trunk pointer and the count, a trunk has room for usable/4 - 2 leaf
        // numbers: 1022 with 4096 usable bytes.
        if (leaves > usable / 4 - 2)
            return "freelist " + Page(trunk) + " claims more leaves than it holds";
        for (std::uint32_t i = 0; i < leaves; ++i)
            if (const std::string fault = census.Take(Get32(at + 8 + 4 * i), "the freelist"); !fault.empty())
                return fault;
        listed += 1 + leaves;
        trunk = Get32(at);
    }
    if (listed != Get32(image + 36))
        return "the freelist holds " + std::to_string(listed) + " pages, its header says " +
               std::to_string(Get32(image + 36));
    return census.Unreached();
}

} // namespace sqlite
