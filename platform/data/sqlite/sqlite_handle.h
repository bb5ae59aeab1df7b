#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A small RAII layer over the SQL engine (Debian's libsqlite3). Every failure throws EDatabaseError with
// the engine's code and message; destructors never throw.
namespace sqlite {

struct DatabaseCloser {
    void operator()(sqlite3 *db) const noexcept;
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt *stmt) const noexcept;
};

class Database {
public:
    // `name` is a path, or a URI when `flags` has SQLITE_OPEN_URI; `vfs` null for the default one.
    static Database Open(const std::string &name, int flags, const char *vfs = nullptr);
    // A private in-memory database, for files whose format the engine does not read itself.
    static Database OpenInMemory();
    // For tools and tests that build databases: read-write, created when missing.
    static Database OpenReadWrite(const std::string &path);

    Database() noexcept = default; // no connection

    void Execute(const std::string &sql);
    // Bytes kept free at the end of every page (SQLITE_FCNTL_RESERVE_BYTES); on a database that already has
    // pages only a VACUUM applies it.
    void SetReserveBytes(int bytes);
    // The whole image of the main database, as its file would hold it.
    std::vector<std::uint8_t> Serialize() const;

    sqlite3 *Handle() const noexcept { return db_.get(); }

private:
    explicit Database(sqlite3 *db) noexcept : db_(db) {}
    std::unique_ptr<sqlite3, DatabaseCloser> db_;
};

class Statement {
public:
    Statement(const Database &db, const std::string &sql);

    int ParameterCount() const noexcept;
    // The parameter's name without its leading ':', '@' or '$'; empty for a nameless '?'.
    std::string ParameterName(int index) const;
    // The value is not copied: it must stay as it is until the statement is done or bound again.
    void BindText(int index, std::string_view value);
    void BindNull(int index);
    void ClearBindings() noexcept;

    // True while a row is available.
    bool Step();
    void Reset() noexcept;

    int ColumnCount() const noexcept;
    std::string ColumnName(int index) const;
    bool ColumnIsNull(int index) const noexcept;
    // The cell as text and whether it is NULL, from one look at the column: each sqlite3_column_* call
    // costs as much as the value's own access, and a name list makes millions.
    struct Cell {
        std::string_view text;
        bool null;
    };
    Cell ColumnCell(int index) const noexcept;
    std::string_view ColumnText(int index) const noexcept;

private:
    [[noreturn]] void Fail(int code) const;
    sqlite3 *db_;
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> stmt_;
};

// A "file:" URI naming exactly `path` (every byte but the plainest escaped), with `query` ("a=1&b=2")
// after it.
std::string FileUri(const std::string &path, std::string_view query);

// Throws EDatabaseError carrying the engine's message for `code` on `db`.
[[noreturn]] void ThrowError(sqlite3 *db, int code);

} // namespace sqlite
