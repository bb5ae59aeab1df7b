/*
 * Turns a path and password into an EncryptedFile whose VFS reads the file decrypted. It rejects
 * an empty password and a size that is not a whole number of the smallest pages, then lets Unlock
 * find the generation from the file's first bytes. It decrypts page 1 again only to read the
 * SQLite header's WAL flag, and wipes that plain page afterwards. The keys move into a CipherVfs,
 * which stays registered as long as the returned object lives.
 */
#include "data/sqlite/encrypted_file.h"

#include <sqlite3.h>

#include <vector>

#include "data/database_error.h"
#include "data/files/regular_file.h"
#include "data/files/sqlite_header.h"
#include "data/sqlite/cipher_vfs.h"

namespace sqlite {
namespace {

class UnlockedFile : public EncryptedFile {
public:
    UnlockedFile(cipher::FileKeys keys, bool walMode, const char *base)
        : walMode_(walMode), vfs_(std::move(keys), base) {}

    const char *VfsName() const override { return vfs_.Name(); }
    bool WalMode() const override { return walMode_; }
    std::uint32_t DamagedPage() const override { return vfs_.DamagedPage(); }

private:
    bool walMode_;
    cipher::CipherVfs vfs_;
};

} // namespace

std::unique_ptr<EncryptedFile> UnlockEncryptedFile(const std::string &path, const data::Secret &password,
                                                   const char *base) {
    if (password.Empty())
        throw EDatabaseError(
            "Cannot open the database: the file is not a database, or it is encrypted and no "
            "database password is set",
            SQLITE_NOTADB);
    data::files::RegularFile file(path);
    // Every page size is a multiple of the smallest.
    if (file.Size() % cipher::StandardGenerations().back().pageSize != 0)
        throw EDatabaseError(
            "Cannot open the database: the file is not a database, or it is an encrypted one "
            "that is truncated or damaged (its size is not a whole number of pages)",
            SQLITE_NOTADB);
    const auto start = file.ReadStart(cipher::FileStartSize(cipher::StandardGenerations()));
    auto keys = cipher::Unlock(start, password.View(), cipher::StandardGenerations());
    const std::size_t pageSize = keys.GetGeneration().pageSize;
    std::vector<std::uint8_t> page1(pageSize);
    // Unlock has already matched page 1 to a generation; this decrypts it again, with the chosen
    // keys, only to get its plain header.
    if (!cipher::DecryptPage(keys, 1, std::span(start).first(pageSize), page1))
        throw EDatabaseError("Cannot open the database: page 1 of the encrypted database file is damaged",
                             SQLITE_NOTADB);
    const auto header = data::files::ReadSqliteHeader(page1);
    // A header that cannot be read counts as not in WAL mode.
    const bool walMode = header && header->WalMode();
    data::Wipe(page1.data(), page1.size());
    return std::make_unique<UnlockedFile>(std::move(keys), walMode, base);
}

} // namespace sqlite
