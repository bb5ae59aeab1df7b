/*
 * Builds and drives a throwaway PostgreSQL cluster for the tests. The constructor makes a private
 * folder, forks a watchdog shell that waits on a pipe, runs initdb through RunServerTool, writes
 * the access and server settings, starts the server and creates the test database. Column opens a
 * new libpq connection as the trusted "admin" for each call, and Execute is Column with the rows
 * thrown away. When running as root, each tool and each written file is switched to "nobody". The
 * destructor only closes the watchdog's pipe and waits, and the shell then stops the server and
 * removes the folder.
 */
#include "postgres_server.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "loopback_listener.h"

namespace {

namespace fs = std::filesystem;

// Debian's server programs; /usr/local or the path may hold others of the same names.
constexpr const char *kDebianBinFolder = "/usr/lib/postgresql/15/bin";

// Listens once on a free port to learn its number, then releases it for the server's own settings.
int FreeLoopbackPort() {
    const LoopbackListener probe = ListenOnLoopback(1);
    ::close(probe.fd);
    return probe.port;
}

// Gives empty text when the file cannot be opened.
std::string ReadText(const std::string &path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct ConnDeleter {
    void operator()(PGconn *conn) const noexcept { PQfinish(conn); }
};
struct ResultDeleter {
    void operator()(PGresult *result) const noexcept { PQclear(result); }
};

} // namespace

std::string TestPostgresServer::BinFolder() {
    // Tries the fixed folder first, then takes the first line that pg_config prints, without its
    // line ending.
    if (fs::exists(fs::path(kDebianBinFolder) / "pg_ctl"))
        return kDebianBinFolder;
    // Another version of Debian's package: pg_config names its folder.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen("pg_config --bindir", "r"), ::pclose);
    char line[4096] = {};
    if (!pipe || !std::fgets(line, sizeof line, pipe.get()))
        throw std::runtime_error("cannot find the PostgreSQL server programs (pg_config --bindir)");
    std::string folder(line);
    while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r'))
        folder.pop_back();
    return folder;
}

TestPostgresServer::TestPostgresServer(const std::string &configuration) {
    // The server refuses to run as root; "nobody" may not reach a TMPDIR of root's own.
    dropPrivileges_ = ::geteuid() == 0;
    const fs::path temporary = dropPrivileges_ ? fs::path("/tmp") : fs::temp_directory_path();
    std::string pattern = (temporary / "userlogin-pg-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so `pattern` then holds the folder's real name.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder for the server");
    folder_ = pattern;
    if (dropPrivileges_) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody)
            throw std::runtime_error("no user \"nobody\" to run the server as");
        uid_ = nobody->pw_uid;
        gid_ = nobody->pw_gid;
        if (::chown(folder_.c_str(), uid_, gid_) != 0)
            throw std::runtime_error("cannot give the server's folder to \"nobody\"");
    }
    ::chmod(folder_.c_str(), 0700);

    // Started before the server, so that nothing started later can keep its pipe open.
    int ends[2];
    // The watchdog's `cat` reads until end of file, which comes only when every write end is
    // closed. With O_CLOEXEC, that happens when this object closes its end or this process dies.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make the watchdog's pipe");
    const std::string bin = BinFolder();
    const std::string drop = dropPrivileges_ ? "setpriv --reuid=" + std::to_string(uid_) +
                                                   " --regid=" + std::to_string(gid_) + " --clear-groups "
                                             : "";
    // $1 is the bin folder and $2 the temporary folder, passed after "sh" as $0. `-m immediate`
    // stops the server without waiting for clients before the folder is removed.
    const std::string script = "cat >/dev/null; " + drop + "\"$1/pg_ctl\" -D \"$2/data\" -m immediate -w " +
                               "stop >/dev/null 2>&1; rm -rf \"$2\"";
    watchdog_ = ::fork();
    if (watchdog_ == 0) {
        ::dup2(ends[0], STDIN_FILENO);
        // The shell's output is thrown away, so nothing from the clean-up mixes into the tests'
        // output.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::setsid(); // a terminal's Ctrl-C reaches the tests, not the clean-up
        ::execl("/bin/sh", "sh", "-c", script.c_str(), "sh", bin.c_str(), folder_.c_str(),
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(ends[0]);
    watchdogPipe_ = ends[1];

    const std::string data = folder_ + "/data";
    // Makes "admin" the superuser with trust and skips syncing to disk (-N); the data folder is
    // created inside the temporary folder.
    if (RunServerTool({bin + "/initdb", "-D", data, "-U", "admin", "--auth=trust", "-E", "UTF8",
                       "--locale=C.UTF-8", "-N"}) != 0)
        throw std::runtime_error("initdb failed:\n" + ReadText(folder_ + "/tool.log"));
    // Only "admin" gets in without a password; every other user needs a SCRAM password, over the
    // socket and over TCP alike.
    WriteOwned(data + "/pg_hba.conf", "local all admin trust\n"
                                      "local all all scram-sha-256\n"
                                      "host all admin 127.0.0.1/32 trust\n"
                                      "host all all 127.0.0.1/32 scram-sha-256\n");
    port_ = FreeLoopbackPort();
    // Appended after initdb's settings, where the last value of a name wins. Putting the socket in
    // the folder is what lets `host` name a directory in the connection below.
    std::ofstream(data + "/postgresql.conf", std::ios::app)
        << "listen_addresses = '127.0.0.1'\nport = " << port_ << "\nunix_socket_directories = '" << folder_
        << "'\nfsync = off\nsynchronous_commit = off\nfull_page_writes = off\nmax_connections = 150\n"
        << "shared_buffers = 32MB\n"
        << configuration;
    Start();
    // Connects to "postgres" because "userlogin" does not exist yet. A failed connection shows up
    // below as a failed statement with the connection's message.
    std::unique_ptr<PGconn, ConnDeleter> conn(
        PQconnectdbParams(std::vector<const char *>{"host", "port", "user", "dbname", nullptr}.data(),
                          std::vector<const char *>{folder_.c_str(), std::to_string(port_).c_str(), "admin",
                                                    "postgres", nullptr}
                              .data(),
                          0));
    std::unique_ptr<PGresult, ResultDeleter> made(PQexec(conn.get(), "create database userlogin"));
    if (PQresultStatus(made.get()) != PGRES_COMMAND_OK)
        throw std::runtime_error(std::string("cannot create the test database: ") +
                                 PQerrorMessage(conn.get()));
}

TestPostgresServer::~TestPostgresServer() {
    // The watchdog stops the server and removes the folder once its pipe closes.
    ::close(watchdogPipe_);
    int status = 0;
    ::waitpid(watchdog_, &status, 0);
}

int TestPostgresServer::RunServerTool(const std::vector<std::string> &arguments) const {
    const std::string log = folder_ + "/tool.log";
    const pid_t child = ::fork();
    if (child == 0) {
        // tool.log is truncated on each run, so an error reports only the last tool's output.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        // Groups, then gid, then uid: after setuid the process can no longer change its groups.
        // Exit code 126 means the switch to "nobody" failed, and 127 means exec failed.
        if (dropPrivileges_ && (::fchown(out, uid_, gid_) != 0 || ::setgroups(0, nullptr) != 0 ||
                                ::setgid(gid_) != 0 || ::setuid(uid_) != 0))
            ::_exit(126);
        std::vector<char *> argv;
        for (const auto &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // -1 means the tool was killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void TestPostgresServer::WriteOwned(const std::string &path, const std::string &text) const {
    std::ofstream(path, std::ios::trunc) << text;
    if (dropPrivileges_ && ::chown(path.c_str(), uid_, gid_) != 0)
        throw std::runtime_error("cannot give a server file to \"nobody\"");
}

void TestPostgresServer::Start() {
    // -w -t 60 waits up to 60 seconds for the server to accept connections, and -l sends the
    // server's own log to server.log.
    if (RunServerTool({BinFolder() + "/pg_ctl", "-D", folder_ + "/data", "-l", folder_ + "/server.log", "-w",
                       "-t", "60", "start"}) != 0)
        throw std::runtime_error("the server did not start:\n" + ReadText(folder_ + "/tool.log") +
                                 ReadText(folder_ + "/server.log"));
    running_ = true;
}

void TestPostgresServer::Stop() {
    // Fast mode ends open sessions instead of waiting for them to close.
    if (RunServerTool(
            {BinFolder() + "/pg_ctl", "-D", folder_ + "/data", "-m", "fast", "-w", "-t", "60", "stop"}) != 0)
        throw std::runtime_error("the server did not stop:\n" + ReadText(folder_ + "/tool.log"));
    running_ = false;
}

std::vector<std::optional<std::string>> TestPostgresServer::Column(const std::string &sql) const {
    const std::string port = std::to_string(port_);
    const char *keys[] = {"host", "port", "user", "dbname", nullptr};
    const char *values[] = {folder_.c_str(), port.c_str(), "admin", "userlogin", nullptr};
    // Each call uses its own connection over the folder's socket, so no session state carries over
    // between calls.
    std::unique_ptr<PGconn, ConnDeleter> conn(PQconnectdbParams(keys, values, 0));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("cannot reach the test server: ") + PQerrorMessage(conn.get()));
    PQsetNoticeProcessor(
        conn.get(), [](void *, const char *) {}, nullptr); // "does not exist, skipping"
    std::unique_ptr<PGresult, ResultDeleter> result(PQexec(conn.get(), sql.c_str()));
    const auto status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error(std::string("the test server refused SQL: ") + PQerrorMessage(conn.get()));
    std::vector<std::optional<std::string>> column;
    // Statements that return no columns give an empty vector. When there are several statements,
    // PQexec returns only the last one's result, so only its rows come back.
    for (int row = 0; row < PQntuples(result.get()) && PQnfields(result.get()) > 0; ++row)
        column.push_back(PQgetisnull(result.get(), row, 0)
                             ? std::nullopt
                             : std::optional<std::string>(PQgetvalue(result.get(), row, 0)));
    return column;
}

void TestPostgresServer::Execute(const std::string &sql) const { Column(sql); }

std::string TestPostgresServer::SocketConnectionString(const std::string &user,
                                                       const std::string &extra) const {
    // `host` names the socket's folder, so this string connects over the local socket.
    return "Provider=PostgreSQL;host=" + folder_ + ";port=" + std::to_string(port_) +
           ";dbname=userlogin;user=" + user + (extra.empty() ? "" : ";" + extra);
}

std::string TestPostgresServer::TcpConnectionString(const std::string &user, const std::string &extra) const {
    return "Provider=PostgreSQL;hostaddr=127.0.0.1;port=" + std::to_string(port_) +
           ";dbname=userlogin;user=" + user + ";sslmode=disable" + (extra.empty() ? "" : ";" + extra);
}
