#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/files/atomic_file.h"
#include "data/sqlite/cipher_format.h"
#include "data/sqlite/sqlite_handle.h"
#include "statement_guard.h"
#include "user_store/password_storage.h"

// A user database held whole in memory while it is changed, then put back in one atomic replace.
namespace users_tool {

enum class FileFormat { Plain, Cipher3, Cipher4 };

// Hears how far the long steps of reading and writing a file have come ("decrypting pages", pages done, pages
// in all), for a progress line. None by default.
using WorkMeter = std::function<void(std::string_view step, std::uint64_t done, std::uint64_t total)>;
void SetWorkMeter(WorkMeter meter);

// Called once the new file is complete, just before it replaces the old one. None by default.
void SetBeforeReplace(std::function<void()> hook);

// The generation a format writes; null for plain SQLite.
const sqlite::cipher::Generation *GenerationOf(FileFormat format);

class UsersFile {
public:
    // An empty database with table userinfo, and with hashed storage unless `plainPasswords`.
    static UsersFile New(bool plainPasswords);

    // Reads the file at `path` with the database password, holding a lock on it (against another
    // userlogin-users and against an engine writing it) until Save or the end. A plain file's replacement
    // starts here, as a copy of it made meanwhile. Throws EDatabaseError.
    static UsersFile Load(const std::string &path, std::string_view password);

    UsersFile(UsersFile &&) noexcept;
    UsersFile &operator=(UsersFile &&) noexcept;
    ~UsersFile();

    sqlite::Database &Db() noexcept { return db_; }
    user_store::PasswordStorage Storage() const noexcept { return storage_; }
    // The generation the file was read with; null for plain SQLite.
    const sqlite::cipher::Generation *Generation() const noexcept { return generation_; }

    // The stored form of a user's password: its hash under hashed storage.
    std::string StoredForm(std::string_view password) const;

    // Writes the database as a new file at `path` (which must not exist).
    void Create(const std::string &path, std::string_view password,
                const sqlite::cipher::Generation *generation);
    // Replaces the file it was loaded from, keeping its mode and owner; with `generation` changed from the
    // file's own when given (null: plain SQLite).
    void Save(const std::string &path, std::string_view password);
    void Save(const std::string &path, std::string_view password,
              const sqlite::cipher::Generation *generation);

private:
    UsersFile() = default;
    // The bytes of the file to write: the engine's own pages, valid while the database stays as it is, or
    // what `held` now holds (the encrypted copy).
    std::span<const std::uint8_t> Image(std::string_view password,
                                        const sqlite::cipher::Generation *generation,
                                        std::vector<std::uint8_t> &held);

    sqlite::Database db_;
    std::unique_ptr<StatementGuard> guard_; // on db_, gone before it
    user_store::PasswordStorage storage_ = user_store::PasswordStorage::PlainText;
    const sqlite::cipher::Generation *generation_ = nullptr;
    int lockedFd_ = -1;
    struct stat held_ {}; // the state of the locked file when it was read
    // A plain file's new file, begun as a copy of it; gone before lockedFd_, which it reads.
    std::unique_ptr<data::files::FileReplacement> replacement_;
};

} // namespace users_tool
