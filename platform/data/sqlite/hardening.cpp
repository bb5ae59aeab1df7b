#include "data/sqlite/hardening.h"

#include <sqlite3.h>

#include "data/database_error.h"
#include "data/sqlite/sqlite_handle.h"

namespace sqlite {
namespace {

void Configure(sqlite3 *db, int option, int value) {
    const int rc = sqlite3_db_config(db, option, value, nullptr);
    if (rc != SQLITE_OK)
        ThrowError(db, rc);
}

} // namespace

void Harden(Database &db) {
    sqlite3 *handle = db.Handle();
    sqlite3_hard_heap_limit64(kEngineHeapLimit);
    Configure(handle, SQLITE_DBCONFIG_DEFENSIVE, 1);
    Configure(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0);
    Configure(handle, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0);
    Configure(handle, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0);
    // Limits apply to the schema too, which the engine parses from the file.
    static constexpr struct {
        int id;
        int value;
    } kLimits[] = {
        {SQLITE_LIMIT_LENGTH, kMaxValueLength},  // one value
        {SQLITE_LIMIT_SQL_LENGTH, 1 << 20},      // one statement or schema entry
        {SQLITE_LIMIT_COLUMN, 256},              // columns of a table, view or result
        {SQLITE_LIMIT_EXPR_DEPTH, 100},          // nesting of one expression
        {SQLITE_LIMIT_COMPOUND_SELECT, 32},      // terms of one UNION chain
        {SQLITE_LIMIT_VDBE_OP, 250'000},         // size of one prepared statement
        {SQLITE_LIMIT_FUNCTION_ARG, 16},         // arguments of one call
        {SQLITE_LIMIT_ATTACHED, 0},              // no other database files
        {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 256}, // one LIKE or GLOB pattern
        {SQLITE_LIMIT_VARIABLE_NUMBER, 16},      // our statements bind two
        {SQLITE_LIMIT_TRIGGER_DEPTH, 1},
    };
    for (const auto &limit : kLimits)
        sqlite3_limit(handle, limit.id, limit.value);
    db.Execute("pragma cell_size_check = on; pragma temp_store = memory");
}

} // namespace sqlite
