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

#include "data/database_error.h"
#include "data/files/atomic_file.h"
#include "data/secret.h"
#include "data/sqlite/hardening.h"
#include "user_store/password_hash.h"

namespace users_tool {
namespace {

constexpr char kSqliteHeader[] = "SQLite format 3";
// How long a change waits for another writer of the same file.
constexpr auto kLockWait = std::chrono::seconds(10);

// The byte ranges of SQLite's own file locks (os_unix.c): a shared lock on them keeps an engine from
// writing the file while it is read.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;

WorkMeter workMeter;

void Tell(std::string_view step, std::uint64_t done, std::uint64_t total) {
    if (workMeter)
        workMeter(step, done, total);
}

[[noreturn]] void Fail(const std::string &path, const std::string &reason) {
    throw EDatabaseError("Cannot read \"" + path + "\": " + reason);
}

const sqlite::cipher::Generation &GenerationNumbered(int number) {
    const auto generations = sqlite::cipher::StandardGenerations();
    return *std::find_if(generations.begin(), generations.end(),
                         [&](const auto &generation) { return generation.number == number; });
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
int OpenLocked(const std::string &path) {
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
            now.st_ino == opened.st_ino)
            return fd;
        ::close(fd);
        if (std::chrono::steady_clock::now() > deadline)
            Fail(path, "another program is changing it");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::uint8_t> ReadAll(int fd, const std::string &path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        Fail(path, std::strerror(errno));
    std::vector<std::uint8_t> bytes(std::size_t(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail(path, std::strerror(errno));
        if (n == 0)
            Fail(path, "it became shorter while it was read");
        done += std::size_t(n);
    }
    return bytes;
}

std::vector<std::uint8_t> Decrypt(const std::vector<std::uint8_t> &bytes, std::string_view password,
                                  const std::string &path, const sqlite::cipher::Generation *&generation) {
    const auto generations = sqlite::cipher::StandardGenerations();
    const std::size_t start = std::min(bytes.size(), sqlite::cipher::FileStartSize(generations));
    const auto keys = sqlite::cipher::Unlock(std::span(bytes).first(start), password, generations);
    generation = &GenerationNumbered(keys.GetGeneration().number);
    const std::size_t pageSize = generation->pageSize;
    if (bytes.size() % pageSize != 0)
        Fail(path, "the encrypted file is not whole pages");
    std::vector<std::uint8_t> plain(bytes.size());
    for (std::size_t offset = 0; offset < bytes.size(); offset += pageSize) {
        const auto page = std::uint32_t(offset / pageSize + 1);
        if (!sqlite::cipher::DecryptPage(keys, page, std::span(bytes).subspan(offset, pageSize),
                                         std::span(plain).subspan(offset, pageSize)))
            Fail(path, "page " + std::to_string(page) + " of the encrypted file is damaged");
        Tell("decrypting pages", page, bytes.size() / pageSize);
    }
    return plain;
}

sqlite::Database Deserialize(std::vector<std::uint8_t> &&image) {
    auto db = sqlite::Database::OpenInMemory();
    // A log never travels with the image: the copy is an ordinary database.
    if (image.size() > 19 && image[18] == 2 && image[19] == 2)
        image[18] = image[19] = 1;
    auto *buffer = static_cast<unsigned char *>(sqlite3_malloc64(image.size()));
    if (!buffer && !image.empty())
        throw EDatabaseError("Out of memory for the user database");
    std::copy(image.begin(), image.end(), buffer);
    const int rc = sqlite3_deserialize(db.Handle(), "main", buffer, sqlite3_int64(image.size()),
                                       sqlite3_int64(image.size()),
                                       SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
    if (rc != SQLITE_OK)
        sqlite::ThrowError(db.Handle(), rc);
    return db;
}

std::string SingleText(sqlite::Database &db, const std::string &sql) {
    sqlite::Statement statement(db, sql);
    return statement.Step() ? std::string(statement.ColumnText(0)) : std::string();
}

// A copy of every table, index and view in a new database of this page size and reserve: an in-memory
// database keeps the page size it was made with, through a VACUUM too.
sqlite::Database Rebuilt(sqlite::Database &from, std::size_t pageSize, int reserve) {
    auto to = sqlite::Database::OpenInMemory();
    to.Execute("pragma page_size=" + std::to_string(pageSize));
    to.SetReserveBytes(reserve);
    std::vector<std::pair<std::string, std::string>> tables; // name, sql
    std::vector<std::string> later;
    {
        sqlite::Statement schema(from, "select type, name, sql from sqlite_master where sql is not null and "
                                       "name not like 'sqlite\\_%' escape '\\' order by rowid");
        while (schema.Step()) {
            if (schema.ColumnText(0) == "table")
                tables.emplace_back(schema.ColumnText(1), schema.ColumnText(2));
            else
                later.emplace_back(schema.ColumnText(2));
        }
    }
    to.Execute("begin");
    for (const auto &[name, sql] : tables) {
        to.Execute(sql);
        std::string quoted = "\"";
        for (char c : name)
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += "\"";
        sqlite3_stmt *source = nullptr;
        if (const int rc =
                sqlite3_prepare_v2(from.Handle(), ("select * from " + quoted).c_str(), -1, &source, nullptr);
            rc)
            sqlite::ThrowError(from.Handle(), rc);
        const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> ownedSource(source,
                                                                                     sqlite3_finalize);
        const int columns = sqlite3_column_count(source);
        const std::uint64_t rows = std::stoull("0" + SingleText(from, "select count(*) from " + quoted));
        std::uint64_t copied = 0;
        std::string placeholders;
        for (int i = 0; i < columns; ++i)
            placeholders += i ? ", ?" : "?";
        sqlite3_stmt *insert = nullptr;
        const std::string insertSql = "insert into " + quoted + " values(" + placeholders + ")";
        if (const int rc = sqlite3_prepare_v2(to.Handle(), insertSql.c_str(), -1, &insert, nullptr); rc)
            sqlite::ThrowError(to.Handle(), rc);
        const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> owned(insert, sqlite3_finalize);
        int rc;
        while ((rc = sqlite3_step(source)) == SQLITE_ROW) {
            for (int i = 0; i < columns; ++i)
                sqlite3_bind_value(insert, i + 1, sqlite3_column_value(source, i));
            if (const int done = sqlite3_step(insert); done != SQLITE_DONE)
                sqlite::ThrowError(to.Handle(), done);
            sqlite3_reset(insert);
            Tell("copying rows", ++copied, rows);
        }
        if (rc != SQLITE_DONE)
            sqlite::ThrowError(from.Handle(), rc);
    }
    for (const std::string &sql : later)
        to.Execute(sql);
    to.Execute("commit");
    return to;
}

user_store::PasswordStorage StorageOf(sqlite::Database &db) {
    if (SingleText(db, "select count(*) from sqlite_master where type = 'table' and name = "
                       "'userlogin_settings' collate nocase") == "0")
        return user_store::PasswordStorage::PlainText;
    sqlite::Statement read(db, "select value from userlogin_settings where key = 'password_storage'");
    auto storage = user_store::PasswordStorage::PlainText;
    while (read.Step()) {
        if (read.ColumnIsNull(0) || read.ColumnText(0) != "crypt")
            throw EDatabaseError(
                "The user database keeps its passwords in a form this program does not know");
        storage = user_store::PasswordStorage::Crypt;
    }
    return storage;
}

} // namespace

void SetWorkMeter(WorkMeter meter) { workMeter = std::move(meter); }

const sqlite::cipher::Generation *GenerationOf(FileFormat format) {
    switch (format) {
    case FileFormat::Plain:
        return nullptr;
    case FileFormat::Cipher3:
        return &GenerationNumbered(3);
    case FileFormat::Cipher4:
        return &GenerationNumbered(4);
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
    return file;
}

UsersFile UsersFile::Load(const std::string &path, std::string_view password) {
    for (const char *side : {"-journal", "-wal"})
        if (std::filesystem::exists(std::filesystem::symlink_status(path + side)))
            Fail(path, std::string("a \"") + side +
                           "\" file is beside it: a program is writing it, or a write "
                           "was cut short; let that program finish first");
    UsersFile file;
    file.lockedFd_ = OpenLocked(path);
    auto bytes = ReadAll(file.lockedFd_, path);
    if (bytes.empty())
        Fail(path, "the file is empty");
    if (bytes.size() >= 20 &&
        (std::string_view(reinterpret_cast<const char *>(bytes.data()) + 4, 11) == "Standard Je" ||
         std::string_view(reinterpret_cast<const char *>(bytes.data()) + 4, 11) == "Standard AC"))
        Fail(path, "an Access-format file is only read; import it into a new file");
    if (bytes.size() < 16 || std::memcmp(bytes.data(), kSqliteHeader, 16) != 0)
        bytes = Decrypt(bytes, password, path, file.generation_);
    file.db_ = Deserialize(std::move(bytes));
    sqlite::Harden(file.db_);
    const std::string check = SingleText(file.db_, "pragma quick_check");
    if (check != "ok")
        Fail(path, "the database is damaged");
    if (SingleText(file.db_, "select count(*) from sqlite_master where type = 'table' and name = 'userinfo' "
                             "collate nocase") == "0")
        Fail(path, "it has no table userinfo");
    file.storage_ = StorageOf(file.db_);
    return file;
}

UsersFile::UsersFile(UsersFile &&other) noexcept
    : db_(std::move(other.db_)), storage_(other.storage_), generation_(other.generation_),
      lockedFd_(std::exchange(other.lockedFd_, -1)) {}

UsersFile &UsersFile::operator=(UsersFile &&other) noexcept {
    if (this != &other) {
        if (lockedFd_ >= 0)
            ::close(lockedFd_);
        db_ = std::move(other.db_);
        storage_ = other.storage_;
        generation_ = other.generation_;
        lockedFd_ = std::exchange(other.lockedFd_, -1);
    }
    return *this;
}

UsersFile::~UsersFile() {
    if (lockedFd_ >= 0)
        ::close(lockedFd_);
}

std::string UsersFile::StoredForm(std::string_view password) const {
    return storage_ == user_store::PasswordStorage::Crypt ? user_store::HashPassword(password)
                                                          : std::string(password);
}

std::vector<std::uint8_t> UsersFile::Image(std::string_view password,
                                           const sqlite::cipher::Generation *generation) {
    if (generation && password.empty())
        throw EDatabaseError("An encrypted file needs a database password");
    const std::size_t pageSize = generation ? generation->pageSize : 4096;
    const std::size_t reserve = generation ? generation->Reserve() : 0;
    auto image = db_.Serialize();
    const auto headerPageSize = [&] {
        const std::size_t stored = std::size_t(image[16]) << 8 | image[17];
        return stored == 1 ? std::size_t{65536} : stored;
    };
    if (image.size() < 100 || headerPageSize() != pageSize || image[20] != reserve) {
        data::Wipe(image.data(), image.size());
        db_ = Rebuilt(db_, pageSize, int(reserve));
        sqlite::Harden(db_);
        image = db_.Serialize();
    }
    if (!generation)
        return image;
    const std::uint64_t pages = image.size() / pageSize;
    auto encrypted = sqlite::cipher::EncryptImage(
        image, password, *generation, [&](std::size_t done) { Tell("encrypting pages", done, pages); });
    data::Wipe(image.data(), image.size());
    return encrypted;
}

void UsersFile::Create(const std::string &path, std::string_view password,
                       const sqlite::cipher::Generation *generation) {
    // Only its owner reads a new file; a chmod later is kept by every change.
    data::files::CreateFileAtomically(path, Image(password, generation), 0600);
}

void UsersFile::Save(const std::string &path, std::string_view password) {
    Save(path, password, generation_);
}

void UsersFile::Save(const std::string &path, std::string_view password,
                     const sqlite::cipher::Generation *generation) {
    data::files::ReplaceFileAtomically(path, Image(password, generation));
    generation_ = generation;
}

} // namespace users_tool
