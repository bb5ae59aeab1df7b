/*
 * Registers, once, a copy of the default VFS whose open and delete are its own and whose other
 * methods stay the default's, which it reaches through pAppData.
 */
#include "data/sqlite/readonly_vfs.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <mutex>

namespace sqlite {
namespace {

constexpr int kSideFiles = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL;

sqlite3_vfs *Base(sqlite3_vfs *vfs) { return static_cast<sqlite3_vfs *>(vfs->pAppData); }

int Open(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags) {
    if (name && (flags & kSideFiles)) {
        struct stat info {};
        // lstat does not follow a link, so a link, a missing file or anything that is not a
        // regular file fails here.
        if (::lstat(name, &info) != 0 || !S_ISREG(info.st_mode)) {
            // A log the engine would make, or one we must not follow.
            file->pMethods = nullptr;
            return SQLITE_CANTOPEN;
        }
        // An existing regular side file is opened read only, never created and never removed on
        // close.
        flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_DELETEONCLOSE)) |
                SQLITE_OPEN_READONLY;
    }
    return Base(vfs)->xOpen(Base(vfs), name, file, flags, outFlags);
}

int Delete(sqlite3_vfs *, const char *, int) { return SQLITE_IOERR_DELETE; }

} // namespace

const char *ReadOnlyVfsName() {
    static sqlite3_vfs vfs;
    static std::once_flag registered;
    std::call_once(registered, [] {
        sqlite3_vfs *base = sqlite3_vfs_find(nullptr);
        vfs = *base;
        vfs.zName = "userlogin-read-only";
        vfs.pAppData = base;
        vfs.pNext = nullptr;
        vfs.xOpen = Open;
        vfs.xDelete = Delete;
        // 0 leaves the default VFS as it was.
        sqlite3_vfs_register(&vfs, 0);
    });
    return vfs.zName;
}

} // namespace sqlite
