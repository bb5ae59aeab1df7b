#include "data/sqlite/relayable_memory.h"

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <string>

#include "data/database_error.h"
#include "data/sqlite/sqlite_handle.h"

namespace sqlite {
namespace {

sqlite3_vfs *Base(sqlite3_vfs *vfs) { return static_cast<sqlite3_vfs *>(vfs->pAppData); }

int Open(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags) {
    // The engine's in-memory VFS hands everything else to the file system.
    if (!(flags & SQLITE_OPEN_MAIN_DB)) {
        file->pMethods = nullptr;
        return SQLITE_CANTOPEN;
    }
    int opened = 0;
    const int rc = Base(vfs)->xOpen(Base(vfs), name, file, flags, &opened);
    // The pager fixes the page size of a file that reports itself as memory.
    if (outFlags)
        *outFlags = opened & ~SQLITE_OPEN_MEMORY;
    return rc;
}

const char *VfsName() {
    static sqlite3_vfs vfs;
    static std::once_flag registered;
    std::call_once(registered, [] {
        sqlite3_vfs *base = sqlite3_vfs_find("memdb");
        if (!base)
            return;
        vfs = *base;
        vfs.zName = "userlogin-relayable-memory";
        vfs.pAppData = base;
        vfs.pNext = nullptr;
        vfs.xOpen = Open;
        sqlite3_vfs_register(&vfs, 0);
    });
    if (!vfs.zName)
        throw EDatabaseError("The database engine has no in-memory file system", SQLITE_CANTOPEN);
    return vfs.zName;
}

std::atomic<unsigned> nextName{0};

} // namespace

Database OpenRelayableMemory() {
    // A name without a leading '/' is private to its connection.
    const std::string name = "relayable-" + std::to_string(nextName++);
    Database db =
        Database::Open(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE, VfsName());
    db.Execute("pragma journal_mode = memory");
    return db;
}

} // namespace sqlite
