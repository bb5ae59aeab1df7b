#include "data/ado/file_backend.h"

#include <sqlite3.h>

#include "data/ado/access_engine.h"
#include "data/database_error.h"
#include "data/files/database_file_format.h"
#include "data/sqlite/sqlite_file_backend.h"

void FileBackend::OpenEngine() {
    const auto format = data::files::DetectDatabaseFileFormat(path_);
    switch (format) {
    case data::files::DatabaseFileFormat::Empty:
        // The engine would take an empty file for an empty database and fail only at the first query.
        throw EDatabaseError(std::string("Cannot open the database: the file is empty (") +
                                 sqlite3_errstr(SQLITE_NOTADB) + ")",
                             SQLITE_NOTADB);
    case data::files::DatabaseFileFormat::AccessFormat:
        engine_ = OpenAccessEngine(path_, password_);
        return;
    case data::files::DatabaseFileFormat::PlainSqlite:
    case data::files::DatabaseFileFormat::PlainSqliteWal:
    case data::files::DatabaseFileFormat::EncryptedSqlite:
        break;
    }
    auto sqliteFile = std::make_unique<sqlite::SqliteFileBackend>(path_, password_, format);
    sqliteFile_ = sqliteFile.get();
    engine_ = std::move(sqliteFile);
}

namespace {

data::files::FileStamp StampNow(const std::string &path) {
    try {
        return data::files::StampOf(path);
    } catch (const EDatabaseError &error) {
        throw EDatabaseError("The database file is no longer there or cannot be read: " +
                             std::string(error.what()));
    }
}

} // namespace

FileBackend::FileBackend(std::string path, data::Secret password)
    : path_(std::move(path)), password_(std::move(password)) {
    // A change while the file is opened shows in the next stamp, so the stamp is taken first.
    Open(data::files::StampOf(path_));
}

FileBackend::~FileBackend() = default;

void FileBackend::SetWaitObserver(data::WaitObserver observer) {
    waitObserver_ = std::move(observer);
    if (engine_)
        engine_->SetWaitObserver(waitObserver_);
}

bool FileBackend::Current(const data::files::FileStamp &now) const {
    if (!engine_ || now.device != stamp_.device || now.inode != stamp_.inode || now.size < stamp_.size)
        return false; // replaced, or cut short under the engine's feet
    if (sqliteFile_ && sqliteFile_->LogChanged())
        return false;
    // A locking connection sees another program's writes itself; a held copy or an unlocked reader does not.
    return now == stamp_ || (sqliteFile_ && sqliteFile_->SeesWritesInPlace());
}

void FileBackend::Open(const data::files::FileStamp &stamp) {
    // The old connection goes first: its locks and maps belong to a file that is no longer at the path.
    engine_.reset();
    sqliteFile_ = nullptr;
    try {
        OpenEngine();
    } catch (const EDatabaseError &error) {
        if (stamp_.inode != 0 && stamp.size < stamp_.size)
            throw EDatabaseError("The database file shrank from " + std::to_string(stamp_.size) + " to " +
                                     std::to_string(stamp.size) +
                                     " bytes while the program had it open: " + error.what(),
                                 error.Code());
        throw;
    }
    engine_->SetWaitObserver(waitObserver_);
    stamp_ = stamp;
}

data::Backend &FileBackend::Engine() {
    const auto now = StampNow(path_);
    if (!Current(now))
        Open(now);
    else
        stamp_ = now;
    return *engine_;
}

data::HeldResult FileBackend::Run(std::string_view sql, std::span<const data::BoundParameter> parameters) {
    return Engine().Run(sql, parameters);
}

bool FileBackend::DoIdleWork() { return engine_ && engine_->DoIdleWork(); }

void FileBackend::RunInto(std::string_view sql, std::span<const data::BoundParameter> parameters,
                          data::ResultSink &sink) {
    Engine().RunInto(sql, parameters, sink);
}
