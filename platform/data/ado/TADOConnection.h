#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "data/ado/connection_string.h"
#include "data/password_hash/stored_hash_check.h"
#include "data/query_backend.h"
#include "data/reader/reader_backend.h"

// Stand-in for the data-access connection component: holds a connection string and, once connected, the
// backend its provider names. The Jet provider reads the file its "Data Source" names, read-only.
class TADOConnection {
public:
    TADOConnection();
    ~TADOConnection();
    TADOConnection(const TADOConnection &) = delete;
    TADOConnection &operator=(const TADOConnection &) = delete;

    // With "Persist Security Info=False" the text loses its password once connected, as it is kept: a
    // later connect needs it set again.
    std::string ConnectionString() const;
    // Closes the connection if it is open.
    void SetConnectionString(const std::string &text);

    bool Connected() const noexcept { return backend_ != nullptr; }
    // Opening throws EDatabaseError and leaves the connection closed. Closing wipes the password.
    void SetConnected(bool connected);

    // The SQL the open backend speaks, fixed when it opened, so that a caller can pick its statements once;
    // SQLite's while closed.
    data::Dialect SqlDialect() const noexcept { return dialect_; }

    // The open backend, for the query component; nullptr while closed.
    data::Backend *Backend() noexcept { return backend_.get(); }

    // The query component's VerifyStoredHash: in the reader, or in place where the engines run in place.
    bool VerifyStoredHash(std::string_view sql, std::span<const data::BoundParameter> parameters,
                          const data::StoredHashCheck &check);

    // For a database file: how the reader asks for its password again when a replaced file no longer opens
    // with the one held (see data/reader/reader_backend.h). Takes effect at the next connect.
    void SetPasswordRenewal(data::PasswordRenewal renewal) { passwordRenewal_ = std::move(renewal); }

    // Told when a statement starts and stops waiting for another program's lock or a slow answer, and
    // ticked meanwhile (see data/query_backend.h for what the ticker may do).
    void SetWaitObserver(data::WaitObserver observer);
    void SetWaitTicker(data::WaitTicker ticker);

    // How long each statement (the open too) may take before the reader is killed and it fails; 10 s
    // unless set. Closes the connection.
    void SetCommandTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds CommandTimeout() const noexcept { return commandTimeout_; }
    // The reader program to start instead of the one beside the program's modules (tests, and a library
    // loaded into programs not ours). Closes the connection.
    void SetReaderExecutable(std::string path);
    // No statement, the open included, waits past `deadline` (a caller's bound on a series of them). Takes
    // effect at the next connect.
    void SetLastDeadline(data::reader::Clock::time_point deadline) { readerOptions_.lastDeadline = deadline; }
    // The name a server is told when the connection string names none (PostgreSQL's application_name,
    // seen in its activity and logs); none unless set. Takes effect at the next connect.
    void SetApplicationName(std::string name) { applicationName_ = std::move(name); }
    // Whether the reader gets the program's environment (it does unless told). Takes effect at the next
    // connect.
    void SetReaderGetsEnvironment(bool gets) { readerOptions_.hostEnvironment = gets; }

    // Sends the program's early reader (data/reader/reader_backend.h) the open this connection string makes
    // and then `statements`, so that a connection opened later with the same text takes their answers.
    // Failures are left for that connection to meet.
    void SendAheadToEarlyReader(const std::vector<std::string> &statements) noexcept;

private:
    struct Parsed;
    Parsed Parse() const;
    void Open();
    std::unique_ptr<data::Backend> OpenBackend(bool postgres,
                                               const std::vector<connection_string::Entry> &entries);

    std::string connectionString_;
    std::unique_ptr<data::Backend> backend_;
    data::Dialect dialect_ = data::Dialect::Sqlite;
    data::WaitObserver waitObserver_;
    data::PasswordRenewal passwordRenewal_;
    data::WaitTicker waitTicker_;
    std::chrono::milliseconds commandTimeout_{10'000};
    std::string applicationName_;
    data::reader::ReaderOptions readerOptions_;
};
