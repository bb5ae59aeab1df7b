#pragma once

#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// A small RAII layer over the embedded SQL engine (SQLCipher). Every failure throws EDatabaseError with
// the engine's code and message; destructors never throw.
namespace sqlite {

class Database {
public:
    // Opens an existing file read-only; never creates one.
    static Database OpenReadOnly(const std::string &path);
    // Read-only, and taken to be unchanging: no locks, and no journal or log files beside it are made.
    static Database OpenImmutable(const std::string &path);
    // A private in-memory database, for files whose format the engine does not read itself.
    static Database OpenInMemory();
    // For tools and tests that build databases: read-write, created when missing.
    static Database OpenReadWrite(const std::string &path);

    Database(Database &&other) noexcept;
    Database &operator=(Database &&other) noexcept;
    ~Database();

    // Sets the encryption key; an empty key is never handed to the engine.
    void Key(std::string_view key);
    void BusyTimeout(int milliseconds);
    void Execute(const std::string &sql);

    sqlite3 *Handle() const noexcept { return db_; }

    // The engine's message for its last failure on this connection.
    std::string LastMessage() const;

private:
    explicit Database(sqlite3 *db) noexcept : db_(db) {}
    static Database Open(const std::string &path, int flags);
    sqlite3 *db_ = nullptr;
};

class Statement {
public:
    Statement(const Database &db, const std::string &sql);
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&) = delete;
    ~Statement();

    int ParameterCount() const noexcept;
    // The parameter's name without its leading ':', '@' or '$'; empty for a nameless '?'.
    std::string ParameterName(int index) const;
    void BindText(int index, std::string_view value);
    void BindNull(int index);

    // True while a row is available.
    bool Step();
    void Reset() noexcept;

    int ColumnCount() const noexcept;
    std::string ColumnName(int index) const;
    bool ColumnIsNull(int index) const noexcept;
    std::string_view ColumnText(int index) const noexcept;

private:
    [[noreturn]] void Fail(int code) const;
    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
};

// Throws EDatabaseError carrying the engine's message for `code` on `db`.
[[noreturn]] void ThrowError(sqlite3 *db, int code);

} // namespace sqlite
