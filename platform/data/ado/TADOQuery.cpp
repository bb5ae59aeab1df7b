/*
 * Runs a statement through the connection's open backend, holds its whole result in memory and
 * steps a row cursor over it. Any edit to the statement lines closes the query and drops its
 * parameters. Open and VerifyStoredHash both go through Prepared, which closes the query first and
 * checks the connection. Close wipes the held cell text before freeing it, while TakeResult hands
 * the result over unwiped. Field reads turn a column name and the current row into one index into
 * the row-major cells.
 */
#include "data/ado/TADOQuery.h"

#include <utility>
#include <vector>

#include "data/ado/TADOConnection.h"
#include "data/ascii_text.h"
#include "data/database_error.h"

void TADOQuery::Lines::Clear() {
    // Runs before the text changes, so a held result never outlives the statement that produced
    // it.
    owner_.StatementChanged();
    text_.clear();
}

void TADOQuery::Lines::Add(std::string_view line) {
    owner_.StatementChanged();
    // The newline goes only between lines, so a single Add leaves the text exactly as given.
    if (!text_.empty())
        text_ += '\n';
    text_ += line;
}

TADOQuery::TADOQuery() : sql_(*this) {}

void TADOQuery::StatementChanged() noexcept {
    Close();
    parameters_.clear();
}

void TADOQuery::SetConnection(TADOConnection *connection) {
    Close();
    connection_ = connection;
}

void TADOQuery::SetParameter(const std::string &name, std::string_view value) {
    // A second value for the same name replaces the first. Names match exactly, so "user" and
    // "User" are two parameters.
    parameters_[name] = data::Secret(value);
}

std::vector<data::BoundParameter> TADOQuery::Prepared() {
    // Closing first means a missing connection or a failing run leaves the query closed, as Open
    // promises.
    Close();
    if (!connection_ || !connection_->Connected())
        throw EDatabaseError("The query has no open connection");
    std::vector<data::BoundParameter> bound;
    // Parameters bind in the map's name order, as views into the Secrets in parameters_, which
    // stay unchanged while the statement runs.
    for (const auto &[name, value] : parameters_)
        bound.push_back({name, value.View()});
    return bound;
}

void TADOQuery::Open() {
    const auto bound = Prepared();
    result_ = connection_->Backend()->Run(sql_.Text(), bound);
    current_ = 0;
    // Only reached when Run returned, so a throwing engine leaves active_ false.
    active_ = true;
}

bool TADOQuery::VerifyStoredHash(const data::StoredHashCheck &check) {
    const auto bound = Prepared();
    // No result is held, and the query stays closed as Prepared left it.
    return connection_->VerifyStoredHash(sql_.Text(), bound, check);
}

void TADOQuery::Close() noexcept {
    active_ = false;
    // A checked row holds its stored password. The memory of a million names goes back at once.
    data::Wipe(result_.cellText.data(), result_.cellText.size());
    result_ = {};
    current_ = 0;
    // The cached column index belongs to the old column list.
    lastColumn_ = 0;
}

data::HeldResult TADOQuery::TakeResult() {
    if (!active_)
        throw EDatabaseError("The query is not open");
    // result_ is left empty, so the Close below wipes nothing of what is handed over.
    data::HeldResult taken = std::exchange(result_, {});
    Close();
    return taken;
}

void TADOQuery::Next() {
    if (Eof())
        throw EDatabaseError("The query is past its last record");
    ++current_;
}

std::size_t TADOQuery::ColumnIndex(std::string_view column) const {
    const auto &columns = result_.columns;
    // A walk asks for the same column on every row.
    if (lastColumn_ < columns.size() && columns[lastColumn_] == column)
        return lastColumn_;
    for (std::size_t index = 0; index < columns.size(); ++index) {
        if (data::EqualsIgnoringAsciiCase(columns[index], column))
            return lastColumn_ = index;
    }
    throw EDatabaseError("Field '" + std::string(column) + "' not found");
}

std::size_t TADOQuery::CellIndex(std::string_view column) const {
    if (Eof())
        throw EDatabaseError("The query has no current record");
    // Row-major: with 3 columns, row 2 and column index 1 give cell 2*3+1 = 7.
    return current_ * result_.columns.size() + ColumnIndex(column);
}

std::string_view TADOQuery::FieldAsString(std::string_view column) const {
    return result_.Cell(CellIndex(column));
}

bool TADOQuery::FieldIsNull(std::string_view column) const { return result_.IsNull(CellIndex(column)); }
