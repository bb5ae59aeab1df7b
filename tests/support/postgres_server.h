#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

struct pg_conn;

// A PostgreSQL server of Debian's package for one test program: a fresh cluster in a temporary folder,
// listening on a socket in that folder and on a free 127.0.0.1 port, with the superuser "admin" (trusted)
// and database "userlogin". When the tests run as root, the folder belongs to "nobody" and the server runs
// as "nobody". A watchdog process stops the server and removes the folder when this object goes, or when
// the test program dies in any way.
class TestPostgresServer {
public:
    // Throws std::runtime_error, with the server's log, when the server does not start. `configuration`
    // ("name = value" lines) comes after the tests' own and so overrides it.
    explicit TestPostgresServer(const std::string &configuration = {});
    ~TestPostgresServer();
    TestPostgresServer(const TestPostgresServer &) = delete;
    TestPostgresServer &operator=(const TestPostgresServer &) = delete;

    const std::string &Folder() const noexcept { return folder_; } // the socket's folder too
    int Port() const noexcept { return port_; }

    // Runs SQL (one or more statements) as "admin" in database "userlogin"; throws with the server's
    // message.
    void Execute(const std::string &sql) const;
    // The first column of each row (nullopt: NULL).
    std::vector<std::optional<std::string>> Column(const std::string &sql) const;

    // Stop waits until the server is down; Start until it accepts connections again.
    void Stop();
    void Start();
    bool Running() const noexcept { return running_; }

    // The program's connection string for this server as `user`, over the socket or over TCP; `extra`
    // is added as it stands ("password=...;connect_timeout=2").
    std::string SocketConnectionString(const std::string &user, const std::string &extra = {}) const;
    std::string TcpConnectionString(const std::string &user, const std::string &extra = {}) const;

    // The folder of the server's programs (initdb, pg_ctl, psql's peers).
    static std::string BinFolder();

private:
    int RunServerTool(const std::vector<std::string> &arguments) const;
    void WriteOwned(const std::string &path, const std::string &text) const;

    std::string folder_;
    int port_ = 0;
    bool running_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool dropPrivileges_ = false;
    int watchdogPipe_ = -1;
    pid_t watchdog_ = -1;
};
