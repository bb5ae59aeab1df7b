/*
 * Reads the file whole under the default read limits and parses its header. It refuses encrypted
 * files and wrong passwords, then registers the user tables read from the image as virtual tables
 * on `db`.
 */
#include "data/access/access_database.h"

#include "data/access/file_image.h"
#include "data/access/jet_header.h"
#include "data/access/read_limits.h"
#include "data/access/table_reader.h"
#include "data/access/virtual_tables.h"
#include "data/database_error.h"
#include "data/sqlite/sqlite_handle.h"

jet::IndexesAhead &AttachAccessDatabase(sqlite::Database &db, const std::string &path,
                                        std::string_view password) {
    const jet::ReadLimits limits;
    std::vector<std::uint8_t> image = jet::ReadFileImage(path, limits.maxFileBytes);
    const jet::JetHeader header = jet::ReadJetHeader(image);
    // This comes before the password check because the header's password is only decoded when the
    // file is not encrypted.
    if (header.encrypted)
        throw EDatabaseError("The database file is encrypted; this format of encryption is not supported");
    jet::CheckDatabasePassword(header, password);
    return jet::RegisterVirtualTables(db.Handle(), jet::ReadUserTables(image, header, limits));
}
