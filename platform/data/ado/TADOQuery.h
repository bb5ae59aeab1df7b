#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "data/password_hash/stored_hash_check.h"
#include "data/query_backend.h"
#include "data/secret.h"

class TADOConnection;

// Stand-in for the data-access query component with a client-side cursor: Open() runs the statement with
// its bound parameters and holds the whole result, so RecordCount() is exact and the engine's statement is
// reset at once (no lock or snapshot is held between two opens).
class TADOQuery {
public:
    // The statement's lines; any change closes the query and drops the parameter values.
    class Lines {
    public:
        void Clear();
        void Add(std::string_view line);
        const std::string &Text() const noexcept { return text_; }

    private:
        friend class TADOQuery;
        explicit Lines(TADOQuery &owner) : owner_(owner) {}
        TADOQuery &owner_;
        std::string text_;
    };

    TADOQuery();
    TADOQuery(const TADOQuery &) = delete;
    TADOQuery &operator=(const TADOQuery &) = delete;

    void SetConnection(TADOConnection *connection);

    Lines &SQL() noexcept { return sql_; }

    // Binds a value to the statement's parameter ":name"; it holds until the statement changes, and is
    // wiped then (it may be a password).
    void SetParameter(const std::string &name, std::string_view value);

    // Runs the statement through the connection's backend. Throws EDatabaseError (no connection, engine
    // failure, a parameter without a value) and stays closed.
    void Open();
    void Close() noexcept;
    // Runs the statement, whose first column holds crypt(3) hashes, and verifies `check.password` against
    // them where the rows were read (see data/password_hash/stored_hash_check.h): no row comes back, and
    // the query stays closed. True when one matched. Throws EDatabaseError as Open does, and when a hash
    // asks for more work than a verification may take.
    bool VerifyStoredHash(const data::StoredHashCheck &check);
    // Hands the whole held result over, unwiped, and closes: for a large result that is read, not
    // checked, as one copy. Throws EDatabaseError when not active.
    data::HeldResult TakeResult();
    bool Active() const noexcept { return active_; }

    // Valid while active.
    std::size_t RecordCount() const noexcept { return result_.rowCount; }
    bool Eof() const noexcept { return !active_ || current_ >= result_.rowCount; }
    void First() noexcept { current_ = 0; }
    void Next();
    // The column of the current row as text; NULL reads as empty text. Throws EDatabaseError for an
    // unknown column or when there is no current row.
    std::string_view FieldAsString(std::string_view column) const;
    bool FieldIsNull(std::string_view column) const;

private:
    void StatementChanged() noexcept;
    // Closes the query and gives the parameters to bind; throws when the connection is not open.
    std::vector<data::BoundParameter> Prepared();
    std::size_t ColumnIndex(std::string_view column) const;
    std::size_t CellIndex(std::string_view column) const;

    Lines sql_;
    TADOConnection *connection_ = nullptr;
    std::map<std::string, data::Secret> parameters_;
    bool active_ = false;
    data::HeldResult result_;
    std::size_t current_ = 0;
    mutable std::size_t lastColumn_ = 0;
};
