// Opening "test.mdb" beside the running executable with the database password setting.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "data/ado/connection_string.h"
#include "probe_run.h"
#include "test_database.h"
#include "user_store/user_database.h"

namespace {

namespace fs = std::filesystem;

TEST(UserDatabaseConnectionStringTest, isTheFivePiecesJoinedWhenNothingNeedsQuoting) {
    // Exact text expected: five key=value pieces joined by semicolons, with the folder given and
    // "/test.mdb" appended to form the Data Source.
    EXPECT_EQ(user_store::UserDatabaseConnectionString("dbpass", "/opt/login"),
              "Provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Database Password=dbpass;Data Source=/opt/login/"
              "test.mdb;user id=admin;Persist Security Info=False");
    // An empty password still yields its key with nothing after the equals sign; the piece is not
    // dropped.
    EXPECT_EQ(user_store::UserDatabaseConnectionString("", "/opt/login"),
              "Provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Database Password=;Data Source=/opt/login/"
              "test.mdb;user id=admin;Persist Security Info=False");
    // Tools, tests and benchmarks name their own file through the same pieces.
    EXPECT_EQ(user_store::UserDatabaseFileConnectionString("dbpass", "/srv/users;1.db"),
              "Provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Database Password=dbpass;Data Source=\"/srv/"
              "users;1.db\";user id=admin;Persist Security Info=False");
}

TEST(UserDatabaseConnectionStringTest, passwordsAndFoldersWithGrammarCharactersReadBackExactly) {
    // Each case puts semicolons, equals signs, quotes, padding spaces or non-ASCII text into the
    // password or the folder; the first password tries to smuggle in a second Data Source.
    const std::pair<std::string, std::string> cases[] = {
        {"a;Data Source=/elsewhere/test.mdb", "/opt/login"},
        {"it's \"quoted\"", "/opt/lo;gin"},
        {" padded ", "/opt/it's"},
        {"密码12", "/home/用户/bin"},
    };
    for (const auto &[password, folder] : cases) {
        // A round trip through the parser: whatever quoting the builder applies, Find must return
        // the original password and path unchanged.
        const auto entries =
            connection_string::Parse(user_store::UserDatabaseConnectionString(password, folder));
        EXPECT_EQ(connection_string::Find(entries, "Jet OLEDB:Database Password"), password);
        EXPECT_EQ(connection_string::Find(entries, "Data Source"), folder + "/test.mdb");
        EXPECT_EQ(connection_string::Find(entries, "Provider"), "Microsoft.Jet.OLEDB.4.0");
    }
}

// A copy of the probe in a folder of its own, run from `workingFolder`, with the password variable set to
// `password` or absent.
ProbeRun RunProbe(const fs::path &program, const fs::path &workingFolder,
                  const std::optional<std::string> &password, const std::vector<std::string> &pairs = {}) {
    // The local RunProbe shadows the shared helper; the qualified call reaches that helper,
    // passing the pairs as arguments and the password variable as the only environment change.
    return ::RunProbe(program, pairs,
                      {.workingFolder = workingFolder, .environment = {{"USERLOGIN_DB_PASSWORD", password}}});
}

// Each test installs copies of the probe under root_, so a run's working folder can differ from
// the program's own folder.
class InstalledProgramTest : public testing::Test {
protected:
    // A folder holding a copy of the program, as a deployment would.
    fs::path Install(const std::string &folderName, const std::string &key = {}) {
        const auto folder = root_.Path() / folderName;
        fs::create_directories(folder);
        // The probe is copied, so the installed folder, not the build folder, is the one it sits
        // in.
        fs::copy_file(USER_STORE_PROBE, folder / "userlogin");
        // A database is written when a key is given or when withDatabase_ is still true; a test
        // wanting an empty folder clears withDatabase_ and passes no key before installing.
        if (!key.empty() || withDatabase_)
            WriteUserDatabase(folder / "test.mdb", {{"admin", "secret"}, {"张三", "密码"}}, key);
        return folder;
    }

    TemporaryFolder root_;
    bool withDatabase_ = true;
};

// The probe's listing of the two users Install writes, in this order, printed before any check
// answers.
const std::string kNames = "name: admin\nname: 张三\n";

TEST_F(InstalledProgramTest, opensTheDatabaseBesideItselfFromAnyWorkingFolder) {
    const auto folder = Install("app");
    // The working folder is root_, which holds no database, so only a lookup beside the program
    // can succeed; the pairs are checked in turn, admin/secret matching and admin/x not.
    const auto run =
        RunProbe(folder / "userlogin", root_.Path(), std::nullopt, {"admin", "secret", "admin", "x"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, kNames + "matched\nnot matched\n");
}

TEST_F(InstalledProgramTest, neverUsesATestMdbOutsideItsOwnFolder) {
    // Cleared before installing, so the program's folder gets no database.
    withDatabase_ = false;
    const auto folder = Install("app");
    const auto elsewhere = root_.Path() / "elsewhere";
    fs::create_directories(elsewhere);
    WriteUserDatabase(elsewhere / "test.mdb", {{"admin", "secret"}});
    const auto before = ReadFile(elsewhere / "test.mdb");

    // The working folder holds a database, but the program must not use it.
    const auto run = RunProbe(folder / "userlogin", elsewhere, std::nullopt);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // The run fails with the file-system error, creates no test.mdb beside the program, and leaves
    // the other file byte for byte as it was.
    EXPECT_NE(run.output.find("No such file or directory"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(folder / "test.mdb"));
    EXPECT_EQ(ReadFile(elsewhere / "test.mdb"), before);
}

TEST_F(InstalledProgramTest, keepsWorkingWhenMovedWithItsDatabase) {
    const auto folder = Install("before");
    ASSERT_EQ(RunProbe(folder / "userlogin", root_.Path(), std::nullopt).output, kNames);
    // The new folder name holds a semicolon, a space and an apostrophe, so the moved path also
    // passes through the connection string's quoting.
    const auto moved = root_.Path() / "after; it's moved";
    fs::rename(folder, moved);
    const auto run = RunProbe(moved / "userlogin", root_.Path(), std::nullopt, {"张三", "密码"});
    EXPECT_EQ(run.output, kNames + "matched\n");
}

TEST_F(InstalledProgramTest, aLinkToTheProgramUsesTheFolderOfTheRealFile) {
    const auto folder = Install("real");
    const auto links = root_.Path() / "links";
    fs::create_directories(links);
    // Run from the link's folder, which has no database; the listing shows the link is followed to
    // the real file's folder.
    fs::create_symlink(folder / "userlogin", links / "userlogin");
    EXPECT_EQ(RunProbe(links / "userlogin", links, std::nullopt).output, kNames);
}

TEST_F(InstalledProgramTest, readsThePasswordFromTheVariableOrElseTheFileBesideIt) {
    const auto folder = Install("app", kRawTestKey);
    const auto program = folder / "userlogin";

    // The database is encrypted with kRawTestKey; with neither the variable nor the password file,
    // starting fails.
    const auto absent = RunProbe(program, root_.Path(), std::nullopt);
    EXPECT_EQ(absent.exitCode, 1) << absent.output;
    EXPECT_NE(absent.output.find("no database password is set"), std::string::npos) << absent.output;

    // The file's trailing carriage return and line feed must not become part of the key, or the
    // listing below would fail.
    WriteFile(folder / "database-password", kRawTestKey + "\r\n");
    EXPECT_EQ(RunProbe(program, root_.Path(), std::nullopt).output, kNames);

    // The variable wins over the file, even when it is empty.
    EXPECT_EQ(RunProbe(program, root_.Path(), kRawTestKey).output, kNames);
    WriteFile(folder / "database-password", "wrong");
    // The file now holds a wrong value, yet the variable's correct key is used.
    EXPECT_EQ(RunProbe(program, root_.Path(), kRawTestKey).output, kNames);
    // An empty variable still overrides the file and counts as no password at all.
    const auto empty = RunProbe(program, root_.Path(), "");
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_NE(empty.output.find("no database password is set"), std::string::npos) << empty.output;

    // With the variable absent, the wrong text in the file is used and the engine refuses it.
    const auto wrong = RunProbe(program, root_.Path(), std::nullopt);
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.output.find("password is not valid"), std::string::npos) << wrong.output;
    EXPECT_EQ(wrong.output.find("2DD29CA8"), std::string::npos) << wrong.output;
}

TEST_F(InstalledProgramTest, aPasswordFileThatCannotBeReadFailsInsteadOfReadingAsEmpty) {
    const auto folder = Install("app");
    const auto setting = folder / "database-password";
    // A pipe nobody writes would block the start; a folder holds no text.
    for (const auto &make : std::vector<std::function<void()>>{[&] { mkfifo(setting.c_str(), 0600); },
                                                               [&] { fs::create_directory(setting); }}) {
        // Each maker leaves something other than a regular file at the setting's path.
        make();
        const auto run = RunProbe(folder / "userlogin", root_.Path(), std::nullopt);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find("Cannot open the database password file"), std::string::npos) << run.output;
        // The error names both the file and the reason, rather than going on as if no password
        // were set.
        EXPECT_NE(run.output.find("not a regular file"), std::string::npos) << run.output;
        // Removing it frees the path, so the next maker starts from nothing.
        fs::remove(setting);
    }
}

} // namespace
