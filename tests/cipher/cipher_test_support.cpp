/*
 * These helpers support the cipher tests. They read and write files as bytes, build plain SQLite
 * images laid out for a generation, unlock a file from its first bytes and turn paths into SQLite
 * file URIs. Connection is a thin wrapper over the sqlite3 C API that turns any failing result
 * code into an EDatabaseError with the connection's message and extended code.
 */
#include "cipher_test_support.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sqlite3.h>
#include <stdexcept>

#include "data/database_error.h"

namespace cipher_test {

std::string GenerationName(int number) { return "Generation" + std::to_string(number); }

Bytes ReadBytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    // Reads the whole file as raw bytes.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string &path, std::span<const std::uint8_t> bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    // The stream is checked after the write, so a failed open and a failed write both throw.
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

Bytes PlainImage(const Generation &generation, int rows) {
    auto db = sqlite::Database::OpenInMemory();
    // SQLite takes a new page size only until the database has content, so this must come before
    // the table is created.
    db.Execute("pragma page_size=" + std::to_string(generation.pageSize));
    db.SetReserveBytes(int(generation.Reserve()));
    db.Execute("create table t(a, b)");
    // A recursive query inserts rows 1 to rows, with the number padded to six digits in the text.
    db.Execute("with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
               std::to_string(rows) +
               ") insert into t select i, printf('row %06d of the round trip', i) from n");
    return db.Serialize();
}

sqlite::cipher::FileKeys UnlockFile(const std::string &path, const std::string &password) {
    const auto generations = sqlite::cipher::StandardGenerations();
    Bytes start = ReadBytes(path);
    // Unlock needs only the start of the file: at most FileStartSize bytes, or the whole file if
    // it is shorter.
    start.resize(std::min(start.size(), sqlite::cipher::FileStartSize(generations)));
    return sqlite::cipher::Unlock(start, password, generations);
}

std::string FileUri(const std::string &path, const std::string &query) {
    std::string uri = "file:";
    for (unsigned char c : path) {
        // Every other byte is percent-encoded. For example, a space becomes %20 and '?' becomes
        // %3F, so it is not read as the start of the query.
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
            uri += char(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            uri += {'%', kHex[c >> 4], kHex[c & 15]};
        }
    }
    return query.empty() ? uri : uri + "?" + query;
}

Connection::Connection(const std::string &name, int flags, const char *vfs) {
    const int rc = sqlite3_open_v2(name.c_str(), &db_, flags, vfs);
    if (rc != SQLITE_OK)
        Fail(rc);
    // Turned on so that errors carry extended result codes.
    sqlite3_extended_result_codes(db_, 1);
}

Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::Fail(int rc) {
    // Without a handle the message comes from the result code alone.
    const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    throw EDatabaseError(message, db_ ? sqlite3_extended_errcode(db_) : rc);
}

void Connection::Execute(const std::string &sql) {
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        Fail(rc);
}

std::string Connection::Scalar(const std::string &sql) {
    sqlite3_stmt *statement = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
    if (rc != SQLITE_OK)
        Fail(rc);
    rc = sqlite3_step(statement);
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
    // An empty string stands for no row or a NULL value.
    const std::string value = rc == SQLITE_ROW && text ? text : "";
    // The statement is finalised before Fail, so a failed step does not leave it open.
    sqlite3_finalize(statement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        Fail(rc);
    return value;
}

} // namespace cipher_test
