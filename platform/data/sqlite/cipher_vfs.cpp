/*
 * Implements a read-only SQLite VFS that wraps a root VFS and decrypts only files opened as the
 * main database. Open places a CipherFile at the front of SQLite's file allocation, with the root
 * VFS's own file right after it. Read splits each request into pages, and LoadPage reads each
 * page's ciphertext through the root file and decrypts it with the shared keys. Writes and
 * truncation fail, and every other call goes straight to the root file or root VFS. One State,
 * owned by CipherVfs, is shared by every file and holds the keys, the registration and the last
 * damaged page.
 */
#include "data/sqlite/cipher_vfs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <string>
#include <type_traits>
#include <vector>

#include "data/database_error.h"

namespace sqlite::cipher {

// Found again through vfs.pAppData, and vfs.zName points into name, so the State must keep its
// address while registered; the unique_ptr in CipherVfs keeps it fixed.
struct CipherVfs::State {
    explicit State(FileKeys fileKeys) : keys(std::move(fileKeys)) {}

    FileKeys keys;
    sqlite3_vfs *root = nullptr;
    std::string name;
    sqlite3_vfs vfs{};
    // Stored by LoadPage of any file opened through this VFS and read by DamagedPage; it stays 0
    // until a check fails and is never reset.
    std::atomic<std::uint32_t> damagedPage{0};
};

namespace {

using State = CipherVfs::State;

// The main database file: our fields, then the default VFS's own file in the same allocation.
struct CipherFile {
    // `realFile` lies kFileSpace bytes past this object, in the allocation SQLite sized with
    // szOsFile.
    CipherFile(State &owner, sqlite3_file *realFile)
        : state(&owner), real(realFile), pageSize(owner.keys.GetGeneration().pageSize) {}

    // It must be the first member: SQLite passes back a pointer to it, and Cipher reinterprets
    // that pointer as the whole CipherFile.
    sqlite3_file base{}; // first, as SQLite sees it
    State *state;
    sqlite3_file *real;
    std::size_t pageSize;
    // The last decrypted page, and the ciphertext it came from: a page that still reads the same is not
    // decrypted again, and one another process rewrote is.
    std::uint32_t cachedPage = 0;
    // The ciphertext of cachedPage, or a buffer to reuse after a miss; Open sizes all three
    // buffers to one page.
    std::vector<std::uint8_t> cachedCipher;
    // The decrypted page that Read copies from; after a failed check it is not a valid page.
    std::vector<std::uint8_t> plain;
    // Where each page is first read, so a mismatch never overwrites cachedCipher before it has
    // been compared.
    std::vector<std::uint8_t> scratch;
};

static_assert(std::is_standard_layout_v<CipherFile>, "SQLite sees only the leading sqlite3_file");

// Rounds up to a multiple of 8 so the root file that follows is 8-byte aligned; for example, 140
// rounds up to 144.
constexpr std::size_t kFileSpace = (sizeof(CipherFile) + 7) / 8 * 8;

State &StateOf(sqlite3_vfs *vfs) { return *static_cast<State *>(vfs->pAppData); }
CipherFile &Cipher(sqlite3_file *file) { return *reinterpret_cast<CipherFile *>(file); }
sqlite3_file *Real(sqlite3_file *file) { return Cipher(file).real; }

// Decrypts page `number` into `plain`: SQLITE_OK; SQLITE_IOERR_SHORT_READ when the file ends before it;
// SQLITE_IOERR_DATA when its check fails or only part of it is there.
int LoadPage(CipherFile &file, std::uint32_t number) {
    // Computed in 64 bits, and pages are numbered from 1, so page 3 of 4096-byte pages starts at
    // 8192.
    const auto offset = sqlite3_int64(number - 1) * sqlite3_int64(file.pageSize);
    const int rc = file.real->pMethods->xRead(file.real, file.scratch.data(), int(file.pageSize), offset);
    // A short read is either a page past the end or a page the file cuts off. Only the first case
    // is passed on as a short read; the second falls through and is reported as damage.
    if (rc == SQLITE_IOERR_SHORT_READ) {
        sqlite3_int64 size = 0;
        const int sizeRc = file.real->pMethods->xFileSize(file.real, &size);
        if (sizeRc != SQLITE_OK)
            return sizeRc;
        if (size <= offset)
            return SQLITE_IOERR_SHORT_READ;
    } else if (rc != SQLITE_OK) {
        return rc;
    } else if (file.cachedPage == number && file.scratch == file.cachedCipher) {
        return SQLITE_OK;
    }
    // Cleared before DecryptPage overwrites `plain`, so a failed check leaves no stale cache entry
    // pointing at that page.
    file.cachedPage = 0;
    // Part of a page cannot be checked, even where only its padding is missing.
    if (rc != SQLITE_OK || !DecryptPage(file.state->keys, number, file.scratch, file.plain)) {
        file.state->damagedPage.store(number);
        return SQLITE_IOERR_DATA;
    }
    // A swap, not a copy: scratch takes the old buffer, which is one page long, for the next read.
    file.cachedCipher.swap(file.scratch);
    file.cachedPage = number;
    return SQLITE_OK;
}

int Read(sqlite3_file *handle, void *buffer, int amount, sqlite3_int64 offset) {
    CipherFile &file = Cipher(handle);
    auto *out = static_cast<std::uint8_t *>(buffer);
    // These are rejected because they would wrap around in the unsigned conversions below.
    if (amount < 0 || offset < 0)
        return SQLITE_IOERR_READ;
    auto remaining = std::size_t(amount);
    auto position = std::uint64_t(offset);
    while (remaining > 0) {
        // A read that crosses pages is split. With 4096-byte pages, offset 4000 and amount 200,
        // page 1 gives 96 bytes from 4000, then page 2 gives 104 bytes from 0.
        const std::uint64_t index = position / file.pageSize;
        const std::size_t within = std::size_t(position % file.pageSize);
        const std::size_t count = std::min(remaining, file.pageSize - within);
        // Page numbers must fit in 32 bits; anything past them is treated as past the end of the
        // file.
        const int rc = index < std::numeric_limits<std::uint32_t>::max()
                           ? LoadPage(file, std::uint32_t(index + 1))
                           : SQLITE_IOERR_SHORT_READ;
        if (rc == SQLITE_IOERR_SHORT_READ) {
            // SQLite's rule: what lies past the end reads as zeros.
            std::memset(out, 0, remaining);
            // Only the unread tail is zeroed, because `out` has already moved past the bytes that
            // were copied.
            return rc;
        }
        if (rc != SQLITE_OK)
            return rc;
        std::memcpy(out, file.plain.data() + within, count);
        out += count;
        remaining -= count;
        position += count;
    }
    return SQLITE_OK;
}

int Close(sqlite3_file *handle) {
    CipherFile &file = Cipher(handle);
    // The root file's pMethods is checked before calling its xClose.
    const int rc = file.real->pMethods ? file.real->pMethods->xClose(file.real) : SQLITE_OK;
    // The plain pages hold the database's own secrets.
    OPENSSL_cleanse(file.plain.data(), file.plain.size());
    // The object was built with placement new in memory SQLite owns, so only the destructor is run
    // here.
    file.~CipherFile();
    return rc;
}

// The root file is opened read-only in Open, so nothing is ever written through this VFS.
int Write(sqlite3_file *, const void *, int, sqlite3_int64) { return SQLITE_READONLY; }
int Truncate(sqlite3_file *, sqlite3_int64) { return SQLITE_READONLY; }
int Sync(sqlite3_file *file, int flags) { return Real(file)->pMethods->xSync(Real(file), flags); }
int FileSize(sqlite3_file *file, sqlite3_int64 *size) {
    return Real(file)->pMethods->xFileSize(Real(file), size);
}
int Lock(sqlite3_file *file, int level) { return Real(file)->pMethods->xLock(Real(file), level); }
int Unlock(sqlite3_file *file, int level) { return Real(file)->pMethods->xUnlock(Real(file), level); }
int CheckReservedLock(sqlite3_file *file, int *out) {
    return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}
int FileControl(sqlite3_file *file, int op, void *arg) {
    return Real(file)->pMethods->xFileControl(Real(file), op, arg);
}
int SectorSize(sqlite3_file *file) { return Real(file)->pMethods->xSectorSize(Real(file)); }
int DeviceCharacteristics(sqlite3_file *file) {
    return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}
int ShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **out) {
    return Real(file)->pMethods->xShmMap(Real(file), region, size, extend, out);
}
int ShmLock(sqlite3_file *file, int offset, int count, int flags) {
    return Real(file)->pMethods->xShmLock(Real(file), offset, count, flags);
}
void ShmBarrier(sqlite3_file *file) { Real(file)->pMethods->xShmBarrier(Real(file)); }
int ShmUnmap(sqlite3_file *file, int deleteFlag) {
    return Real(file)->pMethods->xShmUnmap(Real(file), deleteFlag);
}

// Version 2 at most: version 3 adds memory-mapped reads, which would hand SQLite the ciphertext.
constexpr sqlite3_io_methods MethodsOfVersion(int version) {
    // The shared-memory calls forward to the root file, so they are offered only in the version-2
    // table.
    const bool shm = version >= 2;
    return {.iVersion = version,
            .xClose = Close,
            .xRead = Read,
            .xWrite = Write,
            .xTruncate = Truncate,
            .xSync = Sync,
            .xFileSize = FileSize,
            .xLock = Lock,
            .xUnlock = Unlock,
            .xCheckReservedLock = CheckReservedLock,
            .xFileControl = FileControl,
            .xSectorSize = SectorSize,
            .xDeviceCharacteristics = DeviceCharacteristics,
            .xShmMap = shm ? ShmMap : nullptr,
            .xShmLock = shm ? ShmLock : nullptr,
            .xShmBarrier = shm ? ShmBarrier : nullptr,
            .xShmUnmap = shm ? ShmUnmap : nullptr,
            .xFetch = nullptr,
            .xUnfetch = nullptr};
}
// Open picks one of these by the root file's iVersion, so SQLite never calls a shared-memory
// forwarder whose root method is missing.
constexpr sqlite3_io_methods kMethods1 = MethodsOfVersion(1);
constexpr sqlite3_io_methods kMethods2 = MethodsOfVersion(2);

int Open(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *handle, int flags, int *outFlags) {
    State &state = StateOf(vfs);
    sqlite3_vfs *root = state.root;
    // Journals, logs and nameless temporary files are not the encrypted file.
    if (!(flags & SQLITE_OPEN_MAIN_DB) || !name)
        return root->xOpen(root, name, handle, flags, outFlags);

    // The CipherFile is built in place over SQLite's handle, and its `real` points kFileSpace
    // bytes further into the same block.
    auto *file = new (handle)
        CipherFile(state, reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(handle) + kFileSpace));
    // Lets the failure path tell whether the root VFS left a file that needs closing.
    file->real->pMethods = nullptr;
    // Drops the write, create, exclusive and delete-on-close flags and adds read-only. For
    // example, MAIN_DB|READWRITE|CREATE becomes MAIN_DB|READONLY.
    const int readOnly = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE |
                                    SQLITE_OPEN_DELETEONCLOSE)) |
                         SQLITE_OPEN_READONLY;
    // The name as SQLite passed it: the default VFS finds URI options such as immutable=1 behind it.
    int rc = root->xOpen(root, name, file->real, readOnly, outFlags);
    if (rc == SQLITE_OK) {
        // bad_alloc is turned into SQLITE_NOMEM so that no exception escapes into SQLite's C code.
        try {
            file->cachedCipher.resize(file->pageSize);
            file->plain.resize(file->pageSize);
            file->scratch.resize(file->pageSize);
        } catch (const std::bad_alloc &) {
            rc = SQLITE_NOMEM;
        }
    }
    if (rc != SQLITE_OK) {
        if (file->real->pMethods)
            file->real->pMethods->xClose(file->real);
        file->~CipherFile();
        // With pMethods null, SQLite does not call Close on a handle that was never opened.
        handle->pMethods = nullptr;
        return rc;
    }
    handle->pMethods = file->real->pMethods->iVersion >= 2 ? &kMethods2 : &kMethods1;
    return SQLITE_OK;
}

sqlite3_vfs *Root(sqlite3_vfs *vfs) { return StateOf(vfs).root; }

int Delete(sqlite3_vfs *vfs, const char *name, int syncDir) {
    return Root(vfs)->xDelete(Root(vfs), name, syncDir);
}
int Access(sqlite3_vfs *vfs, const char *name, int flags, int *out) {
    return Root(vfs)->xAccess(Root(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs *vfs, const char *name, int size, char *out) {
    return Root(vfs)->xFullPathname(Root(vfs), name, size, out);
}
void *DlOpen(sqlite3_vfs *vfs, const char *name) { return Root(vfs)->xDlOpen(Root(vfs), name); }
void DlError(sqlite3_vfs *vfs, int size, char *out) { Root(vfs)->xDlError(Root(vfs), size, out); }
void (*DlSym(sqlite3_vfs *vfs, void *library, const char *symbol))(void) {
    return Root(vfs)->xDlSym(Root(vfs), library, symbol);
}
void DlClose(sqlite3_vfs *vfs, void *library) { Root(vfs)->xDlClose(Root(vfs), library); }
int Randomness(sqlite3_vfs *vfs, int size, char *out) { return Root(vfs)->xRandomness(Root(vfs), size, out); }
int Sleep(sqlite3_vfs *vfs, int microseconds) { return Root(vfs)->xSleep(Root(vfs), microseconds); }
int CurrentTime(sqlite3_vfs *vfs, double *out) { return Root(vfs)->xCurrentTime(Root(vfs), out); }
int GetLastError(sqlite3_vfs *vfs, int size, char *out) {
    // Only this optional method is checked for null; the others are called as the root VFS
    // provides them.
    return Root(vfs)->xGetLastError ? Root(vfs)->xGetLastError(Root(vfs), size, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs *vfs, sqlite3_int64 *out) {
    return Root(vfs)->xCurrentTimeInt64(Root(vfs), out);
}

// Atomic so that CipherVfs objects built at the same time still get distinct numbers.
std::atomic<unsigned> nextNumber{1};

} // namespace

CipherVfs::CipherVfs(FileKeys keys, const char *base) : state_(std::make_unique<State>(std::move(keys))) {
    State &state = *state_;
    // A null `base` asks for the default VFS.
    state.root = sqlite3_vfs_find(base);
    if (!state.root)
        throw EDatabaseError("Cannot open the database: the engine has no default file system", SQLITE_ERROR);
    // The state's address too: the program and the SQLCipher-format module each have a counter of their own.
    state.name = "sqlcipher-format-" + std::to_string(nextNumber++) + "-" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(&state));

    sqlite3_vfs &vfs = state.vfs;
    // Version 2 at most: the system-call hooks of version 3 belong to the default VFS alone.
    vfs.iVersion = std::min(state.root->iVersion, 2);
    // Room for this VFS's CipherFile, followed by the root VFS's own file object.
    vfs.szOsFile = int(kFileSpace) + state.root->szOsFile;
    vfs.mxPathname = state.root->mxPathname;
    vfs.zName = state.name.c_str();
    vfs.pAppData = &state;
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    vfs.xDlOpen = DlOpen;
    vfs.xDlError = DlError;
    vfs.xDlSym = DlSym;
    vfs.xDlClose = DlClose;
    vfs.xRandomness = Randomness;
    vfs.xSleep = Sleep;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = GetLastError;
    if (vfs.iVersion >= 2)
        vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    // Passing 0 registers it without making it the default. If registration fails, the throw frees
    // the State through state_.
    const int rc = sqlite3_vfs_register(&vfs, 0);
    if (rc != SQLITE_OK)
        throw EDatabaseError("Cannot open the database: " + std::string(sqlite3_errstr(rc)), rc);
}

// Connections still open through it would go on using State, which is freed with this object.
CipherVfs::~CipherVfs() { sqlite3_vfs_unregister(&state_->vfs); }

const char *CipherVfs::Name() const { return state_->name.c_str(); }

std::uint32_t CipherVfs::DamagedPage() const { return state_->damagedPage.load(); }

} // namespace sqlite::cipher
