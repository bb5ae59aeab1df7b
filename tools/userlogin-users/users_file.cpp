#include "users_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "data/database_error.h"
#include "data/files/atomic_file.h"
#include "data/files/sqlite_header.h"
#include "data/secret.h"
#include "data/sqlite/hardening.h"
#include "data/sqlite/page_census.h"
#include "data/sqlite/relayable_memory.h"
#include "statement_guard.h"
#include "user_store/password_hash.h"
#include "user_store/password_storage.h"

namespace users_tool {
namespace {

// How long a change waits for another writer of the same file.
constexpr auto kLockWait = std::chrono::seconds(10);

// The byte ranges of SQLite's own file locks (os_unix.c): a shared lock on them keeps an engine from
// writing the file while it is read.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;

WorkMeter workMeter;
std::function<void()> beforeReplace;

void Tell(std::string_view step, std::uint64_t done, std::uint64_t total) {
    if (workMeter)
        workMeter(step, done, total);
}

[[noreturn]] void Fail(const std::string &path, const std::string &reason) {
    throw EDatabaseError("Cannot read \"" + path + "\": " + reason);
}

bool SharedEngineLock(int fd) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kSharedFirst;
    lock.l_len = kSharedSize;
    return ::fcntl(fd, F_SETLK, &lock) == 0;
}

// Opens and locks the file now at `path`: a writer that replaced it meanwhile leaves a new one to lock.
int OpenLocked(const std::string &path, struct stat &held) {
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            Fail(path, std::strerror(errno));
        struct stat opened {
        }, now{};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            Fail(path, "not a regular file");
        }
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && SharedEngineLock(fd);
        if (locked && ::stat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev &&
            now.st_ino == opened.st_ino && ::fstat(fd, &held) == 0)
            return fd;
        ::close(fd);
        if (std::chrono::steady_clock::now() > deadline)
            Fail(path, "another program is changing it");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Bytes in the engine's own allocation: the in-memory database takes them over without a copy.
class EngineBytes {
public:
    explicit EngineBytes(std::size_t size)
        : data_(static_cast<std::uint8_t *>(sqlite3_malloc64(size ? size : 1))), size_(size) {
        if (!data_)
            throw EDatabaseError("Out of memory for the user database");
    }
    EngineBytes(EngineBytes &&other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    EngineBytes &operator=(EngineBytes &&other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~EngineBytes() { sqlite3_free(data_); }

    std::uint8_t *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::uint8_t *begin() const noexcept { return data_; }
    std::uint8_t *end() const noexcept { return data_ + size_; }
    std::uint8_t &operator[](std::size_t i) const noexcept { return data_[i]; }
    std::uint8_t *Release() noexcept { return std::exchange(data_, nullptr); }

private:
    std::uint8_t *data_;
    std::size_t size_;
};

// Empty when the bytes from `from` to `to` are read into place; else why not.
std::string ReadRange(int fd, std::uint8_t *into, std::size_t from, std::size_t to) {
    while (from < to) {
        const ssize_t n = ::pread(fd, into + from, to - from, off_t(from));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::strerror(errno);
        if (n == 0)
            return "it became shorter while it was read";
        from += std::size_t(n);
    }
    return {};
}

EngineBytes ReadAll(int fd, const std::string &path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        Fail(path, std::strerror(errno));
    EngineBytes bytes(std::size_t(st.st_size));
    // Most of a large read is the first touch of each page of the new memory, which goes as many times
    // faster as there are cores to take a part.
    constexpr std::size_t kLeastPart = std::size_t{8} << 20;
    const std::size_t parts = std::clamp<std::size_t>(
        std::min<std::size_t>(bytes.size() / kLeastPart, std::thread::hardware_concurrency()), 1, 4);
    const std::size_t part = (bytes.size() / parts + 4095) & ~std::size_t{4095};
    std::vector<std::string> failures(parts);
    std::vector<std::thread> readers;
    for (std::size_t i = 1; i < parts; ++i)
        readers.emplace_back([&, i] {
            failures[i] = ReadRange(fd, bytes.data(), std::min(i * part, bytes.size()),
                                    std::min((i + 1) * part, bytes.size()));
        });
    failures[0] = ReadRange(fd, bytes.data(), 0, std::min(part, bytes.size()));
    for (std::thread &reader : readers)
        reader.join();
    for (const std::string &failure : failures)
        if (!failure.empty())
            Fail(path, failure);
    return bytes;
}

EngineBytes Decrypt(std::span<const std::uint8_t> bytes, std::string_view password, const std::string &path,
                    const sqlite::cipher::Generation *&generation) {
    const auto generations = sqlite::cipher::StandardGenerations();
    const std::size_t start = std::min(bytes.size(), sqlite::cipher::FileStartSize(generations));
    const auto keys = sqlite::cipher::Unlock(bytes.first(start), password, generations);
    generation = &sqlite::cipher::StandardGeneration(keys.GetGeneration().number);
    const std::size_t pageSize = generation->pageSize;
    if (bytes.size() % pageSize != 0)
        Fail(path, "the encrypted file is not whole pages");
    EngineBytes plain(bytes.size());
    for (std::size_t offset = 0; offset < bytes.size(); offset += pageSize) {
        const auto page = std::uint32_t(offset / pageSize + 1);
        if (!sqlite::cipher::DecryptPage(keys, page, bytes.subspan(offset, pageSize),
                                         std::span(plain.data() + offset, pageSize)))
            Fail(path, "page " + std::to_string(page) + " of the encrypted file is damaged");
        Tell("decrypting pages", page, bytes.size() / pageSize);
    }
    return plain;
}

sqlite::Database Deserialize(EngineBytes &&image) {
    auto db = sqlite::Database::OpenInMemory();
    // A log never travels with the image: the copy is an ordinary database.
    data::files::ClearWalMode(std::span(image.data(), image.size()));
    const auto size = sqlite3_int64(image.size());
    // Freed by the engine, even when it fails.
    const int rc = sqlite3_deserialize(db.Handle(), "main", image.Release(), size, size,
                                       SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
    if (rc != SQLITE_OK)
        sqlite::ThrowError(db.Handle(), rc);
    return db;
}

// The engine's pages of `db` as they are now, in place when it holds them in one block, else copied into
// `copy`.
std::span<const std::uint8_t> PagesOf(sqlite::Database &db, std::vector<std::uint8_t> &copy) {
    sqlite3_int64 size = 0;
    if (const unsigned char *pages = sqlite3_serialize(db.Handle(), "main", &size, SQLITE_SERIALIZE_NOCOPY))
        return {pages, std::size_t(size)};
    copy = db.Serialize();
    return copy;
}

std::string SingleText(sqlite::Database &db, const std::string &sql) {
    sqlite::Statement statement(db, sql);
    return statement.Step() ? std::string(statement.ColumnText(0)) : std::string();
}

// The database laid out in pages of this size and reserve, by the engine's own copy (the backup API, then
// a VACUUM) of what it reads: no text stored in the file runs but what the engine parsed from it as each
// schema entry, one statement each.
sqlite::Database Relaid(sqlite::Database from, std::size_t pageSize, int reserve) {
    auto to = sqlite::OpenRelayableMemory();
    sqlite::Harden(to);
    {
        const std::unique_ptr<sqlite3_backup, decltype(&sqlite3_backup_finish)> backup(
            sqlite3_backup_init(to.Handle(), "main", from.Handle(), "main"), sqlite3_backup_finish);
        if (!backup)
            sqlite::ThrowError(to.Handle(), sqlite3_errcode(to.Handle()));
        if (const int rc = sqlite3_backup_step(backup.get(), -1); rc != SQLITE_DONE)
            sqlite::ThrowError(to.Handle(), rc);
    }
    const std::uint64_t pages = std::stoull("0" + SingleText(to, "pragma page_count"));
    // Gone before the VACUUM, which holds a second copy of its own: the engine's heap is bounded.
    from = sqlite::Database();
    to.Execute("pragma page_size=" + std::to_string(pageSize));
    to.SetReserveBytes(reserve);
    {
        StatementGuard guard(to);
        // The engine says nothing of how far a VACUUM has come; its steps grow with the pages it copies,
        // about 280 a page for a table of users and its index.
        guard.Vacuum([&](std::int64_t steps) {
            Tell("copying pages", std::min<std::uint64_t>(std::uint64_t(steps) / 280, pages ? pages - 1 : 0),
                 pages);
        });
        Tell("copying pages", pages, pages);
    }
    return to;
}

// Every page of an encrypted file is written anew; a plain one changes in a few, so its copy (shared
// blocks, or the kernel's copy and sync) goes on while the file is checked and changed. None when the new
// file cannot be begun now: the whole write at the end then fails, or not, as it always did.
std::unique_ptr<data::files::FileReplacement> ReplacementOf(const std::string &path, int fd,
                                                            const struct stat &read) {
    try {
        return std::make_unique<data::files::FileReplacement>(path, fd, read);
    } catch (const EDatabaseError &) {
        return nullptr;
    }
}

user_store::PasswordStorage StorageOf(sqlite::Database &db) {
    if (SingleText(db, user_store::kSqliteHasSettings) == "0")
        return user_store::PasswordStorage::PlainText;
    sqlite::Statement read(db, user_store::kStorageRows);
    auto storage = user_store::PasswordStorage::PlainText;
    while (read.Step())
        storage = user_store::StorageNamedBy(read.ColumnIsNull(0) ? std::nullopt
                                                                  : std::optional(read.ColumnText(0)));
    return storage;
}

} // namespace

void SetWorkMeter(WorkMeter meter) { workMeter = std::move(meter); }

void SetBeforeReplace(std::function<void()> hook) { beforeReplace = std::move(hook); }

const sqlite::cipher::Generation *GenerationOf(FileFormat format) {
    switch (format) {
    case FileFormat::Plain:
        return nullptr;
    case FileFormat::Cipher3:
        return &sqlite::cipher::StandardGeneration(3);
    case FileFormat::Cipher4:
        return &sqlite::cipher::StandardGeneration(4);
    }
    return nullptr;
}

UsersFile UsersFile::New(bool plainPasswords) {
    UsersFile file;
    file.db_ = sqlite::Database::OpenInMemory();
    sqlite::Harden(file.db_);
    // The unique constraint's index serves the name list, the check and the test for a name already there.
    file.db_.Execute("create table userinfo(name TEXT NOT NULL UNIQUE COLLATE NOCASE, password TEXT)");
    if (!plainPasswords) {
        file.db_.Execute("create table userlogin_settings(key TEXT PRIMARY KEY, value TEXT); insert into "
                         "userlogin_settings values('password_storage', 'crypt')");
        file.storage_ = user_store::PasswordStorage::Crypt;
    }
    file.guard_ = std::make_unique<StatementGuard>(file.db_);
    return file;
}

UsersFile UsersFile::Load(const std::string &path, std::string_view password) {
    for (const char *side : {"-journal", "-wal"})
        if (std::filesystem::exists(std::filesystem::symlink_status(path + side)))
            Fail(path, std::string("a \"") + side +
                           "\" file is beside it: a program is writing it, or a write "
                           "was cut short; let that program finish first");
    UsersFile file;
    file.lockedFd_ = OpenLocked(path, file.held_);
    data::files::RemoveLeftoverTemporaries(path);
    auto bytes = ReadAll(file.lockedFd_, path);
    if (bytes.empty())
        Fail(path, "the file is empty");
    if (bytes.size() >= 20 &&
        (std::string_view(reinterpret_cast<const char *>(bytes.data()) + 4, 11) == "Standard Je" ||
         std::string_view(reinterpret_cast<const char *>(bytes.data()) + 4, 11) == "Standard AC"))
        Fail(path, "an Access-format file is only read; import it into a new file");
    if (!data::files::StartsWithSqliteHeaderText(bytes))
        bytes = Decrypt(bytes, password, path, file.generation_);
    else
        file.replacement_ = ReplacementOf(path, file.lockedFd_, file.held_);
    file.db_ = Deserialize(std::move(bytes));
    sqlite::Harden(file.db_);
    file.guard_ = std::make_unique<StatementGuard>(file.db_);
    if (std::stoll(SingleText(file.db_, "select count(*) from sqlite_master")) > sqlite::kMaxSchemaEntries)
        Fail(path, "its schema has more entries than this program reads (" +
                       std::to_string(sqlite::kMaxSchemaEntries) + ")");
    // Every page's place; what lies in the cells the engine checks as the change reads them.
    std::string fault;
    file.guard_->WalkPages([&] { fault = sqlite::PageCensusFault(file.db_); });
    if (!fault.empty())
        Fail(path, "the database is damaged: " + fault);
    if (SingleText(file.db_, "select count(*) from sqlite_master where type = 'table' and name = 'userinfo' "
                             "collate nocase") == "0")
        Fail(path, "it has no table userinfo");
    // One name read as the window reads names: a table whose names take longer than a statement may (a
    // generated column can) ends here, before anything is changed.
    SingleText(file.db_, "select name from userinfo limit 1");
    file.storage_ = StorageOf(file.db_);
    return file;
}

UsersFile::UsersFile(UsersFile &&other) noexcept
    : db_(std::move(other.db_)), guard_(std::move(other.guard_)), storage_(other.storage_),
      generation_(other.generation_), lockedFd_(std::exchange(other.lockedFd_, -1)), held_(other.held_),
      replacement_(std::move(other.replacement_)) {}

UsersFile &UsersFile::operator=(UsersFile &&other) noexcept {
    if (this != &other) {
        replacement_.reset();
        if (lockedFd_ >= 0)
            ::close(lockedFd_);
        guard_.reset();
        db_ = std::move(other.db_);
        guard_ = std::move(other.guard_);
        storage_ = other.storage_;
        generation_ = other.generation_;
        lockedFd_ = std::exchange(other.lockedFd_, -1);
        held_ = other.held_;
        replacement_ = std::move(other.replacement_);
    }
    return *this;
}

UsersFile::~UsersFile() {
    guard_.reset();
    replacement_.reset();
    if (lockedFd_ >= 0)
        ::close(lockedFd_);
}

std::string UsersFile::StoredForm(std::string_view password) const {
    return storage_ == user_store::PasswordStorage::Crypt ? user_store::HashPassword(password)
                                                          : std::string(password);
}

std::span<const std::uint8_t> UsersFile::Image(std::string_view password,
                                               const sqlite::cipher::Generation *generation,
                                               std::vector<std::uint8_t> &held) {
    if (generation && password.empty())
        throw EDatabaseError("An encrypted file needs a database password");
    auto image = PagesOf(db_, held);
    const auto header = [&] {
        return image.size() >= data::files::kSqliteHeaderSize ? data::files::ReadSqliteHeader(image)
                                                              : std::nullopt;
    };
    // A plain file keeps the layout it has: the engine reads any, and a VACUUM never gives back reserved
    // bytes.
    const auto laidOut = header();
    const std::size_t pageSize = generation ? generation->pageSize : laidOut ? laidOut->PageSize() : 4096;
    const std::size_t reserve = generation ? generation->Reserve() : laidOut ? laidOut->reserve : 0;
    const auto laidOutAsWanted = [&] {
        const auto now = header();
        return now && now->PageSize() == pageSize && now->reserve == reserve;
    };
    if (!laidOutAsWanted()) {
        data::Wipe(held.data(), held.size());
        std::vector<std::uint8_t>().swap(held); // not held through the copy
        guard_.reset();
        db_ = Relaid(std::move(db_), pageSize, int(reserve));
        guard_ = std::make_unique<StatementGuard>(db_);
        image = PagesOf(db_, held);
        if (!laidOutAsWanted())
            throw EDatabaseError("The database engine cannot lay the file out in pages of " +
                                 std::to_string(pageSize) + " bytes with " + std::to_string(reserve) +
                                 " reserved");
    }
    if (!generation)
        return image;
    const std::uint64_t pages = image.size() / pageSize;
    auto encrypted = sqlite::cipher::EncryptImage(
        image, password, *generation, [&](std::size_t done) { Tell("encrypting pages", done, pages); });
    data::Wipe(held.data(), held.size());
    held = std::move(encrypted);
    return held;
}

void UsersFile::Create(const std::string &path, std::string_view password,
                       const sqlite::cipher::Generation *generation) {
    // Only its owner reads a new file; a chmod later is kept by every change.
    std::vector<std::uint8_t> held;
    data::files::CreateFileAtomically(path, Image(password, generation, held), 0600);
    data::Wipe(held.data(), held.size());
}

void UsersFile::Save(const std::string &path, std::string_view password) {
    Save(path, password, generation_);
}

void UsersFile::Save(const std::string &path, std::string_view password,
                     const sqlite::cipher::Generation *generation) {
    std::vector<std::uint8_t> held;
    const auto image = Image(password, generation, held);
    if (beforeReplace)
        beforeReplace();
    // Checked against the file this one read: another program may have put a new one there meanwhile.
    if (replacement_ && !generation && !generation_) {
        replacement_->Commit(image);
    } else {
        replacement_.reset(); // its copy of the old pages is of no use to a new layout
        data::files::ReplaceFileAtomically(path, image, held_);
    }
    replacement_.reset();
    data::Wipe(held.data(), held.size());
    generation_ = generation;
}

} // namespace users_tool
