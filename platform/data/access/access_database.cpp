#include "access_database.h"

#include "database_error.h"
#include "file_image.h"
#include "jet_header.h"
#include "read_limits.h"
#include "sqlite_handle.h"
#include "table_reader.h"
#include "virtual_tables.h"

void AttachAccessDatabase(sqlite::Database &db, const std::string &path, const std::string &password) {
    const jet::ReadLimits limits;
    std::vector<std::uint8_t> image = jet::ReadFileImage(path, limits.maxFileBytes);
    const jet::JetHeader header = jet::ReadJetHeader(image);
    if (header.encrypted)
        throw EDatabaseError("The database file is encrypted; this format of encryption is not supported");
    jet::CheckDatabasePassword(header, password);
    jet::RegisterVirtualTables(db.Handle(), jet::ReadUserTables(image, header, limits));
}
