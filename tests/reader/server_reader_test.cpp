// A server's reader: while it connects it reads what libpq needs for the connection named, and once
// connected nothing at all, whoever started it (root included).
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "data/ado/connection_string.h"
#include "data/reader/reader_backend.h"
#include "postgres_server.h"
#include "test_database.h"
#include "user_store_session.h"

namespace {

using user_store::CheckOutcome;

const std::string kRole = "reader";
const std::string kRolePassword = "server-reader-pw";

void Run(const std::string &command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// Given to "nobody" when the tests run as root: the server runs as that user, and a root reader reaches
// what is in such a folder with CAP_DAC_READ_SEARCH only.
void GiveToServerUser(const std::string &path) {
    if (::geteuid() != 0)
        return;
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody || ::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
        throw std::runtime_error("cannot give " + path + " to nobody");
}

// A self-signed certificate for the server, and the same pair as the client's certificate, key and root
// certificate in a folder of the server's user (0700).
struct TlsFiles {
    TemporaryFolder server, client;
    TlsFiles() {
        Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
            "/CN=localhost -keyout " +
            server / "server.key" + " -out " + server / "server.crt" + " 2>/dev/null");
        std::filesystem::copy_file(server / "server.crt", client / "root.crt");
        std::filesystem::copy_file(server / "server.crt", client / "client.crt");
        std::filesystem::copy_file(server / "server.key", client / "client.key");
        ::chmod((client / "client.key").c_str(), 0600);
        ::chmod(client.Path().c_str(), 0700);
        ::chmod(server.Path().c_str(), 0700);
        for (const char *name : {"", "server.key", "server.crt"})
            GiveToServerUser(server / name);
        GiveToServerUser(client.Path().string());
    }
    std::string Configuration() const {
        return "ssl = on\nssl_cert_file = '" + server / "server.crt" + "'\nssl_key_file = '" +
               server / "server.key" + "'\n";
    }
};

std::string ProcFile(int pid, const char *name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ServerReaderTest : public testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() {
        tls_ = new TlsFiles;
        server_ = new TestPostgresServer(tls_->Configuration());
        server_->Execute("create role " + kRole + " login password '" + kRolePassword +
                         "'; create table userinfo(name text, password text); grant select on userinfo to " +
                         kRole + "; insert into userinfo values ('alice', 'wonderland')");
    }
    static void TearDownTestSuite() {
        delete server_;
        delete tls_;
    }
    // Over the server's socket, in its 0700 folder, or over TCP with every TLS file named.
    std::string ConnectionString() const {
        const std::string password = "password=" + kRolePassword + ";connect_timeout=5";
        if (!GetParam())
            return server_->SocketConnectionString(kRole, password);
        return server_->TcpConnectionString(
            kRole, password + ";sslmode=verify-ca;sslrootcert=" + tls_->client / "root.crt" +
                       ";sslcert=" + tls_->client / "client.crt" + ";sslkey=" + tls_->client / "client.key");
    }
    void Open() {
        session_.connection.SetReaderExecutable(READER_WITH_PROBES);
        session_.Open(ConnectionString());
    }
    data::reader::ReaderBackend &Reader() {
        return dynamic_cast<data::reader::ReaderBackend &>(*session_.connection.Backend());
    }

    static TlsFiles *tls_;
    static TestPostgresServer *server_;
    TemporaryFolder folder_;
    UserStoreSession session_;
};

TlsFiles *ServerReaderTest::tls_ = nullptr;
TestPostgresServer *ServerReaderTest::server_ = nullptr;

TEST_P(ServerReaderTest, connectsAndThenReadsNoFileAtAll) {
    Open();
    EXPECT_EQ(session_.Check("alice", "wonderland"), CheckOutcome::Matched);
    const auto restrictions = Reader().Probe("restrictions");
    if (restrictions.find("landlock") == std::string::npos)
        GTEST_SKIP() << "no Landlock: " << restrictions;
    EXPECT_NE(restrictions.find("reads-sealed"), std::string::npos) << restrictions;
    if (GetParam()) {
        const auto used =
            server_->Column("select count(*) from pg_stat_ssl join pg_stat_activity using (pid) "
                            "where ssl and usename = '" +
                            kRole + "'");
        EXPECT_EQ(used.at(0), "1") << "the connection did not use TLS";
    }
    const std::string own = folder_ / "own-file";
    WriteFile(own, "the caller's own");
    ::chmod(own.c_str(), 0600);
    for (const std::string &path : {std::string("/etc/shadow"), own, std::string("/etc/passwd"),
                                    tls_->client / "client.key", server_->Folder() + "/data/PG_VERSION"}) {
        const auto probe = "open " + path;
        EXPECT_EQ(Reader().Probe(probe), probe + ": Permission denied");
    }
    // Still served over the connection it holds.
    EXPECT_EQ(session_.Check("alice", "nope"), CheckOutcome::NotMatched);
}

// Over TCP none at all; over a socket, with reading forbidden, searching folders (bit 2,
// CAP_DAC_READ_SEARCH), which a cancel request needs to reach the socket in the server's 0700 folder.
TEST_P(ServerReaderTest, startedByRootKeepsNoCapabilityOnceConnectedButTheSearchOfASocketFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "not started by root";
    Open();
    EXPECT_EQ(session_.Check("alice", "wonderland"), CheckOutcome::Matched);
    const bool sealed = Reader().Probe("restrictions").find("reads-sealed") != std::string::npos;
    const std::string kept = !GetParam() && sealed ? "0000000000000004" : "0000000000000000";
    const auto status = ProcFile(Reader().ReaderPid(), "status");
    for (const std::string &line : std::vector<std::string>{
             "CapInh:\t0000000000000000\n", "CapPrm:\t" + kept + "\n", "CapEff:\t" + kept + "\n",
             "CapAmb:\t0000000000000000\n", std::string("NoNewPrivs:\t1\n")})
        EXPECT_NE(status.find(line), std::string::npos) << line << status;
}

// The reader cannot connect again: a new one does, for the same statement, unseen.
TEST_P(ServerReaderTest, aConnectionLostBetweenStatementsIsMadeAgainByANewReader) {
    Open();
    EXPECT_EQ(session_.Check("alice", "wonderland"), CheckOutcome::Matched);
    const int first = Reader().ReaderPid();
    server_->Execute("select pg_terminate_backend(pid) from pg_stat_activity where usename = '" + kRole +
                     "'");
    EXPECT_EQ(session_.Check("alice", "wonderland"), CheckOutcome::Matched);
    EXPECT_NE(Reader().ReaderPid(), first);
}

INSTANTIATE_TEST_SUITE_P(Connections, ServerReaderTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "tcpWithTlsFiles" : "socketIn0700Folder";
                         });

} // namespace
