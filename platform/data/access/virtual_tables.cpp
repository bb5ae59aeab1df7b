#include "data/access/virtual_tables.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "data/database_error.h"

namespace jet {
namespace {

struct Registry {
    std::vector<TableData> tables;
};

struct Table : sqlite3_vtab {
    const TableData *data = nullptr;
};

struct Cursor : sqlite3_vtab_cursor {
    const TableData *data = nullptr;
    std::size_t row = 0;
};

std::string QuoteIdentifier(const std::string &name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The engine takes a declaration as C text; a NUL inside a column's name stands as U+FFFD.
std::string WithoutNul(const std::string &name) {
    std::string shown;
    for (char c : name)
        shown += c == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, c);
    return shown;
}

int Connect(sqlite3 *db, void *aux, int argc, const char *const *argv, sqlite3_vtab **out, char **error) {
    auto *registry = static_cast<Registry *>(aux);
    char *end = nullptr;
    unsigned long index = argc >= 4 ? std::strtoul(argv[3], &end, 10) : 0;
    if (argc < 4 || end == argv[3] || index >= registry->tables.size()) {
        *error = sqlite3_mprintf("unknown Access-format table");
        return SQLITE_ERROR;
    }
    const TableData &data = registry->tables[index];
    std::string schema = "CREATE TABLE x(";
    for (std::size_t i = 0; i < data.columns.size(); ++i) {
        if (i)
            schema += ", ";
        schema += QuoteIdentifier(WithoutNul(data.columns[i].name)) + " " + data.columns[i].declaredType;
    }
    schema += ")";
    int rc = sqlite3_declare_vtab(db, schema.c_str());
    if (rc != SQLITE_OK)
        return rc;
    auto *table = new Table{};
    table->data = &data;
    *out = table;
    return SQLITE_OK;
}

int BestIndex(sqlite3_vtab *vtab, sqlite3_index_info *info) {
    info->estimatedCost = static_cast<double>(static_cast<Table *>(vtab)->data->RowCount()) + 1;
    return SQLITE_OK;
}

int Disconnect(sqlite3_vtab *vtab) {
    delete static_cast<Table *>(vtab);
    return SQLITE_OK;
}

int OpenCursor(sqlite3_vtab *vtab, sqlite3_vtab_cursor **out) {
    auto *cursor = new Cursor{};
    cursor->data = static_cast<Table *>(vtab)->data;
    *out = cursor;
    return SQLITE_OK;
}

int CloseCursor(sqlite3_vtab_cursor *cursor) {
    delete static_cast<Cursor *>(cursor);
    return SQLITE_OK;
}

int Filter(sqlite3_vtab_cursor *cursor, int, const char *, int, sqlite3_value **) {
    static_cast<Cursor *>(cursor)->row = 0;
    return SQLITE_OK;
}

int Next(sqlite3_vtab_cursor *cursor) {
    ++static_cast<Cursor *>(cursor)->row;
    return SQLITE_OK;
}

int Eof(sqlite3_vtab_cursor *vcursor) {
    auto *cursor = static_cast<Cursor *>(vcursor);
    return cursor->row >= cursor->data->RowCount();
}

int Column(sqlite3_vtab_cursor *vcursor, sqlite3_context *context, int column) {
    auto *cursor = static_cast<Cursor *>(vcursor);
    const TableData &data = *cursor->data;
    const Value &value = data.cells[cursor->row * data.columns.size() + static_cast<std::size_t>(column)];
    switch (value.kind) {
    case Value::Kind::Null:
        sqlite3_result_null(context);
        break;
    case Value::Kind::Integer:
        sqlite3_result_int64(context, value.integer);
        break;
    case Value::Kind::Real:
        sqlite3_result_double(context, value.real);
        break;
    // The rows outlive every statement of the connection, so the engine need not copy them.
    case Value::Kind::Text:
        sqlite3_result_text(context, value.bytes.data(), static_cast<int>(value.bytes.size()), SQLITE_STATIC);
        break;
    case Value::Kind::Blob:
        sqlite3_result_blob(context, value.bytes.data(), static_cast<int>(value.bytes.size()), SQLITE_STATIC);
        break;
    }
    return SQLITE_OK;
}

int Rowid(sqlite3_vtab_cursor *cursor, sqlite3_int64 *rowid) {
    *rowid = static_cast<sqlite3_int64>(static_cast<Cursor *>(cursor)->row) + 1;
    return SQLITE_OK;
}

const sqlite3_module kModule = {
    1,           // iVersion
    Connect,     // xCreate
    Connect,     // xConnect
    BestIndex,   // xBestIndex
    Disconnect,  // xDisconnect
    Disconnect,  // xDestroy
    OpenCursor,  // xOpen
    CloseCursor, // xClose
    Filter,      // xFilter
    Next,        // xNext
    Eof,         // xEof
    Column,      // xColumn
    Rowid,       // xRowid
    nullptr,     // xUpdate: read-only
    nullptr,     // xBegin
    nullptr,     // xSync
    nullptr,     // xCommit
    nullptr,     // xRollback
    nullptr,     // xFindFunction
    nullptr,     // xRename
    nullptr,     // xSavepoint
    nullptr,     // xRelease
    nullptr,     // xRollbackTo
    nullptr,     // xShadowName
};

[[noreturn]] void Fail(sqlite3 *db, int rc) { throw EDatabaseError(sqlite3_errmsg(db), rc); }

} // namespace

void RegisterVirtualTables(sqlite3 *db, std::vector<TableData> tables) {
    // A fresh module name each time, so attaching twice to one connection never swaps the rows of
    // tables already declared.
    static std::atomic<unsigned> counter{0};
    const std::string module = "access_file_" + std::to_string(counter++);

    auto registry = std::make_unique<Registry>();
    registry->tables = std::move(tables);
    Registry *rows = registry.get();
    int rc = sqlite3_create_module_v2(db, module.c_str(), &kModule, registry.release(),
                                      [](void *aux) { delete static_cast<Registry *>(aux); });
    if (rc != SQLITE_OK)
        Fail(db, rc);
    for (std::size_t i = 0; i < rows->tables.size(); ++i) {
        // No statement can name a table whose name holds a NUL; the engine would cut the name there.
        if (rows->tables[i].name.find('\0') != std::string::npos)
            continue;
        const std::string sql = "CREATE VIRTUAL TABLE main." + QuoteIdentifier(rows->tables[i].name) +
                                " USING " + module + "(" + std::to_string(i) + ")";
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            Fail(db, rc);
    }
}

} // namespace jet
