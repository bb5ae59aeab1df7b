// userlogin.connection beside the program: the server it names, the password it leaves to the setting,
// and files an attacker or a mistake could put there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "data/ado/connection_string.h"
#include "postgres_fixture.h"
#include "probe_run.h"
#include "test_database.h"

namespace {

namespace fs = std::filesystem;

// Tests how the probe reads a userlogin.connection file placed beside its own copy. The file's
// first line takes the place of test.mdb. A password the file leaves out comes from
// USERLOGIN_DB_PASSWORD, a database-password file or libpq's ~/.pgpass. A file that cannot serve
// ends the run with exit code 1 and a message that names the file but none of its content. Each
// test refills userinfo from kUsers and runs the probe with only the variables it passes plus
// HOME.
const std::vector<UserRow> kUsers = {{"admin", "secret"}, {"张三", "密码"}};
const std::string kListed = "name: admin\nname: 张三\n";

class ConnectionFileTest : public testing::Test {
protected:
    // Copying the probe into folder_ makes folder_ the place where it looks for
    // userlogin.connection, test.mdb and database-password, so each test controls all three.
    void SetUp() override {
        ReplaceUsers(kUsers);
        folder_ = root_.Path() / "app";
        fs::create_directories(folder_);
        fs::copy_file(USER_STORE_PROBE, folder_ / "userlogin");
        home_ = root_.Path() / "home";
        fs::create_directories(home_);
    }
    fs::path File() const { return folder_ / "userlogin.connection"; }
    // The default pairs are admin/secret, which matches, and admin/x, which does not; that is why
    // the expected output ends in "matched\nnot matched\n" after kListed. emplace keeps a HOME the
    // caller passed, and only otherwise adds home_.
    ProbeRun Run(std::map<std::string, std::string> environment = {},
                 const std::vector<std::string> &pairs = {"admin", "secret", "admin", "x"}) {
        // Only these variables; HOME always, since libpq looks for ~/.pgpass there.
        environment.emplace("HOME", home_.string());
        ProbeOptions options{.emptyEnvironment = true};
        options.environment.insert(environment.begin(), environment.end());
        return RunProbe(folder_ / "userlogin", pairs, options);
    }
    // The reader's settings without the password.
    std::string WithoutPassword() const { return Server().SocketConnectionString(kReader); }

    TemporaryFolder root_;
    fs::path folder_, home_;
};

// The CRLF ending and the Jet provider with garbage after it are both ignored, so only the first
// line counts and its \r is not part of the string. With the file removed, the probe falls back to
// test.mdb, whose single row local/file is listed and matched.
TEST_F(ConnectionFileTest, itsFirstLineNamesTheServerInPlaceOfTestMdb) {
    WriteUserDatabase(folder_ / "test.mdb", {{"local", "file"}});
    WriteFile(File(), ReaderConnectionString() + "\r\nProvider=Microsoft.Jet.OLEDB.4.0;garbage\n");
    const auto run = Run();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, kListed + "matched\nnot matched\n");

    fs::remove(File());
    EXPECT_EQ(Run({}, {"local", "file"}).output, "name: local\nmatched\n");
}

// The sources are tried one at a time. First none is given (libpq's own complaint), then the
// variable, then a database-password file beside the program. That file is removed again, so only
// ~/.pgpass can serve in the last run.
TEST_F(ConnectionFileTest, withoutAPasswordItTakesTheSettingOrElseLibpqsPasswordFile) {
    WriteFile(File(), WithoutPassword() + "\n");
    const auto none = Run();
    EXPECT_EQ(none.exitCode, 1) << none.output;
    EXPECT_NE(none.output.find("no password supplied"), std::string::npos) << none.output;

    EXPECT_EQ(Run({{"USERLOGIN_DB_PASSWORD", kReaderPassword}}).output, kListed + "matched\nnot matched\n");
    WriteFile(folder_ / "database-password", kReaderPassword + "\n");
    EXPECT_EQ(Run().output, kListed + "matched\nnot matched\n");
    fs::remove(folder_ / "database-password");

    // ~/.pgpass: host:port:database:user:password, ':' and '\' escaped.
    std::string escaped;
    // The reader's password holds a backslash, which must be written twice here or libpq would
    // read it as an escape.
    for (char c : kReaderPassword) {
        if (c == ':' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    const auto pgpass = home_ / ".pgpass";
    // The host and port are the server's socket folder and port, and the database is userlogin:
    // the fields libpq matches against the connection it makes.
    WriteFile(pgpass, Server().Folder() + ":" + std::to_string(Server().Port()) + ":userlogin:" + kReader +
                          ":" + escaped + "\n");
    // libpq ignores a password file that group or others may read, so it is made owner-only.
    fs::permissions(pgpass, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Run().output, kListed + "matched\nnot matched\n");
}

// The password in the file wins over the correct one in the environment, so authentication fails.
// QuoteValue keeps its ';' and quotes inside the value, and the message must not contain even its
// first letters.
TEST_F(ConnectionFileTest, aWrongPasswordIsNamedButNeverShown) {
    const std::string wrong = "wr0ng;'\"pass";
    WriteFile(File(), WithoutPassword() + ";password=" + connection_string::QuoteValue(wrong));
    const auto run = Run({{"USERLOGIN_DB_PASSWORD", kReaderPassword}});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("password authentication failed"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("wr0ng"), std::string::npos) << run.output;
}

// One kind of unusable connection file: a label, a function that creates it at the given path, and
// a fragment the probe's output must contain.
struct BadFile {
    const char *what;
    std::function<void(const fs::path &file)> make;
    const char *message;
};

// Each case hides s3cr3t where a careless message could echo it: in a link target, a value or the
// file's text. 1 << 30 stretches the huge file to 1 GiB of zeros after a valid start. The NUL case
// passes its length, 18, so the NUL and the x after it stay in the string.
TEST_F(ConnectionFileTest, aFileThatCannotServeFailsNamingItAndNeverItsContent) {
    const std::string start = WithoutPassword();
    // clang-format off
    const BadFile cases[] = {
        {"a link to a device", [](const fs::path &f) { fs::create_symlink("/dev/zero", f); }, "not a regular file"},
        {"a pipe", [](const fs::path &f) { ::mkfifo(f.c_str(), 0600); }, "not a regular file"},
        {"a folder", [](const fs::path &f) { fs::create_directory(f); }, "not a regular file"},
        {"a link to nothing", [](const fs::path &f) { fs::create_symlink("/nonexistent/userlogin.connection", f); },
         "No such file or directory"},
        {"a huge file", [&](const fs::path &f) { WriteFile(f, start + ";password=s3cr3t\n"); fs::resize_file(f, 1 << 30); },
         "is too large"},
        {"another provider", [](const fs::path &f) { WriteFile(f, "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/s3cr3t/test.mdb"); },
         "must name Provider=PostgreSQL"},
        {"no provider", [](const fs::path &f) { WriteFile(f, "host=/s3cr3t"); }, "must name Provider=PostgreSQL"},
        {"an empty file", [](const fs::path &f) { WriteFile(f, ""); }, "must name Provider=PostgreSQL"},
        {"an unclosed quote", [&](const fs::path &f) { WriteFile(f, start + ";password=\"s3cr3t;x\n"); },
         "is no valid connection string"},
        {"a NUL", [&](const fs::path &f) { WriteFile(f, start + std::string(";password=s3cr3t\0x", 18)); }, "NUL"},
    };
    // clang-format on
    for (const auto &c : cases) {
        c.make(File());
        // The right password comes from the environment, so any failure comes from the file alone.
        const auto run = Run({{"USERLOGIN_DB_PASSWORD", kReaderPassword}});
        EXPECT_EQ(run.exitCode, 1) << c.what << ": " << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << ": " << run.output;
        EXPECT_NE(run.output.find("userlogin.connection"), std::string::npos) << c.what << ": " << run.output;
        EXPECT_EQ(run.output.find("s3cr3t"), std::string::npos) << c.what << ": " << run.output;
        EXPECT_EQ(run.output.find(kReaderPassword), std::string::npos) << c.what << ": " << run.output;
        // fs::remove deletes a link rather than its target, and the empty folder too, so the next
        // case can create its own kind at the same path.
        fs::remove(File());
    }
}

} // namespace
