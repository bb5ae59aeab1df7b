/*
 * Opens a plain or encrypted database file for reading through a VFS that never writes beside it,
 * and runs statements on it through kept, bounded statements. The constructor resolves the path,
 * refuses side files that are not regular, picks URI parameters from whether a write-ahead log is
 * present, opens the connection, hardens it and reads the schema once. Each run checks the side
 * files again and, for an encrypted file, names the damaged page behind a failure.
 */
#include "data/sqlite/sqlite_file_backend.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/database_error.h"
#include "data/files/regular_file.h"
#include "data/sqlite/encrypted_file.h"
#include "data/sqlite/held_statement.h"
#include "data/sqlite/readonly_vfs.h"

namespace sqlite {
namespace {

enum class Presence { Absent, Regular, Other };

Presence PresenceOf(const std::string &path) {
    struct stat info {};
    // Any lstat failure, not only a missing file, counts as absent.
    if (::lstat(path.c_str(), &info) != 0)
        return Presence::Absent;
    return S_ISREG(info.st_mode) ? Presence::Regular : Presence::Other;
}

bool LogPresent(const std::string &path) { return PresenceOf(path + "-wal") == Presence::Regular; }

// A wrong key fails no open, only the first read; read the schema now so that a file that is no database
// fails while connecting.
void ProveReadable(HeldStatements &statements) {
    try {
        // count(*) yields one row, whose text is the number of schema entries.
        const auto entries = std::stoll(statements.Run("select count(*) from sqlite_master", {}).cellText);
        if (entries > kMaxSchemaEntries)
            throw EDatabaseError("Cannot open the database: its schema has " + std::to_string(entries) +
                                 " entries, more than this program reads (" +
                                 std::to_string(kMaxSchemaEntries) + ")");
    } catch (const EDatabaseError &error) {
        // Only a file that is no database gets the longer message; crossed bounds and other
        // failures pass through as they are.
        if ((error.Code() & 0xff) != SQLITE_NOTADB)
            throw;
        throw EDatabaseError(std::string("Cannot open the database: the file is not a database, or it is "
                                         "encrypted and no database password is set (") +
                                 error.what() + ")",
                             error.Code());
    }
}

} // namespace

void CheckSideFiles(const std::string &path) {
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        const std::string side = path + suffix;
        // A missing side file is accepted and a regular one is left to the engine; only a link or
        // another kind of file stops the open.
        if (PresenceOf(side) == Presence::Other)
            throw EDatabaseError("Cannot open the database: \"" + side +
                                     "\" is a symbolic link or not a regular file; it is not followed",
                                 SQLITE_CANTOPEN);
    }
}

// The engine keeps its journal and log beside the file a link points at, so that is where we look too.
std::string RealPath(const std::string &path) {
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        throw EDatabaseError("Cannot open the database file \"" + path + "\": " + std::strerror(errno),
                             SQLITE_CANTOPEN);
    std::string resolved(real);
    // realpath allocates the result with malloc, so it is freed once copied.
    std::free(real);
    return resolved;
}

SqliteFileBackend::SqliteFileBackend(const std::string &path, const data::Secret &password,
                                     data::files::DatabaseFileFormat format)
    : path_(RealPath(path)) {
    CheckSideFiles(path_);
    logPresent_ = LogPresent(path_);
    const bool encrypted = format == data::files::DatabaseFileFormat::EncryptedSqlite;
    bool walMode = format == data::files::DatabaseFileFormat::PlainSqliteWal;
    if (encrypted) {
        encrypted_ = OpenEncryptedFile(path_, password, ReadOnlyVfsName());
        // The format passed in cannot see inside an encrypted file, so its WAL mode comes from the
        // decrypted header.
        walMode = encrypted_->WalMode();
    }
    std::string query;
    if (logPresent_) {
        if (encrypted)
            throw EDatabaseError("Cannot open the database: an encrypted database with a write-ahead log "
                                 "beside it cannot be read; a writer must close it first",
                                 SQLITE_CANTOPEN);
        // Without the writer's index the log cannot be read, and this reader may not make one.
        if (PresenceOf(path_ + "-shm") != Presence::Regular)
            throw EDatabaseError("Cannot open the database: its write-ahead log \"" + path_ +
                                     "-wal\" has no index beside it; only a writer can recover it",
                                 SQLITE_CANTOPEN);
        // The writer's log index is read, never written.
        query = "readonly_shm=1";
    } else if (walMode) {
        // No writer has it open and no log is pending: the file is complete as it stands.
        query = "immutable=1";
        // Immutable lets the engine skip locks and the log index, since nothing is expected to
        // change the file.
        immutable_ = true;
    }
    db_ = Database::Open(FileUri(path_, query), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                         encrypted_ ? encrypted_->VfsName() : ReadOnlyVfsName());
    // Hardened before the first statement, so the schema read below already runs under the limits.
    Harden(db_);
    // From here on the connection's authorizer belongs to statements_.
    ProveReadable(statements_);
}

SqliteFileBackend::~SqliteFileBackend() = default;

data::HeldResult SqliteFileBackend::Run(std::string_view sql,
                                        std::span<const data::BoundParameter> parameters) {
    data::HeldResultSink sink;
    RunInto(sql, parameters, sink);
    return std::move(sink.result);
}

void SqliteFileBackend::RunInto(std::string_view sql, std::span<const data::BoundParameter> parameters,
                                data::ResultSink &sink) {
    // A trap laid since the open is refused before the engine could look at it.
    CheckSideFiles(path_);
    try {
        statements_.RunInto(sql, parameters, sink, {}, waitObserver_);
    } catch (const EDatabaseError &error) {
        // A failed check inside the encrypted file surfaces as an engine error; the page number
        // says where it happened.
        if (encrypted_ && encrypted_->DamagedPage() != 0)
            throw EDatabaseError("Cannot read the database: page " +
                                     std::to_string(encrypted_->DamagedPage()) +
                                     " of the encrypted file is damaged (" + error.what() + ")",
                                 error.Code());
        throw;
    }
}

// True when a log appeared or vanished since the open, which chose its URI parameters from that.
bool SqliteFileBackend::LogChanged() const { return LogPresent(path_) != logPresent_; }

} // namespace sqlite
