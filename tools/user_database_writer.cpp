#include "tools/user_database_writer.h"

#include <filesystem>

#include "data/database_error.h"
#include "data/sqlite/sqlite_handle.h"

void WriteUserDatabase(const std::string &path, const std::vector<UserRow> &rows, const std::string &key,
                       const UserDatabaseLayout &layout) {
    if (std::filesystem::exists(path))
        throw EDatabaseError("will not overwrite an existing file");
    const std::string partial = path + ".partial";
    std::filesystem::remove(partial);
    try {
        {
            auto db = sqlite::Database::OpenReadWrite(partial);
            db.Key(key);
            db.Execute("create table userinfo(" + layout.nameColumn + ", " + layout.passwordColumn + ")");
            db.Execute("begin");
            sqlite::Statement insert(db, "insert into userinfo values(?, ?)");
            for (const auto &row : rows) {
                int index = 1;
                for (const auto &value : {row.name, row.password}) {
                    if (value)
                        insert.BindText(index, *value);
                    else
                        insert.BindNull(index);
                    ++index;
                }
                insert.Step();
                insert.Reset();
            }
            db.Execute("commit");
            if (layout.nameIndex)
                db.Execute("create index userinfo_name on userinfo(name)");
        }
        std::filesystem::rename(partial, path);
    } catch (...) {
        std::filesystem::remove(partial);
        throw;
    }
}
