#pragma once

#include <memory>
#include <string>

#include "sqlite_handle.h"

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

    // The open engine connection, for the query component; nullptr while closed.
    sqlite::Database *Database() const noexcept { return database_.get(); }

private:
    void Open();

    std::string connectionString_;
    bool hidePassword_ = false;
    std::unique_ptr<sqlite::Database> database_;
};
