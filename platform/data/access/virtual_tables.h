#pragma once

#include <vector>

#include "data/access/table_data.h"

struct sqlite3;

namespace jet {

// The indexes statements have asked for (an equality on a text column, or an order by one, which a check
// by that column is likely to follow) and none has used yet, built ahead a piece at a time.
class IndexesAhead {
public:
    virtual ~IndexesAhead() = default;
    // Indexes a few thousand more rows of the next such index; false when none is left to build.
    virtual bool BuildPiece() = 0;
};

// Makes each table readable in `db` as a read-only virtual table of the same name. The rows, and the
// indexes returned, live as long as the connection. Throws EDatabaseError with the engine's message when a
// table cannot be declared.
IndexesAhead &RegisterVirtualTables(sqlite3 *db, std::vector<TableData> tables);

} // namespace jet
