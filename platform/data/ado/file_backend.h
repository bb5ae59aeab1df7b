#pragma once

#include <memory>
#include <string>

#include "data/database_error.h"
#include "data/files/regular_file.h"
#include "data/query_backend.h"
#include "data/secret.h"

namespace sqlite {
class SqliteFileBackend;
}

// A database file of any format we read, told from its first bytes. Before each statement the file at
// the path is compared with the one opened (identity, size, time): a replaced or changed file is opened
// again, with the same password, so that no answer comes from an old copy; one that has gone fails. A
// password asked for again when it no longer opens is the reader's to ask (see data/reader/reader_backend.h).
class FileBackend : public data::Backend {
public:
    // Throws EDatabaseError when the file cannot be opened.
    FileBackend(std::string path, data::Secret password);
    ~FileBackend() override;

    void SetWaitObserver(data::WaitObserver observer) override;
    data::HeldResult Run(std::string_view sql, std::span<const data::BoundParameter> parameters) override;
    void RunInto(std::string_view sql, std::span<const data::BoundParameter> parameters,
                 data::ResultSink &sink) override;
    // The engine's of the file opened last; a file replaced since is noticed at the next statement.
    bool DoIdleWork() override;

private:
    // The engine over the file now at the path.
    data::Backend &Engine();
    bool Current(const data::files::FileStamp &now) const;
    void Open(const data::files::FileStamp &stamp);
    void OpenEngine();

    std::string path_;
    data::Secret password_;
    data::files::FileStamp stamp_;
    std::unique_ptr<data::Backend> engine_;
    const sqlite::SqliteFileBackend *sqliteFile_ = nullptr; // engine_, when the file is SQLite-format
};
