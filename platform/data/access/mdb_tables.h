#pragma once

#include <glib.h>
// glib first: the library's header includes it inside extern "C".
#include <mdbtools.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/access/jet_header.h"
#include "data/access/page_source.h"
#include "data/access/read_limits.h"
#include "data/access/row_table.h"

// Everything that handles the reading library's own structures: its handle over the file's bytes, table
// definitions read from a given page, the data pages a usage map names and the rows cracked from them.
// Each step checks first what the library would follow unchecked.
namespace jet {

struct MdbHandleCloser {
    void operator()(MdbHandle *mdb) const { mdb_close(mdb); }
};
struct MdbTableCloser {
    void operator()(MdbTableDef *table) const { mdb_free_tabledef(table); }
};
struct MdbEntryFree {
    void operator()(MdbCatalogEntry *entry) const { g_free(entry); }
};

struct OpenTable {
    std::unique_ptr<MdbCatalogEntry, MdbEntryFree> entry;
    std::unique_ptr<MdbTableDef, MdbTableCloser> def;
    std::string name;

    MdbColumn *Column(unsigned i) const {
        return static_cast<MdbColumn *>(g_ptr_array_index(def->columns, i));
    }
    unsigned ColumnCount() const { return def->columns->len; }
};

// Fixed-size columns of these types must span exactly this many bytes.
std::optional<int> FixedSize(int type);
// The column's type as the engine's CREATE TABLE takes it.
std::string DeclaredType(int type);

class MdbTables {
public:
    // Throws EDatabaseError when the library cannot read the header page.
    MdbTables(PageSource &pages, const JetHeader &header, const ReadLimits &limits);

    // The definition of the table whose definition starts at `page`, with its columns read.
    OpenTable Open(const std::string &name, std::uint32_t page);

    // The live rows ForEachRow will deliver (or fail on), counted without reading them.
    std::size_t CountRows(OpenTable &table);
    // Calls onRow(fields) for every live row of the table, in page order; the fields point into
    // PageBuffer(). Counts the rows of all tables against ReadLimits::maxRows.
    void ForEachRow(OpenTable &table, const std::function<void(std::vector<MdbField> &)> &onRow);
    std::size_t RowsRead() const noexcept { return rowsRead_; }

    // The library's page buffer: the data page whose rows are being delivered.
    const std::uint8_t *PageBuffer() const noexcept { return mdb_->pg_buf; }
    // The offset of a data page's row count in this format.
    std::size_t RowCountOffset() const noexcept { return mdb_->fmt->row_count_offset; }

private:
    void CheckColumnClaim(const MdbTableDef &def, const std::string &name);
    void CheckUsageMap(const MdbTableDef &def, const std::string &name);
    void ForEachDataPage(OpenTable &table, const std::function<void(const RowTable &)> &onPage);

    PageSource &pages_;
    const JetHeader &header_;
    const ReadLimits &limits_;
    std::unique_ptr<MdbHandle, MdbHandleCloser> mdb_;
    std::size_t rowsRead_ = 0;
};

} // namespace jet
