/*
 * Wraps the reading library's handle over the file image and checks what each call into it will
 * follow. Open builds a catalog entry for a definition page and has the library read the
 * definition. It rejects the table unless the usage map, the column claim, the counts, the column
 * names and the fixed sizes all hold, and only then reads the columns. ForEachDataPage walks the
 * usage map through the library's page buffer. CountRows and ForEachRow both use it, so rows reach
 * their callers from that shared buffer. Library page reads are counted through PageSource by
 * hand, and rows of every table are counted against maxRows.
 */
#include "data/access/mdb_tables.h"

#include <algorithm>
#include <set>
#include <span>

#include "data/access/little_endian.h"
#include "data/access/read_errors.h"

namespace jet {
namespace {

// Bounds both the real and the logical index counts of a definition; either one above it marks the
// table as damaged.
constexpr unsigned kMaxIndexes = 256;

// Deleter for strings the glib allocator hands back, such as the lowered column name in Open.
struct GFree {
    void operator()(char *text) const { g_free(text); }
};

} // namespace

// Types absent here (text, memo, binary, bool, OLE and unknown types) give nullopt, so Open does
// not check their col_size and ReadValue does not check their field length.
std::optional<int> FixedSize(int type) {
    switch (type) {
    case MDB_BYTE:
        return 1;
    case MDB_INT:
        return 2;
    case MDB_LONGINT:
    case MDB_FLOAT:
    case MDB_COMPLEX:
        return 4;
    case MDB_MONEY:
    case MDB_DOUBLE:
    case MDB_DATETIME:
        return 8;
    case MDB_REPID:
        return 16;
    case MDB_NUMERIC:
        return 17;
    default:
        return std::nullopt;
    }
}

// BOOL and COMPLEX land on INTEGER. Money, numeric and GUID values, which ReadValue turns into
// text, fall to plain TEXT. Dates also fall to TEXT, though ReadValue may deliver one as a real.
std::string DeclaredType(int type) {
    switch (type) {
    case MDB_TEXT:
    case MDB_MEMO:
        return "TEXT COLLATE NOCASE";
    case MDB_BOOL:
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
    case MDB_COMPLEX:
        return "INTEGER";
    case MDB_FLOAT:
    case MDB_DOUBLE:
        return "REAL";
    case MDB_BINARY:
    case MDB_OLE:
        return "BLOB";
    default:
        return "TEXT";
    }
}

// The library is opened over PageSource's image, so that vector must outlive this object.
MdbTables::MdbTables(PageSource &pages, const JetHeader &header, const ReadLimits &limits)
    : pages_(pages), header_(header), limits_(limits),
      mdb_(mdb_open_buffer(pages.Image().data(), pages.Image().size(), MDB_NOFLAGS)) {
    if (!mdb_)
        Damaged("its header page is unreadable");
    // The page size the library derived must match the one JetHeader parsed, since
    // CheckColumnClaim, ForEachDataPage and PageSource all step by header_.pageSize.
    if (static_cast<std::size_t>(mdb_->fmt->pg_size) != header_.pageSize)
        Damaged("its header page is unreadable");
}

OpenTable MdbTables::Open(const std::string &name, std::uint32_t page) {
    // Page 0 is the header, so no definition can start there; PageSource::Read applies the same
    // rule.
    if (page == 0 || page >= pages_.Count())
        Damaged("table \"" + name + "\" points outside the file");
    OpenTable table;
    table.name = name;
    // g_malloc0 zero-fills the entry, so every field not set below reads as zero.
    table.entry.reset(static_cast<MdbCatalogEntry *>(g_malloc0(sizeof(MdbCatalogEntry))));
    table.entry->mdb = mdb_.get();
    table.entry->object_type = MDB_TABLE;
    table.entry->table_pg = page;
    // g_strlcpy truncates a name longer than object_name and keeps it terminated.
    g_strlcpy(table.entry->object_name, name.c_str(), sizeof table.entry->object_name);

    // mdb_read_table reads through the library's handle, not PageSource, so its page read is
    // counted here by hand.
    pages_.Visit();
    table.def.reset(mdb_read_table(table.entry.get()));
    MdbTableDef *def = table.def.get();
    if (!def)
        Damaged("the definition of table \"" + name + "\" is unreadable");
    // The usage map is checked first. The index counts are bounded before CheckColumnClaim
    // multiplies them by entry sizes, and a table with no columns is refused.
    CheckUsageMap(*def, name);
    if (def->num_cols == 0 || def->num_real_idxs > kMaxIndexes || def->num_idxs > kMaxIndexes)
        Damaged("the definition of table \"" + name + "\" is unreadable");
    CheckColumnClaim(*def, name);
    // The smaller of the configured limit and the library's MDB_MAX_COLS decides.
    if (def->num_cols > std::min<std::size_t>(limits_.maxColumns, MDB_MAX_COLS))
        TooLarge("too many columns in one table");
    // OpenTable reads columns back through def->columns, so a count other than num_cols means the
    // list is incomplete.
    GPtrArray *columns = mdb_read_columns(def);
    if (!columns || columns->len != def->num_cols)
        Damaged("the columns of table \"" + name + "\" are unreadable");
    // The engine would refuse a nameless column or two sharing a name, but only after every row is read.
    std::set<std::string> names;
    // Names are compared after ASCII lowering, so "ID" and "id" collide, while names differing
    // only in non-ASCII case stay distinct.
    for (unsigned i = 0; i < table.ColumnCount(); ++i) {
        const MdbColumn *col = table.Column(i);
        std::unique_ptr<char, GFree> folded(g_ascii_strdown(col->name, -1));
        if (col->name[0] == '\0' || !names.insert(folded.get()).second)
            Damaged("the columns of table \"" + name + "\" are unreadable");
        auto size = FixedSize(col->col_type);
        // Only fixed columns of a type FixedSize knows are checked. For example, a fixed
        // MDB_LONGINT must have col_size 4, and a variable column passes whatever its size.
        if (col->is_fixed && size && col->col_size != *size)
            Damaged("a column of table \"" + name + "\" has a wrong size");
    }
    return table;
}

// The library reads as many column entries (and names) as the definition claims, running on into
// whatever follows it. The claim must fit both the length the definition states (some writers
// leave the page's 8-byte head out of it) and the pages it really spans.
void MdbTables::CheckColumnClaim(const MdbTableDef &def, const std::string &name) {
    const MdbFormatConstants &fmt = *mdb_->fmt;
    const std::size_t nameLengthBytes = header_.jet3 ? 1 : 2;
    // Each column's name length field is counted but not its characters, so this is the least the
    // definition must hold. Example: a start offset of 40, 2 real indexes of 12 bytes and 5
    // columns of 25-byte entries with 2-byte name lengths give 40 + 24 + 135 = 199 bytes.
    const std::size_t claimed = fmt.tab_cols_start_offset +
                                std::size_t{def.num_real_idxs} * fmt.tab_ridx_entry_size +
                                std::size_t{def.num_cols} * (fmt.tab_col_entry_size + nameLengthBytes);
    const std::size_t pageSize = header_.pageSize;
    std::uint32_t page = static_cast<std::uint32_t>(def.entry->table_pg);
    const std::uint8_t *buf = pages_.Read(page, "the definition of table \"" + name + "\"").data();
    // The definition page states its length at offset 8; adding 8 accepts writers that leave the
    // head out of it.
    const std::size_t stated = std::size_t{Le32(buf + 8)} + 8;
    std::size_t spanned = pageSize;
    // Continuation pages carry an 8-byte head of their own.
    for (std::size_t count = 1; spanned < std::min(claimed, stated) && count < pages_.Count(); ++count) {
        // Each definition page names its continuation at offset 4.
        page = Le32(buf + 4);
        if (page == 0)
            break;
        buf = pages_.Read(page, "the definition of table \"" + name + "\"").data();
        // A link to a page of another type ends the chain quietly, and the spanned total then
        // decides.
        if (buf[0] != MDB_PAGE_TABLE)
            break;
        spanned += pageSize - 8;
    }
    // Example: with 4096-byte pages and a stated length of 5008, a claim of 4500 needs a second
    // page. Spanned becomes 4096 + 4088 = 8184, so it passes; had the first link been 0, spanned
    // stays 4096 and the claim is refused.
    if (claimed > stated || claimed > spanned)
        Damaged("the definition of table \"" + name + "\" claims more columns than it holds");
}

// The library dereferences an empty map and reads past a short one; a map of pages (type 1) must
// only name pages inside the file, or the library ends the process.
void MdbTables::CheckUsageMap(const MdbTableDef &def, const std::string &name) {
    // A type 0 map is only required to hold at least 5 bytes, and its bits are not checked here. A
    // type 1 map lists 4-byte page numbers from offset 1. Each must lie inside the file, each
    // nonzero one spends a page visit, and a tail shorter than 4 bytes is skipped. Any other first
    // byte is refused.
    const auto *map = static_cast<const std::uint8_t *>(def.usage_map);
    bool good = map && def.map_sz > 0;
    if (good && map[0] == 0) {
        good = def.map_sz >= 5;
    } else if (good && map[0] == 1) {
        for (std::size_t at = 1; good && at + 4 <= def.map_sz; at += 4) {
            std::uint32_t page = Le32(map + at);
            good = page < pages_.Count();
            if (page != 0)
                pages_.Visit();
        }
    } else {
        good = false;
    }
    if (!good)
        Damaged("the usage map of table \"" + name + "\" is unreadable");
}

// Calls onPage(rows) for every data page of the table, in page order, with the page in the library's
// buffer.
void MdbTables::ForEachDataPage(OpenTable &table, const std::function<void(const RowTable &)> &onPage) {
    MdbHandle *mdb = mdb_.get();
    MdbTableDef *def = table.def.get();
    const std::size_t pageSize = header_.pageSize;
    // Starting at 0 lets the first lookup return the lowest page the map yields.
    std::uint32_t page = 0;
    for (;;) {
        gint32 next = mdb_map_find_next(mdb, static_cast<unsigned char *>(def->usage_map),
                                        static_cast<unsigned>(def->map_sz), page);
        // A zero or negative result ends the walk.
        if (next <= 0)
            break;
        // Each page must come strictly after the previous one, so a map that repeats or goes back
        // is refused, and the loop runs at most once per page of the file.
        if (static_cast<std::uint32_t>(next) <= page || static_cast<std::uint32_t>(next) >= pages_.Count())
            Damaged("the usage map of table \"" + table.name + "\" points outside the file");
        page = static_cast<std::uint32_t>(next);
        pages_.Visit();
        // The page lands in the library's pg_buf, the buffer PageBuffer exposes and the callbacks
        // read from; anything but a full page is damage.
        if (mdb_read_pg(mdb, page) != static_cast<ssize_t>(pageSize))
            Damaged("a page of table \"" + table.name + "\" is unreadable");
        const std::uint8_t *buf = mdb->pg_buf;
        // Pages of another type, and data pages whose owner at offset 4 is another table's
        // definition page, are skipped rather than refused.
        if (buf[0] != MDB_PAGE_DATA || Le32(buf + 4) != def->entry->table_pg)
            continue;
        const auto rows = RowTable::Of(std::span(buf, pageSize), RowCountOffset());
        if (!rows)
            Damaged("a page of table \"" + table.name + "\" is unreadable");
        onPage(*rows);
    }
}

// Applies the same page walk and Live test as ForEachRow, so the count matches what ForEachRow
// delivers unless that throws on a row. The walk spends page visits too, so each table is read in
// two passes.
std::size_t MdbTables::CountRows(OpenTable &table) {
    std::size_t count = 0;
    ForEachDataPage(table, [&](const RowTable &rows) {
        for (unsigned row = 0; row < rows.Count(); ++row)
            count += rows.Live(row) ? 1 : 0;
    });
    return count;
}

void MdbTables::ForEachRow(OpenTable &table, const std::function<void(std::vector<MdbField> &)> &onRow) {
    MdbTableDef *def = table.def.get();
    // One fields vector is reused for every row. Its entries are valid only during onRow, since
    // they point into the page buffer that the next page read replaces.
    std::vector<MdbField> fields(table.ColumnCount());
    ForEachDataPage(table, [&](const RowTable &rows) {
        for (unsigned row = 0; row < rows.Count(); ++row) {
            if (!rows.Live(row))
                continue;
            const auto bounds = rows.Bounds(row);
            // Every row holds at least its column count.
            if (!bounds || bounds->start == bounds->end)
                Damaged("a row of table \"" + table.name + "\" is unreadable");
            const std::size_t start = bounds->start, end = bounds->end;
            // inRow is taken as the row's own column count; a negative result is damage.
            int inRow = mdb_crack_row(def, static_cast<int>(start), end - start, fields.data());
            if (inRow < 0)
                Damaged("a row of table \"" + table.name + "\" is unreadable");
            for (unsigned i = 0; i < fields.size(); ++i) {
                MdbField &field = fields[i];
                if (table.Column(i)->col_num >= inRow)
                    field.is_null = 1; // a column added after the row was written
                if (field.is_null)
                    continue;
                // Each non-null field must lie inside its row. Example: in a row spanning
                // 3000..3100, a field at 3090 of 20 bytes ends at 3110 and is refused.
                if (field.start < static_cast<int>(start) || field.siz < 0 ||
                    static_cast<std::size_t>(field.start) + static_cast<std::size_t>(field.siz) > end)
                    Damaged("a row of table \"" + table.name + "\" is unreadable");
            }
            // rowsRead_ spans every table this object reads, the catalog included, and the row
            // past the limit is never delivered.
            if (++rowsRead_ > limits_.maxRows)
                TooLarge("too many rows");
            onRow(fields);
        }
    });
}

} // namespace jet
