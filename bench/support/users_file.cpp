/*
 * Builds a user database in memory, fills userinfo with generated rows in a single transaction,
 * serializes it and writes the image to path atomically with mode 0600, encrypted in the first
 * standard cipher generation when a key is given.
 */
#include "bench/support/users_file.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "data/files/atomic_file.h"
#include "data/sqlite/cipher_format.h"
#include "data/sqlite/sqlite_handle.h"
#include "user_store/password_hash.h"

namespace bench {

void MakeUsersFile(const std::string &path, std::size_t users, const std::string &key, bool hashed,
                   const std::string &sharedPassword) {
    if (hashed && sharedPassword.empty())
        throw std::invalid_argument("a hashed bench file shares one password");
    const auto &generation = sqlite::cipher::StandardGenerations()[0];
    auto db = sqlite::Database::OpenInMemory();
    // Page size and reserve are set before any table exists, so the image's pages already have the
    // size and reserved tail bytes that generation's encryption expects.
    if (!key.empty()) {
        db.Execute("pragma page_size=" + std::to_string(generation.pageSize));
        db.SetReserveBytes(int(generation.Reserve()));
    }
    db.Execute("create table userinfo(name TEXT NOT NULL UNIQUE COLLATE NOCASE, password TEXT)");
    if (hashed)
        db.Execute("create table userlogin_settings(key TEXT PRIMARY KEY, value TEXT);"
                   "insert into userlogin_settings values('password_storage', 'crypt')");
    // shared is empty only for a plain file with no shared password, which makes the loop bind
    // each row's own "pw" password; a hashed file computes one hash for every row.
    const std::string shared = hashed ? user_store::HashPassword(sharedPassword) : sharedPassword;
    // One transaction around all inserts, so rows are not committed one by one.
    db.Execute("begin");
    sqlite::Statement insert(db, "insert into userinfo values(?, ?)");
    char name[32], password[32];
    for (std::size_t i = 0; i < users; ++i) {
        std::snprintf(name, sizeof name, "user%07zu", i);
        std::snprintf(password, sizeof password, "pw%07zu", i);
        insert.BindText(1, name);
        // Bound in place: the text must outlive the step.
        insert.BindText(2, shared.empty() ? std::string_view(password) : std::string_view(shared));
        insert.Step();
        insert.Reset();
    }
    db.Execute("commit");
    const auto image = db.Serialize();
    std::filesystem::remove(path);
    data::files::WriteFileAtomically(
        path, key.empty() ? image : sqlite::cipher::EncryptImage(image, key, generation), 0600);
}

} // namespace bench
