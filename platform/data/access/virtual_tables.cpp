#include "data/access/virtual_tables.h"

#include <sqlite3.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "data/access/column_index.h"
#include "data/database_error.h"

namespace jet {
namespace {

using IndexKey = std::pair<std::size_t, Folding>;

struct HeldTable {
    TableData data;
    // Each made when a statement first asks for it, built ahead or at the first equality on the column;
    // a statement that reads every row pays nothing.
    std::map<IndexKey, std::unique_ptr<ColumnIndex>> indexes;
};

// A piece takes a tenth of a millisecond or so (tens of nanoseconds a row): a statement that comes
// meanwhile waits no longer than that.
constexpr std::size_t kPieceRows = 2048;

struct Registry final : IndexesAhead {
    std::vector<HeldTable> tables; // never resized once registered: the virtual tables point into it
    // The indexes asked for and not yet complete, in the order asked; a slot emptied (out of memory) is
    // skipped.
    std::deque<std::unique_ptr<ColumnIndex> *> ahead;

    std::unique_ptr<ColumnIndex> &Slot(HeldTable &table, std::size_t column, Folding folding) {
        auto &index = table.indexes[{column, folding}];
        if (!index)
            index = std::make_unique<ColumnIndex>(table.data, column, folding);
        return index;
    }

    // Only a hint: without memory for it the first equality builds the index, or a scan answers.
    void Ask(HeldTable &table, std::size_t column, Folding folding) noexcept try {
        auto &slot = Slot(table, column, folding);
        if (!slot->Complete() && std::find(ahead.begin(), ahead.end(), &slot) == ahead.end())
            ahead.push_back(&slot);
    } catch (const std::bad_alloc &) {
    }

    bool BuildPiece() override {
        while (!ahead.empty() && (!*ahead.front() || (*ahead.front())->Complete()))
            ahead.pop_front();
        if (ahead.empty())
            return false;
        try {
            (*ahead.front())->Extend(kPieceRows);
        } catch (const std::bad_alloc &) {
            ahead.front()->reset();
            ahead.pop_front();
        }
        return true;
    }
};

struct Table : sqlite3_vtab {
    Registry *registry = nullptr;
    HeldTable *held = nullptr;
};

struct Cursor : sqlite3_vtab_cursor {
    const TableData *data = nullptr;
    std::size_t row = 0;
    // Through an index: the rows to visit, ascending; `row` counts along them.
    bool filtered = false;
    std::vector<std::uint32_t> rows;
    std::size_t Current() const { return filtered ? rows[row] : row; }
};

// idxNum of a scan through an index: the column, the collation's folding, and whether the whole IN list
// comes at once.
constexpr int kIndexedScan = 1 << 30;
constexpr int kWholeInList = 1 << 29;
constexpr int kNocase = 1 << 28;
constexpr int kColumnMask = (1 << 28) - 1;

// The engine's rule for a declared type's affinity, as far as it tells text from the rest: only there
// does a text compare with text alone.
bool TextAffinity(const std::string &declaredType) {
    std::string upper;
    for (char c : declaredType)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.find("INT") != std::string::npos)
        return false;
    return upper.find("CHAR") != std::string::npos || upper.find("CLOB") != std::string::npos ||
           upper.find("TEXT") != std::string::npos;
}

// The folding of a column's declared collation, for an order by it; nothing for one the index cannot
// follow.
std::optional<Folding> DeclaredFolding(const std::string &declaredType) {
    std::string upper;
    for (char c : declaredType)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.find("COLLATE NOCASE") != std::string::npos)
        return Folding::Nocase;
    if (upper.find("COLLATE") != std::string::npos)
        return std::nullopt;
    return Folding::Binary;
}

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
    HeldTable &held = registry->tables[index];
    const TableData &data = held.data;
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
    table->registry = registry;
    table->held = &held;
    *out = table;
    return SQLITE_OK;
}

int BestIndex(sqlite3_vtab *vtab, sqlite3_index_info *info) {
    auto *table = static_cast<Table *>(vtab);
    const TableData &data = table->held->data;
    const double rows = static_cast<double>(data.RowCount()) + 1;
    info->estimatedCost = rows;
    // Names are listed in order before one is checked: the index the check will use is built meanwhile.
    for (int i = 0; i < info->nOrderBy; ++i) {
        const int column = info->aOrderBy[i].iColumn;
        if (column < 0 || column > kColumnMask)
            continue;
        const std::string &declared = data.columns[static_cast<std::size_t>(column)].declaredType;
        if (const auto folding = DeclaredFolding(declared); folding && TextAffinity(declared))
            table->registry->Ask(*table->held, static_cast<std::size_t>(column), *folding);
    }
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto &constraint = info->aConstraint[i];
        if (!constraint.usable || constraint.op != SQLITE_INDEX_CONSTRAINT_EQ || constraint.iColumn < 0 ||
            constraint.iColumn > kColumnMask ||
            !TextAffinity(data.columns[static_cast<std::size_t>(constraint.iColumn)].declaredType))
            continue;
        const char *collation = sqlite3_vtab_collation(info, i);
        const bool nocase = collation && ::strcasecmp(collation, "NOCASE") == 0;
        if (!nocase && !(collation && ::strcasecmp(collation, "BINARY") == 0))
            continue;
        // The engine still tests every row it is given (omit stays 0), so its own compare decides.
        info->aConstraintUsage[i].argvIndex = 1;
        info->idxNum = kIndexedScan | (nocase ? kNocase : 0) | constraint.iColumn;
        // One pass over the list's values, so that a row two of them match comes once, as in a scan.
        if (sqlite3_vtab_in(info, i, -1) && sqlite3_vtab_in(info, i, 1))
            info->idxNum |= kWholeInList;
        info->estimatedCost = 10 + std::min(rows, 10.0);
        info->estimatedRows = 1;
        table->registry->Ask(*table->held, static_cast<std::size_t>(constraint.iColumn),
                             nocase ? Folding::Nocase : Folding::Binary);
        break;
    }
    return SQLITE_OK;
}

int Disconnect(sqlite3_vtab *vtab) {
    delete static_cast<Table *>(vtab);
    return SQLITE_OK;
}

int OpenCursor(sqlite3_vtab *vtab, sqlite3_vtab_cursor **out) {
    auto *cursor = new Cursor{};
    cursor->data = &static_cast<Table *>(vtab)->held->data;
    *out = cursor;
    return SQLITE_OK;
}

int CloseCursor(sqlite3_vtab_cursor *cursor) {
    delete static_cast<Cursor *>(cursor);
    return SQLITE_OK;
}

// Adds the rows that may equal `value`; false when the index cannot tell and every row must be read.
bool AddCandidates(const ColumnIndex &index, sqlite3_value *value, std::vector<std::uint32_t> &rows) {
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        return true; // equal to nothing
    case SQLITE_TEXT:
        break;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: {
        // Compared as its text or, under a numeric affinity, as a number a text may read as.
        const auto &numeric = index.NumericLookingRows();
        rows.insert(rows.end(), numeric.begin(), numeric.end());
        break;
    }
    default:
        return false;
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
    if (!text)
        return false; // out of memory: a scan still answers
    const auto found =
        index.RowsForText(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value))));
    rows.insert(rows.end(), found.begin(), found.end());
    return true;
}

int Filter(sqlite3_vtab_cursor *vcursor, int idxNum, const char *, int argc, sqlite3_value **argv) {
    auto *cursor = static_cast<Cursor *>(vcursor);
    cursor->row = 0;
    cursor->filtered = false;
    cursor->rows.clear();
    if (!(idxNum & kIndexedScan) || argc < 1)
        return SQLITE_OK;
    auto *table = static_cast<Table *>(vcursor->pVtab);
    std::unique_ptr<ColumnIndex> *slot = nullptr;
    try {
        slot = &table->registry->Slot(*table->held, static_cast<std::size_t>(idxNum & kColumnMask),
                                      (idxNum & kNocase) ? Folding::Nocase : Folding::Binary);
        ColumnIndex &index = **slot;
        // What was not built ahead is built now.
        index.Extend(SIZE_MAX);
        if (!index.Usable())
            return SQLITE_OK;
        std::vector<std::uint32_t> rows;
        if (idxNum & kWholeInList) {
            sqlite3_value *value = nullptr;
            for (int rc = sqlite3_vtab_in_first(argv[0], &value); rc == SQLITE_OK;
                 rc = sqlite3_vtab_in_next(argv[0], &value))
                if (!AddCandidates(index, value, rows))
                    return SQLITE_OK;
        } else if (!AddCandidates(index, argv[0], rows)) {
            return SQLITE_OK;
        }
        // In the file's order, each row once, as a scan would give them.
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        cursor->rows = std::move(rows);
        cursor->filtered = true;
    } catch (const std::bad_alloc &) {
        // A scan still answers, in the memory a part-built index gives back.
        if (slot && *slot && !(*slot)->Complete())
            slot->reset();
    }
    return SQLITE_OK;
}

int Next(sqlite3_vtab_cursor *cursor) {
    ++static_cast<Cursor *>(cursor)->row;
    return SQLITE_OK;
}

int Eof(sqlite3_vtab_cursor *vcursor) {
    auto *cursor = static_cast<Cursor *>(vcursor);
    return cursor->row >= (cursor->filtered ? cursor->rows.size() : cursor->data->RowCount());
}

int Column(sqlite3_vtab_cursor *vcursor, sqlite3_context *context, int column) {
    auto *cursor = static_cast<Cursor *>(vcursor);
    const TableData &data = *cursor->data;
    const Value &value =
        data.cells[cursor->Current() * data.columns.size() + static_cast<std::size_t>(column)];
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
    *rowid = static_cast<sqlite3_int64>(static_cast<Cursor *>(cursor)->Current()) + 1;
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

IndexesAhead &RegisterVirtualTables(sqlite3 *db, std::vector<TableData> tables) {
    // A fresh module name each time, so attaching twice to one connection never swaps the rows of
    // tables already declared.
    static std::atomic<unsigned> counter{0};
    const std::string module = "access_file_" + std::to_string(counter++);

    auto registry = std::make_unique<Registry>();
    registry->tables.reserve(tables.size());
    for (TableData &table : tables)
        registry->tables.push_back({std::move(table), {}});
    Registry *rows = registry.get();
    int rc = sqlite3_create_module_v2(db, module.c_str(), &kModule, registry.release(),
                                      [](void *aux) { delete static_cast<Registry *>(aux); });
    if (rc != SQLITE_OK)
        Fail(db, rc);
    for (std::size_t i = 0; i < rows->tables.size(); ++i) {
        const std::string &name = rows->tables[i].data.name;
        // No statement can name a table whose name holds a NUL; the engine would cut the name there.
        if (name.find('\0') != std::string::npos)
            continue;
        const std::string sql = "CREATE VIRTUAL TABLE main." + QuoteIdentifier(name) + " USING " + module +
                                "(" + std::to_string(i) + ")";
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            Fail(db, rc);
    }
    return *rows;
}

} // namespace jet
