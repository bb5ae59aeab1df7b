#include "access_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "access_database.h"

namespace access_test {

std::string DataFile(const std::string &name) { return std::string(ACCESS_TEST_DATA) + "/" + name; }

std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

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

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "access-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempFolder::Write(const std::string &name, const std::string &bytes) const {
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + File(name));
}

} // namespace access_test
