#pragma once

#include <cstddef>
#include <cstdint>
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

// The generated Jet 4 fixtures: 4096-byte pages, no page encoding, table userinfo defined on page 4 with no
// indexes.
constexpr std::size_t kPage = 4096;
constexpr std::size_t kUserInfo = 4 * kPage;

// Little-endian fields of a file's bytes.
unsigned Get16(const std::string &bytes, std::size_t at);
std::uint32_t Get32(const std::string &bytes, std::size_t at);
void Put16(std::string &bytes, std::size_t at, unsigned value);
void Put32(std::string &bytes, std::size_t at, std::uint32_t value);

// A generated fixture with userinfo's data pages `copies` times over, found through a usage map of pages
// (type 1) that replaces the table's own map in place.
std::string WithRowsRepeated(std::string bytes, unsigned copies);

// edge.mdb with the catalog's usage map cut to `length` bytes. A usage map of length zero makes the
// library dereference NULL; one shorter than its 5-byte head makes it read far past the map.
std::string WithCatalogUsageMapOf(std::size_t length);

} // namespace access_test
