#pragma once

#include <memory>
#include <optional>
#include <string>

#include "data/files/regular_file.h"
#include "data/sqlite/sqlite_handle.h"

// Stand-in for the data-access connection component: holds a connection string and, once connected, one
// read-only engine connection over the file its "Data Source" names.
class TADOConnection {
public:
    TADOConnection();
    ~TADOConnection();
    TADOConnection(const TADOConnection &) = delete;
    TADOConnection &operator=(const TADOConnection &) = delete;

    // With "Persist Security Info=False", the text no longer shows the password once connected.
    std::string ConnectionString() const;
    // Closes the connection if it is open.
    void SetConnectionString(const std::string &text);

    bool Connected() const noexcept { return database_ != nullptr; }
    // Opening throws EDatabaseError and leaves the connection closed.
    void SetConnected(bool connected);

    // The open engine connection, for the query component; nullptr while closed. An Access-format file is
    // held in memory and read again first when it has changed, so that its readers see other writers as
    // the engine's own files do. Throws EDatabaseError when that read fails.
    sqlite::Database *Database();

private:
    struct AccessCopy {
        std::string path;
        std::string password;
        FileStamp stamp; // of the file as it was read
    };

    void Open();

    std::string connectionString_;
    bool hidePassword_ = false;
    std::unique_ptr<sqlite::Database> database_;
    std::optional<AccessCopy> accessCopy_;
};
