#include "data/access/table_reader.h"

#include <glib.h>
// glib first: the library's header includes it inside extern "C".
#include <mdbtools.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "data/access/jet_text.h"
#include "data/access/little_endian.h"
#include "data/access/quiet_stdio.h"
#include "data/access/rc4.h"
#include "data/ascii_text.h"
#include "data/database_error.h"

namespace jet {
namespace {

constexpr std::uint32_t kCatalogPage = 2;
constexpr unsigned kRowOffsetMask = 0x1FFF;
constexpr unsigned kRowDeleted = 0x4000;
constexpr unsigned kRowPointer = 0x8000;
constexpr unsigned kMaxIndexes = 256;

[[noreturn]] void Damaged(const std::string &what) {
    throw EDatabaseError("The database file is damaged: " + what);
}

[[noreturn]] void TooLarge(const std::string &what) {
    throw EDatabaseError("The database file needs more than this program reads: " + what);
}

struct HandleCloser {
    void operator()(MdbHandle *mdb) const { mdb_close(mdb); }
};
struct TableCloser {
    void operator()(MdbTableDef *table) const { mdb_free_tabledef(table); }
};
struct EntryFree {
    void operator()(MdbCatalogEntry *entry) const { g_free(entry); }
};
struct GFree {
    void operator()(char *text) const { g_free(text); }
};

struct OpenTable {
    std::unique_ptr<MdbCatalogEntry, EntryFree> entry;
    std::unique_ptr<MdbTableDef, TableCloser> def;
    std::string name;

    MdbColumn *Column(unsigned i) const {
        return static_cast<MdbColumn *>(g_ptr_array_index(def->columns, i));
    }
    unsigned ColumnCount() const { return def->columns->len; }
};

// Fixed-size columns of these types must span exactly this many bytes.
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

// Days since 1899-12-30 with the time as fraction, as "YYYY-MM-DD HH:MM:SS"; nullopt when out of range.
std::optional<std::string> FormatDate(double value) {
    if (!std::isfinite(value) || std::fabs(value) > 2958465.0)
        return std::nullopt;
    double whole = std::trunc(value);
    auto days = static_cast<long long>(whole);
    auto seconds = static_cast<long long>(std::llround(std::fabs(value - whole) * 86400.0));
    if (seconds >= 86400) {
        seconds -= 86400;
        days += value < 0 ? -1 : 1;
    }
    // Civil date from a day count (proleptic Gregorian), counted from 1970-01-01.
    long long z = days - 25569 + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", y, m, d, seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
    return std::string(text);
}

std::string FormatScaled(bool negative, unsigned __int128 magnitude, unsigned scale) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    if (scale > 0) {
        if (digits.size() <= scale)
            digits.insert(0, scale + 1 - digits.size(), '0');
        digits.insert(digits.size() - scale, 1, '.');
    }
    return negative ? "-" + digits : digits;
}

std::string FormatMoney(const std::uint8_t *p) {
    std::uint64_t bits = std::uint64_t(Le32(p)) | std::uint64_t(Le32(p + 4)) << 32;
    bool negative = (bits >> 63) != 0;
    std::uint64_t magnitude = negative ? ~bits + 1 : bits;
    return FormatScaled(negative, magnitude, 4);
}

std::string FormatNumeric(const std::uint8_t *p, int scale) {
    unsigned __int128 magnitude = 0;
    // Four little-endian 32-bit words, the most significant first.
    for (int word = 0; word < 4; ++word)
        magnitude = magnitude << 32 | Le32(p + 1 + 4 * word);
    return FormatScaled((p[0] & 0x80) != 0, magnitude, static_cast<unsigned>(scale < 0 ? 0 : scale));
}

std::string FormatGuid(const std::uint8_t *p) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Le32(p),
                  Le16(p + 4), Le16(p + 6), p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
    return text;
}

class Reader {
public:
    Reader(std::vector<std::uint8_t> &image, const JetHeader &header, const ReadLimits &limits)
        : image_(image), header_(header), limits_(limits),
          pageCount_((image.size() + header.pageSize - 1) / header.pageSize),
          pageBudget_(pageCount_ * limits.pageVisitsPerPage + 1024) {
        if (header.jet3)
            codePage_.emplace(header.codePage);
    }

    std::vector<TableData> Run() {
        if (pageCount_ <= kCatalogPage)
            Damaged("it is too short to hold a catalog");
        QuietStdio quiet;
        mdb_.reset(mdb_open_buffer(image_.data(), image_.size(), MDB_NOFLAGS));
        if (!mdb_)
            Damaged("its header page is unreadable");
        if (static_cast<std::size_t>(mdb_->fmt->pg_size) != header_.pageSize)
            Damaged("its header page is unreadable");

        std::vector<std::pair<std::string, std::uint32_t>> userTables = ReadCatalog();
        std::vector<TableData> tables;
        Hold(userTables.size() * sizeof(TableData));
        tables.reserve(userTables.size());
        for (const auto &[name, page] : userTables)
            tables.push_back(ReadTable(name, page));
        return tables;
    }

private:
    void VisitPage() {
        if (++pagesVisited_ > pageBudget_)
            TooLarge("too many page reads");
    }

    void Hold(std::size_t bytes) {
        heldBytes_ += bytes;
        if (heldBytes_ > limits_.maxHeldBytes)
            TooLarge("too much memory for its values");
    }

    OpenTable Open(const std::string &name, std::uint32_t page) {
        if (page == 0 || page >= pageCount_)
            Damaged("table \"" + name + "\" points outside the file");
        OpenTable table;
        table.name = name;
        table.entry.reset(static_cast<MdbCatalogEntry *>(g_malloc0(sizeof(MdbCatalogEntry))));
        table.entry->mdb = mdb_.get();
        table.entry->object_type = MDB_TABLE;
        table.entry->table_pg = page;
        g_strlcpy(table.entry->object_name, name.c_str(), sizeof table.entry->object_name);

        VisitPage();
        table.def.reset(mdb_read_table(table.entry.get()));
        MdbTableDef *def = table.def.get();
        if (!def)
            Damaged("the definition of table \"" + name + "\" is unreadable");
        CheckUsageMap(*def, name);
        if (def->num_cols == 0 || def->num_real_idxs > kMaxIndexes || def->num_idxs > kMaxIndexes)
            Damaged("the definition of table \"" + name + "\" is unreadable");
        CheckColumnClaim(*def, name);
        if (def->num_cols > std::min<std::size_t>(limits_.maxColumns, MDB_MAX_COLS))
            TooLarge("too many columns in one table");
        GPtrArray *columns = mdb_read_columns(def);
        if (!columns || columns->len != def->num_cols)
            Damaged("the columns of table \"" + name + "\" are unreadable");
        // The engine would refuse a nameless column or two sharing a name, but only after every row is read.
        std::set<std::string> names;
        for (unsigned i = 0; i < table.ColumnCount(); ++i) {
            const MdbColumn *col = table.Column(i);
            std::unique_ptr<char, GFree> folded(g_ascii_strdown(col->name, -1));
            if (col->name[0] == '\0' || !names.insert(folded.get()).second)
                Damaged("the columns of table \"" + name + "\" are unreadable");
            auto size = FixedSize(col->col_type);
            if (col->is_fixed && size && col->col_size != *size)
                Damaged("a column of table \"" + name + "\" has a wrong size");
        }
        return table;
    }

    // The library reads as many column entries (and names) as the definition claims, running on into
    // whatever follows it. The claim must fit both the length the definition states (some writers
    // leave the page's 8-byte head out of it) and the pages it really spans.
    void CheckColumnClaim(const MdbTableDef &def, const std::string &name) {
        const MdbFormatConstants &fmt = *mdb_->fmt;
        const std::size_t nameLengthBytes = header_.jet3 ? 1 : 2;
        const std::size_t claimed = fmt.tab_cols_start_offset +
                                    std::size_t{def.num_real_idxs} * fmt.tab_ridx_entry_size +
                                    std::size_t{def.num_cols} * (fmt.tab_col_entry_size + nameLengthBytes);
        const std::size_t pageSize = header_.pageSize;
        std::uint32_t page = static_cast<std::uint32_t>(def.entry->table_pg);
        const std::uint8_t *buf = ReadPage(page, "the definition of table \"" + name + "\"").data();
        const std::size_t stated = std::size_t{Le32(buf + 8)} + 8;
        std::size_t spanned = pageSize;
        // Continuation pages carry an 8-byte head of their own.
        for (std::size_t pages = 1; spanned < std::min(claimed, stated) && pages < pageCount_; ++pages) {
            page = Le32(buf + 4);
            if (page == 0)
                break;
            buf = ReadPage(page, "the definition of table \"" + name + "\"").data();
            if (buf[0] != MDB_PAGE_TABLE)
                break;
            spanned += pageSize - 8;
        }
        if (claimed > stated || claimed > spanned)
            Damaged("the definition of table \"" + name + "\" claims more columns than it holds");
    }

    // The library dereferences an empty map and reads past a short one; a map of pages (type 1) must
    // only name pages inside the file, or the library ends the process.
    void CheckUsageMap(const MdbTableDef &def, const std::string &name) {
        const auto *map = static_cast<const std::uint8_t *>(def.usage_map);
        bool good = map && def.map_sz > 0;
        if (good && map[0] == 0) {
            good = def.map_sz >= 5;
        } else if (good && map[0] == 1) {
            for (std::size_t at = 1; good && at + 4 <= def.map_sz; at += 4) {
                std::uint32_t page = Le32(map + at);
                good = page < pageCount_;
                if (page != 0)
                    VisitPage();
            }
        } else {
            good = false;
        }
        if (!good)
            Damaged("the usage map of table \"" + name + "\" is unreadable");
    }

    // Calls onPage(buf, rows) for every data page of the table, in page order, with the page in the
    // library's buffer and its row count checked against the page's size.
    template <typename OnPage> void ForEachDataPage(OpenTable &table, OnPage onPage) {
        MdbHandle *mdb = mdb_.get();
        MdbTableDef *def = table.def.get();
        const std::size_t pageSize = header_.pageSize;
        const std::size_t countAt = mdb->fmt->row_count_offset;
        std::uint32_t page = 0;
        for (;;) {
            gint32 next = mdb_map_find_next(mdb, static_cast<unsigned char *>(def->usage_map),
                                            static_cast<unsigned>(def->map_sz), page);
            if (next <= 0)
                break;
            if (static_cast<std::uint32_t>(next) <= page || static_cast<std::uint32_t>(next) >= pageCount_)
                Damaged("the usage map of table \"" + table.name + "\" points outside the file");
            page = static_cast<std::uint32_t>(next);
            VisitPage();
            if (mdb_read_pg(mdb, page) != static_cast<ssize_t>(pageSize))
                Damaged("a page of table \"" + table.name + "\" is unreadable");
            const std::uint8_t *buf = mdb->pg_buf;
            if (buf[0] != MDB_PAGE_DATA || Le32(buf + 4) != def->entry->table_pg)
                continue;
            const unsigned rows = Le16(buf + countAt);
            if (countAt + 2 + std::size_t{rows} * 2 > pageSize)
                Damaged("a page of table \"" + table.name + "\" is unreadable");
            onPage(buf, rows);
        }
    }

    // A pointer row only says where a moved row now stands; that row is met on its own page.
    static bool IsLiveRow(unsigned rawOffset) { return (rawOffset & (kRowDeleted | kRowPointer)) == 0; }

    // The rows ForEachRow will deliver (or fail on), counted without reading them.
    std::size_t CountRows(OpenTable &table) {
        const std::size_t countAt = mdb_->fmt->row_count_offset;
        std::size_t count = 0;
        ForEachDataPage(table, [&](const std::uint8_t *buf, unsigned rows) {
            for (unsigned row = 0; row < rows; ++row)
                count += IsLiveRow(Le16(buf + countAt + 2 + 2 * row)) ? 1 : 0;
        });
        return count;
    }

    // Calls onRow(fields) for every live row of the table, in page order.
    template <typename OnRow> void ForEachRow(OpenTable &table, OnRow onRow) {
        MdbTableDef *def = table.def.get();
        const std::size_t pageSize = header_.pageSize;
        const std::size_t countAt = mdb_->fmt->row_count_offset;
        std::vector<MdbField> fields(table.ColumnCount());
        ForEachDataPage(table, [&](const std::uint8_t *buf, unsigned rows) {
            const std::size_t firstData = countAt + 2 + std::size_t{rows} * 2;
            for (unsigned row = 0; row < rows; ++row) {
                const unsigned raw = Le16(buf + countAt + 2 + 2 * row);
                if (!IsLiveRow(raw))
                    continue;
                const std::size_t start = raw & kRowOffsetMask;
                const std::size_t end =
                    row == 0 ? pageSize : (Le16(buf + countAt + 2 * row) & kRowOffsetMask);
                if (start < firstData || start >= end || end > pageSize)
                    Damaged("a row of table \"" + table.name + "\" is unreadable");
                int inRow = mdb_crack_row(def, static_cast<int>(start), end - start, fields.data());
                if (inRow < 0)
                    Damaged("a row of table \"" + table.name + "\" is unreadable");
                for (unsigned i = 0; i < fields.size(); ++i) {
                    MdbField &field = fields[i];
                    if (table.Column(i)->col_num >= inRow)
                        field.is_null = 1; // a column added after the row was written
                    if (field.is_null)
                        continue;
                    if (field.start < static_cast<int>(start) || field.siz < 0 ||
                        static_cast<std::size_t>(field.start) + static_cast<std::size_t>(field.siz) > end)
                        Damaged("a row of table \"" + table.name + "\" is unreadable");
                }
                if (++rowsRead_ > limits_.maxRows)
                    TooLarge("too many rows");
                onRow(fields);
            }
        });
    }

    std::vector<std::pair<std::string, std::uint32_t>> ReadCatalog() {
        OpenTable catalog = Open("MSysObjects", kCatalogPage);
        auto find = [&](const char *name) -> unsigned {
            for (unsigned i = 0; i < catalog.ColumnCount(); ++i)
                // ASCII only: the C library's comparison follows the locale Qt has set.
                if (EqualsIgnoringAsciiCase(catalog.Column(i)->name, name))
                    return i;
            Damaged("its catalog lacks the column " + std::string(name));
        };
        const unsigned idAt = find("Id"), nameAt = find("Name"), typeAt = find("Type"),
                       flagsAt = find("Flags");

        std::vector<std::pair<std::string, std::uint32_t>> tables;
        std::size_t entries = 0;
        ForEachRow(catalog, [&](std::vector<MdbField> &fields) {
            if (++entries > limits_.maxCatalogRows)
                TooLarge("too many catalog entries");
            Value id = ReadValue(*catalog.Column(idAt), fields[idAt]);
            Value name = ReadValue(*catalog.Column(nameAt), fields[nameAt]);
            Value type = ReadValue(*catalog.Column(typeAt), fields[typeAt]);
            Value flags = ReadValue(*catalog.Column(flagsAt), fields[flagsAt]);
            if (id.kind != Value::Kind::Integer || name.kind != Value::Kind::Text ||
                type.kind != Value::Kind::Integer)
                return;
            const auto flagBits = static_cast<std::uint32_t>(flags.integer);
            if ((type.integer & 0x7F) != MDB_TABLE || (flagBits & 0x80000002u) != 0)
                return;
            if (tables.size() >= limits_.maxTables)
                TooLarge("too many tables");
            tables.emplace_back(name.bytes, static_cast<std::uint32_t>(id.integer) & 0x00FFFFFFu);
        });
        return tables;
    }

    // Rows and cells are counted, and the memory for the cells checked, before any cell is held; text
    // is counted as it is decoded, so a bound is passed by one value at most.
    TableData ReadTable(const std::string &name, std::uint32_t page) {
        OpenTable table = Open(name, page);
        TableData data;
        data.name = name;
        Hold(HeapBytes(data.name));
        Hold(table.ColumnCount() * sizeof(ColumnData));
        data.columns.reserve(table.ColumnCount());
        for (unsigned i = 0; i < table.ColumnCount(); ++i) {
            const MdbColumn *col = table.Column(i);
            data.columns.push_back({col->name, DeclaredType(col->col_type)});
            Hold(HeapBytes(data.columns.back().name) + HeapBytes(data.columns.back().declaredType));
        }
        const std::size_t rows = CountRows(table);
        if (rowsRead_ + rows > limits_.maxRows)
            TooLarge("too many rows");
        const std::size_t cells = rows * table.ColumnCount();
        cellsHeld_ += cells;
        if (cellsHeld_ > limits_.maxCells)
            TooLarge("too many cells");
        Hold(cells * sizeof(Value));
        data.cells.reserve(cells);
        ForEachRow(table, [&](std::vector<MdbField> &fields) {
            for (unsigned i = 0; i < fields.size(); ++i) {
                data.cells.push_back(ReadValue(*table.Column(i), fields[i]));
                Hold(HeapBytes(data.cells.back().bytes));
            }
        });
        return data;
    }

    Value ReadValue(const MdbColumn &col, const MdbField &field) {
        Value value;
        if (col.col_type == MDB_BOOL) {
            // The null-mask bit is the value itself.
            value.kind = Value::Kind::Integer;
            value.integer = field.is_null ? 0 : 1;
            return value;
        }
        if (field.is_null)
            return value;
        const std::uint8_t *p = mdb_->pg_buf + field.start;
        std::span<const std::uint8_t> raw(p, static_cast<std::size_t>(field.siz));
        auto size = FixedSize(col.col_type);
        if (size && raw.size() < static_cast<std::size_t>(*size))
            Damaged("a value of column \"" + std::string(col.name) + "\" is cut short");
        switch (col.col_type) {
        case MDB_BYTE:
            return Integer(p[0]);
        case MDB_INT:
            return Integer(static_cast<std::int16_t>(Le16(p)));
        case MDB_LONGINT:
        case MDB_COMPLEX:
            return Integer(static_cast<std::int32_t>(Le32(p)));
        case MDB_FLOAT: {
            float f;
            std::memcpy(&f, p, sizeof f);
            return Real(f);
        }
        case MDB_DOUBLE: {
            double d;
            std::memcpy(&d, p, sizeof d);
            return Real(d);
        }
        case MDB_DATETIME: {
            double d;
            std::memcpy(&d, p, sizeof d);
            if (auto text = FormatDate(d))
                return Text(std::move(*text));
            return Real(d);
        }
        case MDB_MONEY:
            return Text(FormatMoney(p));
        case MDB_NUMERIC:
            return Text(FormatNumeric(p, col.col_scale));
        case MDB_REPID:
            return Text(FormatGuid(p));
        case MDB_TEXT:
            return Text(DecodeText(raw));
        case MDB_MEMO:
            return Text(DecodeText(MemoBytes(raw, col)));
        case MDB_BINARY: {
            Value blob;
            blob.kind = Value::Kind::Blob;
            blob.bytes.assign(reinterpret_cast<const char *>(p), raw.size());
            CountText(raw.size());
            return blob;
        }
        default:
            return value; // OLE objects and types we do not know read as NULL
        }
    }

    static Value Integer(std::int64_t i) {
        Value value;
        value.kind = Value::Kind::Integer;
        value.integer = i;
        return value;
    }
    static Value Real(double d) {
        Value value;
        value.kind = Value::Kind::Real;
        value.real = d;
        return value;
    }
    Value Text(std::string text) {
        CountText(text.size());
        Value value;
        value.kind = Value::Kind::Text;
        value.bytes = std::move(text);
        return value;
    }

    void CountText(std::size_t bytes) {
        textBytes_ += bytes;
        if (textBytes_ > limits_.maxTextBytes)
            TooLarge("too much text");
    }

    std::string DecodeText(std::span<const std::uint8_t> raw) const {
        return codePage_ ? codePage_->Decode(raw) : DecodeJet4Text(raw);
    }

    // A memo value's 12-byte head: length, where the text stands (in the row, in one row elsewhere, or in
    // a chain of rows), and the first row's address.
    std::vector<std::uint8_t> MemoBytes(std::span<const std::uint8_t> raw, const MdbColumn &col) {
        const std::string where = "a memo value of column \"" + std::string(col.name) + "\"";
        if (raw.size() < 12)
            Damaged(where + " is cut short");
        const std::size_t length = raw[0] | raw[1] << 8 | raw[2] << 16;
        const std::uint8_t kind = raw[3];
        if (length > limits_.maxValueBytes)
            TooLarge(where + " is too long");
        if (kind & 0x80) {
            if (12 + length > raw.size())
                Damaged(where + " is cut short");
            return {raw.begin() + 12, raw.begin() + 12 + static_cast<std::ptrdiff_t>(length)};
        }
        std::uint32_t address = Le32(raw.data() + 4);
        if (kind & 0x40) {
            std::vector<std::uint8_t> row = RowAt(address, where);
            if (length > row.size())
                Damaged(where + " is cut short");
            row.resize(length);
            return row;
        }
        if (kind != 0)
            Damaged(where + " is unreadable");
        std::vector<std::uint8_t> text;
        while (text.size() < length) {
            if (address == 0)
                Damaged(where + " is cut short");
            std::vector<std::uint8_t> row = RowAt(address, where);
            if (row.size() < 4)
                Damaged(where + " is unreadable");
            address = Le32(row.data());
            std::size_t take = std::min(row.size() - 4, length - text.size());
            text.insert(text.end(), row.begin() + 4, row.begin() + 4 + static_cast<std::ptrdiff_t>(take));
        }
        return text;
    }

    // The bytes of one row, addressed as page << 8 | row, read from our own copy of the page (the
    // library's page buffer still holds the row being cracked).
    std::vector<std::uint8_t> RowAt(std::uint32_t address, const std::string &where) {
        const unsigned row = address & 0xFF;
        const std::size_t pageSize = header_.pageSize;
        ReadPage(address >> 8, where);
        const std::size_t countAt = header_.jet3 ? 0x08 : 0x0C;
        const unsigned rows = Le16(page_.data() + countAt);
        if (page_[0] != MDB_PAGE_DATA || row >= rows || countAt + 2 + std::size_t{rows} * 2 > pageSize)
            Damaged(where + " is unreadable");
        const unsigned raw = Le16(page_.data() + countAt + 2 + 2 * row);
        const std::size_t start = raw & kRowOffsetMask;
        const std::size_t end =
            row == 0 ? pageSize : (Le16(page_.data() + countAt + 2 * row) & kRowOffsetMask);
        if ((raw & kRowDeleted) || start < countAt + 2 + std::size_t{rows} * 2 || start > end ||
            end > pageSize)
            Damaged(where + " is unreadable");
        return {page_.begin() + static_cast<std::ptrdiff_t>(start),
                page_.begin() + static_cast<std::ptrdiff_t>(end)};
    }

    // Our own decoded copy of one page, in page_.
    const std::vector<std::uint8_t> &ReadPage(std::uint32_t pageNumber, const std::string &where) {
        if (pageNumber == 0 || pageNumber >= pageCount_)
            Damaged(where + " points outside the file");
        VisitPage();
        const std::size_t pageSize = header_.pageSize;
        page_.assign(pageSize, 0);
        const std::size_t from = pageNumber * pageSize;
        std::copy(image_.begin() + static_cast<std::ptrdiff_t>(from),
                  image_.begin() + static_cast<std::ptrdiff_t>(std::min(image_.size(), from + pageSize)),
                  page_.begin());
        if (header_.pageKey != 0) {
            const std::uint32_t key = header_.pageKey ^ pageNumber;
            const std::uint8_t keyBytes[4] = {std::uint8_t(key), std::uint8_t(key >> 8),
                                              std::uint8_t(key >> 16), std::uint8_t(key >> 24)};
            Rc4Apply(keyBytes, page_);
        }
        return page_;
    }

    std::vector<std::uint8_t> &image_;
    const JetHeader &header_;
    const ReadLimits &limits_;
    std::optional<CodePageText> codePage_;
    std::unique_ptr<MdbHandle, HandleCloser> mdb_;
    const std::size_t pageCount_;
    const std::size_t pageBudget_;
    std::size_t pagesVisited_ = 0;
    std::size_t rowsRead_ = 0;
    std::size_t textBytes_ = 0;
    std::size_t cellsHeld_ = 0;
    std::size_t heldBytes_ = 0;
    std::vector<std::uint8_t> page_;
};

} // namespace

std::vector<TableData> ReadUserTables(std::vector<std::uint8_t> &image, const JetHeader &header,
                                      const ReadLimits &limits) {
    return Reader(image, header, limits).Run();
}

} // namespace jet
