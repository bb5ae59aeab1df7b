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
// again, with the same password, so that no answer comes from an old copy; one that has gone fails. When
// it no longer opens, the password is asked for again, once per change of the file.
class FileBackend : public data::Backend {
public:
    // Throws EDatabaseError when the file cannot be opened.
    FileBackend(std::string path, data::Secret password, data::PasswordRenewal renewal = {});
    ~FileBackend() override;

    void SetWaitObserver(data::WaitObserver observer) override;
    data::HeldResult Run(std::string_view sql, std::span<const data::BoundParameter> parameters) override;

private:
    bool Current(const data::files::FileStamp &now) const;
    void Open(const data::files::FileStamp &stamp);
    void OpenEngine();
    void OpenWithRenewedPassword(const data::files::FileStamp &stamp, const EDatabaseError &failure);
    EDatabaseError WithRenewalNote(const EDatabaseError &failure) const;

    std::string path_;
    data::Secret password_;
    data::PasswordRenewal renewal_;
    // The change of the file the password was last asked for, and why it could not be had then.
    data::files::FileStamp renewedFor_;
    std::string renewalNote_;
    data::files::FileStamp stamp_;
    std::unique_ptr<data::Backend> engine_;
    const sqlite::SqliteFileBackend *sqliteFile_ = nullptr; // engine_, when the file is SQLite-format
};
