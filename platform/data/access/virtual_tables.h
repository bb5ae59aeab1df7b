#pragma once

#include <vector>

#include "data/access/table_data.h"

struct sqlite3;

namespace jet {

// Makes each table readable in `db` as a read-only virtual table of the same name. The rows live as long
// as the connection. Throws EDatabaseError with the engine's message when a table cannot be declared.
void RegisterVirtualTables(sqlite3 *db, std::vector<TableData> tables);

} // namespace jet
