#include "data/ado/TADOQuery.h"

#include "data/ado/TADOConnection.h"
#include "data/ado/ascii_text.h"
#include "data/database_error.h"
#include "data/sqlite/sqlite_handle.h"

void TADOQuery::Lines::Clear() {
    owner_.StatementChanged();
    text_.clear();
}

void TADOQuery::Lines::Add(std::string_view line) {
    owner_.StatementChanged();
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

void TADOQuery::SetParameter(const std::string &name, std::string value) {
    parameters_[name] = std::move(value);
}

void TADOQuery::Open() {
    Close();
    if (!connection_ || !connection_->Connected())
        throw EDatabaseError("The query has no open connection");

    sqlite::Statement statement(*connection_->Database(), sql_.Text());
    for (int index = 1; index <= statement.ParameterCount(); ++index) {
        const auto name = statement.ParameterName(index);
        const auto value = parameters_.find(name);
        if (name.empty() || value == parameters_.end())
            throw EDatabaseError(
                "The statement's parameter " + std::to_string(index) +
                (name.empty() ? std::string(" has no name") : " (" + name + ") has no value"));
        statement.BindText(index, value->second);
    }

    std::vector<std::string> columns;
    for (int index = 0; index < statement.ColumnCount(); ++index)
        columns.push_back(statement.ColumnName(index));

    std::string cellText;
    std::vector<std::size_t> cellEnds;
    std::vector<bool> cellNull;
    std::size_t rows = 0;
    // The statement is finalized on return, so no engine lock or snapshot outlives Open().
    while (statement.Step()) {
        for (int index = 0; index < int(columns.size()); ++index) {
            cellText += statement.ColumnText(index);
            cellEnds.push_back(cellText.size());
            cellNull.push_back(statement.ColumnIsNull(index));
        }
        ++rows;
    }

    columns_ = std::move(columns);
    cellText_ = std::move(cellText);
    cellEnds_ = std::move(cellEnds);
    cellNull_ = std::move(cellNull);
    rowCount_ = rows;
    current_ = 0;
    active_ = true;
}

void TADOQuery::Close() noexcept {
    active_ = false;
    columns_.clear();
    cellText_.clear();
    cellText_.shrink_to_fit();
    cellEnds_.clear();
    cellEnds_.shrink_to_fit();
    cellNull_.clear();
    cellNull_.shrink_to_fit();
    rowCount_ = 0;
    current_ = 0;
    lastColumn_ = 0;
}

void TADOQuery::Next() {
    if (Eof())
        throw EDatabaseError("The query is past its last record");
    ++current_;
}

std::size_t TADOQuery::ColumnIndex(std::string_view column) const {
    // A walk asks for the same column on every row.
    if (lastColumn_ < columns_.size() && columns_[lastColumn_] == column)
        return lastColumn_;
    for (std::size_t index = 0; index < columns_.size(); ++index) {
        if (EqualsIgnoringAsciiCase(columns_[index], column))
            return lastColumn_ = index;
    }
    throw EDatabaseError("Field '" + std::string(column) + "' not found");
}

std::size_t TADOQuery::CellIndex(std::string_view column) const {
    if (Eof())
        throw EDatabaseError("The query has no current record");
    return current_ * columns_.size() + ColumnIndex(column);
}

std::string_view TADOQuery::FieldAsString(std::string_view column) const {
    const auto cell = CellIndex(column);
    const auto begin = cell == 0 ? 0 : cellEnds_[cell - 1];
    return std::string_view(cellText_).substr(begin, cellEnds_[cell] - begin);
}

bool TADOQuery::FieldIsNull(std::string_view column) const { return cellNull_[CellIndex(column)]; }
