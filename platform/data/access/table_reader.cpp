/*
 * Reads every user table of a file into memory. One Reader checks that the file can hold a catalog
 * and silences the C streams for the library's run. It then opens the catalog at page 2, picks out
 * the user table entries and reads each table in full. ReadValue decodes each field from the
 * library's page buffer. Memo text kept outside the row is fetched through PageSource's own page
 * copy, so that buffer is left alone. Rows, cells, text bytes and held memory are counted as they
 * grow, and passing any ReadLimits bound throws.
 */
#include "data/access/table_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "data/access/jet_text.h"
#include "data/access/little_endian.h"
#include "data/access/mdb_tables.h"
#include "data/access/page_source.h"
#include "data/access/quiet_stdio.h"
#include "data/access/read_errors.h"
#include "data/access/row_table.h"
#include "data/access/value_text.h"
#include "data/ascii_text.h"

namespace jet {
namespace {

// The catalog's definition is read from this fixed page, so a file with no more pages than this is
// refused before the library is opened.
constexpr std::uint32_t kCatalogPage = 2;

class Reader {
public:
    // For Jet 3, the converter is built here, so a missing code page fails before any page is
    // read.
    Reader(std::vector<std::uint8_t> &image, const JetHeader &header, const ReadLimits &limits)
        : header_(header), limits_(limits), pages_(image, header, limits.pageVisitsPerPage) {
        if (header.jet3)
            codePage_.emplace(header.codePage);
    }

    std::vector<TableData> Run() {
        if (pages_.Count() <= kCatalogPage)
            Damaged("it is too short to hold a catalog");
        QuietStdio quiet;
        // mdb_ is built only now, inside the quiet scope, because its constructor already calls
        // into the library.
        mdb_.emplace(pages_, header_, limits_);

        std::vector<std::pair<std::string, std::uint32_t>> userTables = ReadCatalog();
        std::vector<TableData> tables;
        // Every TableData's own size is held before room for all of them is reserved.
        Hold(userTables.size() * sizeof(TableData));
        tables.reserve(userTables.size());
        for (const auto &[name, page] : userTables)
            tables.push_back(ReadTable(name, page));
        return tables;
    }

private:
    void Hold(std::size_t bytes) {
        heldBytes_ += bytes;
        if (heldBytes_ > limits_.maxHeldBytes)
            TooLarge("too much memory for its values");
    }

    std::vector<std::pair<std::string, std::uint32_t>> ReadCatalog() {
        OpenTable catalog = mdb_->Open("MSysObjects", kCatalogPage);
        // Columns are found by name, not position; any of the four missing is damage.
        auto find = [&](const char *name) -> unsigned {
            for (unsigned i = 0; i < catalog.ColumnCount(); ++i)
                // ASCII only: the C library's comparison follows the locale Qt has set.
                if (data::EqualsIgnoringAsciiCase(catalog.Column(i)->name, name))
                    return i;
            Damaged("its catalog lacks the column " + std::string(name));
        };
        const unsigned idAt = find("Id"), nameAt = find("Name"), typeAt = find("Type"),
                       flagsAt = find("Flags");

        std::vector<std::pair<std::string, std::uint32_t>> tables;
        std::size_t entries = 0;
        mdb_->ForEachRow(catalog, [&](std::vector<MdbField> &fields) {
            if (++entries > limits_.maxCatalogRows)
                TooLarge("too many catalog entries");
            Value id = ReadValue(*catalog.Column(idAt), fields[idAt]);
            Value name = ReadValue(*catalog.Column(nameAt), fields[nameAt]);
            Value type = ReadValue(*catalog.Column(typeAt), fields[typeAt]);
            Value flags = ReadValue(*catalog.Column(flagsAt), fields[flagsAt]);
            // Entries whose id, name or type decode to other kinds are skipped, not refused. A
            // NULL Flags reads as integer 0.
            if (id.kind != Value::Kind::Integer || name.kind != Value::Kind::Text ||
                type.kind != Value::Kind::Integer)
                return;
            const auto flagBits = static_cast<std::uint32_t>(flags.integer);
            // Only entries whose Type has MDB_TABLE in its low 7 bits, and whose Flags has neither
            // bit of 0x80000002 set, are kept.
            if ((type.integer & 0x7F) != MDB_TABLE || (flagBits & 0x80000002u) != 0)
                return;
            if (tables.size() >= limits_.maxTables)
                TooLarge("too many tables");
            // The Id's low 24 bits give the definition page: an Id of 0x05000123 yields page
            // 0x123, that is 291. Open then checks it lies inside the file.
            tables.emplace_back(name.bytes, static_cast<std::uint32_t>(id.integer) & 0x00FFFFFFu);
        });
        return tables;
    }

    // Rows and cells are counted, and the memory for the cells checked, before any cell is held; text
    // is counted as it is decoded, so a bound is passed by one value at most.
    TableData ReadTable(const std::string &name, std::uint32_t page) {
        OpenTable table = mdb_->Open(name, page);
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
        // CountRows walks the table before any cell exists, so rows, cells and cell memory are
        // checked up front. Example: 100,000 rows of 8 columns are 800,000 cells, held as 800,000
        // * sizeof(Value) bytes. rowsRead_ has not yet grown for this table, so the row check adds
        // the count to it.
        const std::size_t rows = mdb_->CountRows(table);
        if (mdb_->RowsRead() + rows > limits_.maxRows)
            TooLarge("too many rows");
        const std::size_t cells = rows * table.ColumnCount();
        cellsHeld_ += cells;
        if (cellsHeld_ > limits_.maxCells)
            TooLarge("too many cells");
        Hold(cells * sizeof(Value));
        data.cells.reserve(cells);
        // Cells are appended row by row, column by column, which gives TableData's row-major
        // layout.
        mdb_->ForEachRow(table, [&](std::vector<MdbField> &fields) {
            for (unsigned i = 0; i < fields.size(); ++i) {
                data.cells.push_back(ReadValue(*table.Column(i), fields[i]));
                Hold(HeapBytes(data.cells.back().bytes));
            }
        });
        return data;
    }

    Value ReadValue(const MdbColumn &col, const MdbField &field) {
        Value value;
        // Bool is tested before is_null, so a bool column never reads as NULL.
        if (col.col_type == MDB_BOOL) {
            // The null-mask bit is the value itself.
            value.kind = Value::Kind::Integer;
            value.integer = field.is_null ? 0 : 1;
            return value;
        }
        if (field.is_null)
            return value;
        // field.start is an offset into the library's page buffer, and ForEachRow has checked the
        // field lies inside its row.
        const std::uint8_t *p = mdb_->PageBuffer() + field.start;
        std::span<const std::uint8_t> raw(p, static_cast<std::size_t>(field.siz));
        auto size = FixedSize(col.col_type);
        // Fixed-width types need their full width before the switch reads them; for example, a
        // 6-byte DOUBLE field is refused rather than read past.
        if (size && raw.size() < static_cast<std::size_t>(*size))
            Damaged("a value of column \"" + std::string(col.name) + "\" is cut short");
        switch (col.col_type) {
        case MDB_BYTE:
            // The byte type is unsigned (0..255), while the 2- and 4-byte integers below are
            // signed: FF FF reads as -1.
            return Integer(p[0]);
        case MDB_INT:
            return Integer(static_cast<std::int16_t>(Le16(p)));
        case MDB_LONGINT:
        case MDB_COMPLEX:
            return Integer(static_cast<std::int32_t>(Le32(p)));
        case MDB_FLOAT: {
            float f;
            // memcpy reads the bytes with no alignment requirement on p.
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
            if (auto text = DateText(d))
                return Text(std::move(*text));
            // A date DateText cannot format is kept as its raw double.
            return Real(d);
        }
        case MDB_MONEY:
            // The width checks above guarantee these fixed-size spans.
            return Text(MoneyText(raw.first<8>()));
        case MDB_NUMERIC:
            return Text(NumericText(raw.first<17>(), col.col_scale));
        case MDB_REPID:
            return Text(GuidText(raw.first<16>()));
        case MDB_TEXT:
            // Text counts its decoded UTF-8 length, not the stored length.
            return Text(DecodeText(raw));
        case MDB_MEMO:
            return Text(DecodeText(MemoBytes(raw, col)));
        case MDB_BINARY: {
            Value blob;
            blob.kind = Value::Kind::Blob;
            blob.bytes.assign(reinterpret_cast<const char *>(p), raw.size());
            // Binary bytes are copied unchanged and count against the same text budget.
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
        // The length is the head's low 24 bits, bounded by maxValueBytes before any byte is
        // gathered.
        const std::size_t length = raw[0] | raw[1] << 8 | raw[2] << 16;
        const std::uint8_t kind = raw[3];
        if (length > limits_.maxValueBytes)
            TooLarge(where + " is too long");
        // Kind bit 0x80: the text follows the head in this field, and it takes precedence over
        // 0x40.
        if (kind & 0x80) {
            if (12 + length > raw.size())
                Damaged(where + " is cut short");
            return {raw.begin() + 12, raw.begin() + 12 + static_cast<std::ptrdiff_t>(length)};
        }
        std::uint32_t address = Le32(raw.data() + 4);
        // Kind bit 0x40: one row elsewhere holds the text, and any bytes past length are cut off.
        if (kind & 0x40) {
            std::vector<std::uint8_t> row = RowAt(address, where);
            if (length > row.size())
                Damaged(where + " is cut short");
            row.resize(length);
            return row;
        }
        // A kind with any other bits, without 0x80 or 0x40, is refused; only 0 means a chain.
        if (kind != 0)
            Damaged(where + " is unreadable");
        std::vector<std::uint8_t> text;
        // Each chain row begins with the next row's address, then text. Bytes are gathered until
        // length is reached: for a length of 5000 and rows of 2000 text bytes, it takes 2000,
        // 2000, then 1000. A zero address before then is damage. A chain that loops or adds
        // nothing still ends, since every RowAt spends the page budget.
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

    // The bytes of one row, addressed as page << 8 | row, read from our own copy of the page: the
    // library's page buffer still holds the page whose rows are being delivered, and the other values of
    // this row.
    std::vector<std::uint8_t> RowAt(std::uint32_t address, const std::string &where) {
        // Example: address 0x1203 names row 3 of page 0x12, that is 18. Page 0 and pages past the
        // end fail inside Read.
        const unsigned row = address & 0xFF;
        const std::vector<std::uint8_t> &page = pages_.Read(address >> 8, where);
        const auto rows = RowTable::Of(page, mdb_->RowCountOffset());
        // Deleted rows are refused, but pointer rows are read as they stand.
        if (page[0] != MDB_PAGE_DATA || !rows || row >= rows->Count() || rows->Deleted(row))
            Damaged(where + " is unreadable");
        const auto bounds = rows->Bounds(row);
        if (!bounds)
            Damaged(where + " is unreadable");
        // The bytes are copied because the next Read reuses PageSource's buffer.
        return {page.begin() + static_cast<std::ptrdiff_t>(bounds->start),
                page.begin() + static_cast<std::ptrdiff_t>(bounds->end)};
    }

    const JetHeader &header_;
    const ReadLimits &limits_;
    PageSource pages_;
    // Both are optional: mdb_ is built inside Run's quiet scope, and codePage_ only for Jet 3.
    std::optional<MdbTables> mdb_;
    std::optional<CodePageText> codePage_;
    // Running totals over all tables, against maxTextBytes, maxCells and maxHeldBytes.
    std::size_t textBytes_ = 0;
    std::size_t cellsHeld_ = 0;
    std::size_t heldBytes_ = 0;
};

} // namespace

std::vector<TableData> ReadUserTables(std::vector<std::uint8_t> &image, const JetHeader &header,
                                      const ReadLimits &limits) {
    // Each call gets a fresh Reader, so every bound and page budget applies to one file.
    return Reader(image, header, limits).Run();
}

} // namespace jet
