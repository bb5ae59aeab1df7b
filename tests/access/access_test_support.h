#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/sqlite/sqlite_handle.h"
#include "test_database.h"

namespace access_test {

using Cell = std::optional<std::string>; // nullopt for SQL NULL
using Row = std::vector<Cell>;
using Rows = std::vector<Row>;

// A file of the project's Access-format test data.
std::string DataFile(const std::string &name);

// A private in-memory connection with the file's tables attached.
sqlite::Database Attach(const std::string &path, const std::string &password = "");

// Runs sql with the named parameters bound as text; every cell as text, NULL as nullopt.
Rows Query(const sqlite::Database &db, const std::string &sql,
           const std::vector<std::pair<std::string, std::string>> &parameters = {});

// edge.mdb with the catalog's usage map cut to `length` bytes. A usage map of length zero makes the
// library dereference NULL; one shorter than its 5-byte head makes it read far past the map.
std::string WithCatalogUsageMapOf(std::size_t length);

} // namespace access_test
