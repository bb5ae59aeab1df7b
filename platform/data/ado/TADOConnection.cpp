#include "data/ado/TADOConnection.h"

#include <filesystem>
#include <sqlite3.h>

#include "data/access/access_database.h"
#include "data/ado/ascii_text.h"
#include "data/ado/connection_string.h"
#include "data/database_error.h"
#include "data/files/database_file_format.h"

namespace {

constexpr std::string_view kProvider = "Microsoft.Jet.OLEDB.4.0";
constexpr std::string_view kPasswordKey = "Jet OLEDB:Database Password";
constexpr std::string_view kSecretKeys[] = {kPasswordKey, "Password", "Pwd"};
// A read that meets another process's write waits this long before it fails.
constexpr int kBusyTimeoutMs = 5000;

// A wrong key does not fail the open, only the first read; read the schema now so that a bad password or
// a file that is no database fails while connecting.
void ProveReadable(sqlite::Database &db, bool keyed) {
    try {
        sqlite::Statement probe(db, "select count(*) from sqlite_master");
        probe.Step();
    } catch (const EDatabaseError &error) {
        if ((error.Code() & 0xff) != SQLITE_NOTADB)
            throw;
        const char *cause = keyed ? "the database password is not valid, or the file is not a database"
                                  : "the file is not a database, or it is encrypted and no database "
                                    "password is set";
        throw EDatabaseError(std::string("Cannot open the database: ") + cause + " (" + error.what() + ")",
                             error.Code());
    }
}

sqlite::Database OpenSqliteFile(sqlite::Database db, const std::string &password, bool encrypted) {
    // A plain file is never keyed: any key would make it unreadable.
    if (encrypted)
        db.Key(password);
    db.BusyTimeout(kBusyTimeoutMs);
    ProveReadable(db, encrypted && !password.empty());
    return db;
}

sqlite::Database ReadAccessFile(const std::string &path, const std::string &password) {
    auto memory = sqlite::Database::OpenInMemory();
    AttachAccessDatabase(memory, path, password);
    return memory;
}

} // namespace

TADOConnection::TADOConnection() = default;
TADOConnection::~TADOConnection() = default;

std::string TADOConnection::ConnectionString() const {
    if (!Connected() || !hidePassword_)
        return connectionString_;
    std::string shown = connectionString_;
    for (auto key : kSecretKeys)
        shown = connection_string::WithoutKey(shown, key);
    return shown;
}

void TADOConnection::SetConnectionString(const std::string &text) {
    SetConnected(false);
    connectionString_ = text;
}

void TADOConnection::SetConnected(bool connected) {
    if (connected == Connected())
        return;
    if (connected) {
        Open();
    } else {
        database_.reset();
        accessCopy_.reset();
    }
}

sqlite::Database *TADOConnection::Database() {
    if (accessCopy_) {
        // A change while the file is read shows in the next stamp, so the stamp is taken first.
        const auto stamp = StampOf(accessCopy_->path);
        if (!(stamp == accessCopy_->stamp)) {
            *database_ = ReadAccessFile(accessCopy_->path, accessCopy_->password);
            accessCopy_->stamp = stamp;
        }
    }
    return database_.get();
}

void TADOConnection::Open() {
    const auto entries = connection_string::Parse(connectionString_);
    const auto provider = connection_string::Find(entries, "Provider");
    if (!provider || !EqualsIgnoringAsciiCase(*provider, kProvider))
        throw EDatabaseError("Provider cannot be found. It may not be properly installed. (known provider: " +
                             std::string(kProvider) + ")");
    const auto path = connection_string::Find(entries, "Data Source").value_or("");
    if (path.empty())
        throw EDatabaseError("Cannot open the database: the connection string names no Data Source");
    const auto password = connection_string::Find(entries, kPasswordKey).value_or("");
    const auto persist = connection_string::Find(entries, "Persist Security Info").value_or("False");

    std::optional<AccessCopy> accessCopy;
    auto db = [&] {
        switch (DetectDatabaseFileFormat(path)) {
        case DatabaseFileFormat::Empty:
            // The engine would take an empty file for an empty database and fail only at the first query.
            throw EDatabaseError(std::string("Cannot open the database: the file is empty (") +
                                     sqlite3_errstr(SQLITE_NOTADB) + ")",
                                 SQLITE_NOTADB);
        case DatabaseFileFormat::PlainSqlite:
            return OpenSqliteFile(sqlite::Database::OpenReadOnly(path), password, false);
        case DatabaseFileFormat::PlainSqliteWal:
            // A reader makes the log and its index when they are missing, and a read-only one cannot remove
            // them again. Missing, no writer has the file open and nothing is pending in a log: the file
            // reads as it stands. A writer that opens it later is not seen until the next start.
            return OpenSqliteFile(std::filesystem::exists(path + "-wal")
                                      ? sqlite::Database::OpenReadOnly(path)
                                      : sqlite::Database::OpenImmutable(path),
                                  password, false);
        case DatabaseFileFormat::EncryptedSqlite:
            return OpenSqliteFile(sqlite::Database::OpenReadOnly(path), password, true);
        case DatabaseFileFormat::AccessFormat:
            break;
        }
        AccessCopy copy{path, password, StampOf(path)};
        auto memory = ReadAccessFile(path, password);
        accessCopy = std::move(copy);
        return memory;
    }();
    database_ = std::make_unique<sqlite::Database>(std::move(db));
    accessCopy_ = std::move(accessCopy);
    hidePassword_ = !EqualsIgnoringAsciiCase(persist, "True");
}
