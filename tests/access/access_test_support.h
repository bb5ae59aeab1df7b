#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sqlite_handle.h"

namespace access_test {

using Cell = std::optional<std::string>; // nullopt for SQL NULL
using Row = std::vector<Cell>;
using Rows = std::vector<Row>;

std::string DataFile(const std::string &name);
std::string ReadWholeFile(const std::string &path);

// A private in-memory connection with the file's tables attached.
sqlite::Database Attach(const std::string &path, const std::string &password = "");

// Runs sql with the named parameters bound as text; every cell as text, NULL as nullopt.
Rows Query(const sqlite::Database &db, const std::string &sql,
           const std::vector<std::pair<std::string, std::string>> &parameters = {});

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    std::string File(const std::string &name) const { return path_ + "/" + name; }
    void Write(const std::string &name, const std::string &bytes) const;

private:
    std::string path_;
};

} // namespace access_test
