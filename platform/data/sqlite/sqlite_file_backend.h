#pragma once

#include <memory>
#include <string>

#include "data/files/database_file_format.h"
#include "data/query_backend.h"
#include "data/secret.h"
#include "data/sqlite/held_statement.h"
#include "data/sqlite/sqlite_handle.h"

namespace sqlite {

class EncryptedFile;

// A SQLite-format file, plain or encrypted in the SQLCipher format, read through a hardened read-only
// connection that never creates, writes or follows a file beside it. A file in write-ahead-log mode is
// read as it stands while no log is beside it (no locks, no files), and through the writer's log while
// one is.
class SqliteFileBackend : public data::Backend {
public:
    // `format` is what the file's first bytes tell: an encrypted file is keyed with `password`, a plain
    // one never is. Throws EDatabaseError: the file cannot be read, the password is not valid, or a file
    // beside it is not a regular file.
    SqliteFileBackend(const std::string &path, const data::Secret &password,
                      data::files::DatabaseFileFormat format);
    ~SqliteFileBackend() override;

    data::HeldResult Run(std::string_view sql, std::span<const data::BoundParameter> parameters) override;
    void RunInto(std::string_view sql, std::span<const data::BoundParameter> parameters,
                 data::ResultSink &sink) override;

    // A write-ahead log has appeared beside the file or gone since it was opened: a connection opened the
    // other way would not see it.
    bool LogChanged() const;
    // Whether the connection takes locks and so sees other programs' writes to the file by itself; one
    // that reads the file as it stands does not.
    bool SeesWritesInPlace() const noexcept { return !immutable_; }

private:
    std::string path_;
    bool logPresent_ = false;
    bool immutable_ = false;
    std::unique_ptr<EncryptedFile> encrypted_; // outlives the connection over it
    Database db_;
    HeldStatements statements_{db_}; // before the connection closes
};

// Fails when a file that the engine would look for beside `path` (journal, log, log index) is there but
// is a symbolic link or not a regular file.
void CheckSideFiles(const std::string &path);

} // namespace sqlite
