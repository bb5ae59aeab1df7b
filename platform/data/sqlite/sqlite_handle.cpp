/*
 * Wraps the SQLite C API in owning handles: `Database` opens connections with no mutex and with
 * extended result codes, `Statement` prepares, binds, steps and reads cells over a connection it
 * borrows, and every failure goes through `ThrowError` into an `EDatabaseError`. A `Statement`
 * keeps the raw connection pointer, so its `Database` must outlive it. Text bound to a statement
 * and text read from one are views, not copies: they stay valid only while their buffer or the
 * current row does.
 */
#include "data/sqlite/sqlite_handle.h"

#include <memory>
#include <sqlite3.h>

#include "data/database_error.h"

namespace sqlite {

// Uses the connection's own message only when its last error code equals `code`, and otherwise the
// engine's generic text for `code`; a null `db` (an open that got no handle) always takes the
// generic text.
[[noreturn]] void ThrowError(sqlite3 *db, int code) {
    // The connection's message is only meaningful when it belongs to this failure.
    const char *message = db && sqlite3_errcode(db) == code ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    std::string text = message ? message : "unknown database engine failure";
    // A read-only reader cannot roll back what a crashed writer left; the engine's words alone mislead.
    if (code == SQLITE_READONLY_ROLLBACK)
        text = "Cannot read the database: an interrupted write left a journal that only a writer can roll "
               "back (" +
               text + ")";
    throw EDatabaseError(text, code);
}

Database Database::Open(const std::string &name, int flags, const char *vfs) {
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, vfs);
    // Wrapped before the check: `sqlite3_open_v2` can hand back a handle even when it fails, which
    // still carries the message for `ThrowError` and is closed as the exception unwinds.
    Database database(db);
    if (rc != SQLITE_OK)
        ThrowError(db, rc);
    // Makes failures report specific codes such as `SQLITE_READONLY_ROLLBACK`, which `ThrowError`
    // tests for, rather than only their primary code.
    sqlite3_extended_result_codes(db, 1);
    return database;
}

// For example "/tmp/a b?.db" becomes "file:/tmp/a%20b%3F.db"; escaping '?', '#' and '%' keeps them
// from being read as the start of the query or as escapes.
std::string FileUri(const std::string &path, std::string_view query) {
    std::string uri = "file:";
    // Unsigned, so a byte of 0x80 or more gives `c >> 4` from 8 to 15 and indexes `kHex` within
    // its bounds.
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            uri += char(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    // The query is appended as given, unescaped.
    if (!query.empty())
        uri.append("?").append(query);
    return uri;
}

Database Database::OpenInMemory() { return Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY); }

Database Database::OpenReadWrite(const std::string &path) {
    return Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

// `sqlite3_close_v2` lets the connection linger until its remaining statements are finalized, so
// the order of destruction does not fail the close.
void DatabaseCloser::operator()(sqlite3 *db) const noexcept { sqlite3_close_v2(db); }

void StatementFinalizer::operator()(sqlite3_stmt *stmt) const noexcept { sqlite3_finalize(stmt); }

// Runs every statement in `sql` in turn and stops at the first that fails.
void Database::Execute(const std::string &sql) {
    const int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        ThrowError(db_.get(), rc);
}

void Database::SetReserveBytes(int bytes) {
    const int rc = sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_RESERVE_BYTES, &bytes);
    if (rc != SQLITE_OK)
        ThrowError(db_.get(), rc);
}

std::vector<std::uint8_t> Database::Serialize() const {
    sqlite3_int64 size = 0;
    const std::unique_ptr<unsigned char, decltype(&sqlite3_free)> image(
        sqlite3_serialize(db_.get(), "main", &size, 0), sqlite3_free);
    if (!image && size == 0)
        return {}; // a database without pages
    if (!image)
        throw EDatabaseError("Cannot serialize the database: out of memory", SQLITE_NOMEM);
    return {image.get(), image.get() + size};
}

Statement::Statement(const Database &db, const std::string &sql) : db_(db.Handle()) {
    sqlite3_stmt *stmt = nullptr;
    // Only the first statement in `sql` is compiled; any text after it is ignored.
    const int rc = sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &stmt, nullptr);
    // Owned before the check, so a statement handle is finalized even when the constructor throws.
    stmt_.reset(stmt);
    if (rc != SQLITE_OK)
        Fail(rc);
    // Text holding only whitespace or comments prepares successfully but yields no statement.
    if (!stmt_)
        throw EDatabaseError("The statement is empty", SQLITE_MISUSE);
}

void Statement::Fail(int code) const { ThrowError(db_, code); }

int Statement::ParameterCount() const noexcept { return sqlite3_bind_parameter_count(stmt_.get()); }

std::string Statement::ParameterName(int index) const {
    const char *name = sqlite3_bind_parameter_name(stmt_.get(), index);
    // The engine's name keeps its prefix, so ":name" gives "name" and "?3" gives "3"; a plain '?'
    // has no name and gives an empty string.
    return name && *name ? std::string(name + 1) : std::string();
}

void Statement::BindText(int index, std::string_view value) {
    // An empty view may have no data pointer; the engine would bind NULL for it. No copy: a bound password
    // stays in the caller's buffer, which it wipes.
    const int rc = sqlite3_bind_text(stmt_.get(), index, value.empty() ? "" : value.data(), int(value.size()),
                                     SQLITE_STATIC);
    if (rc != SQLITE_OK)
        Fail(rc);
}

void Statement::BindNull(int index) {
    const int rc = sqlite3_bind_null(stmt_.get(), index);
    if (rc != SQLITE_OK)
        Fail(rc);
}

bool Statement::Step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The step's own code; with sqlite3_prepare_v2 it already is the specific one.
    Fail(rc);
}

// Keeps the bindings, so the statement can be stepped again with the same values; `ClearBindings`
// sets all of them to NULL.
void Statement::Reset() noexcept { sqlite3_reset(stmt_.get()); }

void Statement::ClearBindings() noexcept { sqlite3_clear_bindings(stmt_.get()); }

int Statement::ColumnCount() const noexcept { return sqlite3_column_count(stmt_.get()); }

std::string Statement::ColumnName(int index) const {
    const char *name = sqlite3_column_name(stmt_.get(), index);
    return name ? name : "";
}

bool Statement::ColumnIsNull(int index) const noexcept {
    return sqlite3_column_type(stmt_.get(), index) == SQLITE_NULL;
}

// A NULL cell also gives an empty view, so NULL and '' are told apart only through `ColumnCell` or
// `ColumnIsNull`.
std::string_view Statement::ColumnText(int index) const noexcept {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt_.get(), index));
    return text ? std::string_view(text, std::size_t(sqlite3_column_bytes(stmt_.get(), index)))
                : std::string_view();
}

Statement::Cell Statement::ColumnCell(int index) const noexcept {
    // The connection has no mutex (SQLITE_OPEN_NOMUTEX), so the column's value needs no protecting.
    sqlite3_value *value = sqlite3_column_value(stmt_.get(), index);
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
    // Null text together with a non-NULL type (the engine failing to convert the value) gives an
    // empty cell that is not marked null.
    if (!text)
        return {{}, sqlite3_value_type(value) == SQLITE_NULL};
    return {std::string_view(text, std::size_t(sqlite3_value_bytes(value))), false};
}

} // namespace sqlite
