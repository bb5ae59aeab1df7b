#include "tools/user_database_writer.h"

#include <filesystem>
#include <string>

#include "data/database_error.h"
#include "data/files/atomic_file.h"
#include "data/sqlite/cipher_format.h"
#include "data/sqlite/sqlite_handle.h"

namespace {

// The column a definition such as "name TEXT COLLATE NOCASE" defines: its first word.
std::string ColumnName(const std::string &definition) { return definition.substr(0, definition.find(' ')); }

void FillTable(sqlite::Database &db, const std::vector<UserRow> &rows, const UserDatabaseLayout &layout) {
    db.Execute("create table userinfo(" + layout.nameColumn + ", " + layout.passwordColumn + ")");
    db.Execute("begin");
    sqlite::Statement insert(db, "insert into userinfo values(?, ?)");
    for (const auto &row : rows) {
        // Bound without a copy: each value is the row's own, alive until the step.
        int index = 1;
        for (const std::optional<std::string> *value : {&row.name, &row.password}) {
            if (*value)
                insert.BindText(index, **value);
            else
                insert.BindNull(index);
            ++index;
        }
        insert.Step();
        insert.Reset();
    }
    db.Execute("commit");
    if (layout.nameIndex)
        db.Execute("create index userinfo_name on userinfo(" + ColumnName(layout.nameColumn) + ")");
}

} // namespace

void WriteUserDatabase(const std::string &path, const std::vector<UserRow> &rows, const std::string &key,
                       const UserDatabaseLayout &layout, int cipherGeneration) {
    if (std::filesystem::exists(path))
        throw EDatabaseError("will not overwrite an existing file");
    const sqlite::cipher::Generation *generation =
        key.empty() ? nullptr : &sqlite::cipher::StandardGeneration(cipherGeneration);

    auto db = sqlite::Database::OpenInMemory();
    if (generation) {
        db.Execute("pragma page_size=" + std::to_string(generation->pageSize));
        // On a database without pages yet the reserve applies at once; later only a VACUUM would apply it.
        db.SetReserveBytes(int(generation->Reserve()));
    }
    FillTable(db, rows, layout);
    const auto image = db.Serialize();
    constexpr mode_t kMode = 0644;
    if (generation)
        data::files::WriteFileAtomically(path, sqlite::cipher::EncryptImage(image, key, *generation), kMode);
    else
        data::files::WriteFileAtomically(path, image, kMode);
}
