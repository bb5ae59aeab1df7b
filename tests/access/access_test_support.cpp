#include "access_test_support.h"

#include "data/access/access_database.h"

namespace access_test {

std::string DataFile(const std::string &name) { return std::string(ACCESS_TEST_DATA) + "/" + name; }

sqlite::Database Attach(const std::string &path, const std::string &password) {
    sqlite::Database db = sqlite::Database::OpenInMemory();
    AttachAccessDatabase(db, path, password);
    return db;
}

Rows Query(const sqlite::Database &db, const std::string &sql,
           const std::vector<std::pair<std::string, std::string>> &parameters) {
    sqlite::Statement statement(db, sql);
    for (int i = 1; i <= statement.ParameterCount(); ++i)
        for (const auto &[name, value] : parameters)
            if (statement.ParameterName(i) == name)
                statement.BindText(i, value);
    Rows rows;
    while (statement.Step()) {
        Row row;
        for (int c = 0; c < statement.ColumnCount(); ++c)
            row.push_back(statement.ColumnIsNull(c) ? Cell{} : Cell{std::string(statement.ColumnText(c))});
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace access_test
