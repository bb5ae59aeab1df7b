#include "data/sqlite/page_census.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <set>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "data/database_error.h"
#include "data/files/sqlite_header.h"
#include "data/sqlite/hardening.h"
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

// At most this many walks at once: a user database has three or four b-trees.
constexpr unsigned kMostWalkers = 4;

bool IsCorrupt(const EDatabaseError &error) { return (error.Code() & 0xFF) == SQLITE_CORRUPT; }

// Every tree's pages as one walk of the engine meets them: the first fault, or empty.
std::string TakeEveryTree(Database &db, Census &census) {
    try {
        Statement walk(db, "select pageno, pagetype, name from dbstat");
        while (walk.Step()) {
            const std::uint64_t page = std::stoull(std::string(walk.ColumnText(0)));
            const std::string tree(walk.ColumnText(2));
            if (walk.ColumnText(1) == "corrupted")
                return Page(page) + " of " + tree + " cannot be decoded";
            if (const std::string fault = census.Take(page, "the b-tree of " + tree); !fault.empty())
                return fault;
        }
    } catch (const EDatabaseError &error) {
        if (!IsCorrupt(error))
            throw;
        return error.what();
    }
    return {};
}

// One tree's walk, as the engine's walk over all trees meets its pages.
struct TreeWalk {
    std::string name;
    std::vector<std::pair<std::uint64_t, bool>> pages; // and whether it cannot be decoded
    std::string damage;                                // the engine's words when its walk ended on damage
    std::exception_ptr failure;                        // any other end
};

void Walk(Database &db, TreeWalk &tree) {
    try {
        Statement walk(db, "select pageno, pagetype from dbstat where name = ?");
        walk.BindText(1, tree.name);
        while (walk.Step())
            tree.pages.emplace_back(std::stoull(std::string(walk.ColumnText(0))),
                                    walk.ColumnText(1) == "corrupted");
    } catch (const EDatabaseError &error) {
        if (IsCorrupt(error))
            tree.damage = error.what();
        else
            tree.failure = std::current_exception();
    } catch (...) {
        tree.failure = std::current_exception();
    }
}

// The trees in the order of the engine's walk over all of them (its schema table, then each entry with
// pages as stored); empty unless a walk by name finds each one alone.
std::vector<TreeWalk> TreesByName(Database &db) {
    std::vector<TreeWalk> trees(1);
    trees[0].name = "sqlite_schema";
    std::set<std::string> names{trees[0].name};
    Statement list(db, "select name from sqlite_schema where rootpage != 0");
    while (list.Step()) {
        const std::string name(list.ColumnText(0));
        if (list.ColumnIsNull(0) || name.find('\0') != std::string::npos || !names.insert(name).second)
            return {};
        trees.emplace_back().name = name;
    }
    return trees;
}

// The walk of every tree split by tree over a few threads, each with a connection of its own over the
// same bytes, and the pages taken in the order one walk takes them: the same census and the same first
// fault. Empty `trees` when that cannot be.
void WalkApart(Database &db, std::span<const std::uint8_t> image, std::vector<TreeWalk> &trees) {
    const unsigned walkers =
        std::min({std::max(1u, std::thread::hardware_concurrency()), unsigned(trees.size()), kMostWalkers});
    if (walkers < 2) {
        trees.clear();
        return;
    }
    std::atomic<std::size_t> next{0};
    const auto walkSome = [&](Database &on) {
        for (std::size_t i; (i = next++) < trees.size();)
            Walk(on, trees[i]);
    };
    std::vector<std::exception_ptr> setups(walkers - 1);
    std::vector<std::thread> threads;
    for (unsigned w = 0; w + 1 < walkers; ++w)
        threads.emplace_back([&, w] {
            try {
                auto own = Database::OpenInMemory();
                // Read only, and never freed by the engine: the bytes stay the caller's database.
                const auto size = sqlite3_int64(image.size());
                if (const int rc =
                        sqlite3_deserialize(own.Handle(), "main", const_cast<std::uint8_t *>(image.data()),
                                            size, size, SQLITE_DESERIALIZE_READONLY);
                    rc != SQLITE_OK)
                    ThrowError(own.Handle(), rc);
                Harden(own);
                walkSome(own);
            } catch (...) {
                setups[w] = std::current_exception();
                // Its share is left to the others.
            }
        });
    walkSome(db);
    for (std::thread &thread : threads)
        thread.join();
    for (const std::exception_ptr &setup : setups)
        if (setup)
            std::rethrow_exception(setup);
    // A tree its name did not find (the name reads otherwise than it is stored): one walk decides.
    for (const TreeWalk &tree : trees)
        if (tree.pages.empty() && tree.damage.empty() && !tree.failure) {
            trees.clear();
            return;
        }
}

} // namespace

std::string PageCensusFault(Database &db) {
    sqlite3_int64 size = 0;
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
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0 || usable < 480 ||
        pages * pageSize > std::uint64_t(size))
        return "its header does not fit its size";

    Census census(pages);
    if (pages >= kPendingByte / pageSize + 1)
        census.Take(kPendingByte / pageSize + 1, "the locking page");
    // An auto-vacuum file keeps a map of pointers every usable/5 pages from page 2 on.
    if (Get32(image + 52) != 0) {
        const std::uint64_t mapped = usable / 5 + 1;
        for (std::uint64_t page = 2; page <= pages; page += mapped) {
            const std::uint64_t map = page == kPendingByte / pageSize + 1 ? page + 1 : page;
            if (const std::string fault = census.Take(map, "the pointer map"); !fault.empty())
                return fault;
        }
    }

    std::vector<TreeWalk> trees = TreesByName(db);
    if (!trees.empty())
        WalkApart(db, std::span(image, std::size_t(size)), trees);
    if (trees.empty()) {
        if (const std::string fault = TakeEveryTree(db, census); !fault.empty())
            return fault;
    }
    for (const TreeWalk &tree : trees) {
        for (const auto &[page, corrupted] : tree.pages) {
            if (corrupted)
                return Page(page) + " of " + tree.name + " cannot be decoded";
            if (const std::string fault = census.Take(page, "the b-tree of " + tree.name); !fault.empty())
                return fault;
        }
        if (tree.failure)
            std::rethrow_exception(tree.failure);
        if (!tree.damage.empty())
            return tree.damage;
    }

    // Trunk pages name the next trunk, then their count of leaves and the leaves themselves.
    std::uint64_t listed = 0;
    for (std::uint32_t trunk = Get32(image + 32); trunk != 0;) {
        if (const std::string fault = census.Take(trunk, "the freelist"); !fault.empty())
            return fault;
        const unsigned char *at = image + (trunk - 1) * pageSize;
        const std::uint32_t leaves = Get32(at + 4);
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
