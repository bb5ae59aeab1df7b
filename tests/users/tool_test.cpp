// userlogin-users run as an operator runs it, without a terminal: every verb, its failures, and what a
// failure leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "data/sqlite/sqlite_handle.h"
#include "test_database.h"
#include "tool_runner.h"
#include "user_store/password_hash.h"
#include "user_store/user_database.h"
#include "user_store/user_store.h"
#include "user_store_session.h"

namespace {

// An unencrypted SQLite file begins with the 16 bytes "SQLite format 3" and a NUL, so comparing
// these bytes tells a plain file from an encrypted one.
std::string Header(const std::string &path) { return ReadFile(path).substr(0, 16); }

// Each test gets its own folder for the files it makes, and key as the database password handed to
// the tool through its environment.
class Tool : public ::testing::Test {
protected:
    std::string Db(const std::string &name = "users.mdb") { return folder / name; }
    // Fills input and databasePassword in order; fileSizeLimit, environment and pausable keep
    // their defaults.
    RunOptions Key(std::string input = {}) { return {std::move(input), key}; }
    // users.db made anew with `schema` and one user, alice with password a1.
    std::string FileWithAlice(const char *schema) {
        const std::string db = Db("users.db");
        // Removing it first makes the file new on each call, as the layout loops call this once
        // per schema with the same name.
        std::filesystem::remove(db);
        auto made = sqlite::Database::OpenReadWrite(db);
        // Joining the insert to the schema lets one Execute make the table and add alice.
        made.Execute(std::string(schema) + "; insert into userinfo values('alice', 'a1')");
        return db;
    }

    TemporaryFolder folder;
    // Raw keys skip the key derivation, which keeps sanitizer runs quick.
    std::string key = kRawTestKey;
};

// The steps run in order on one file, and each relies on the users the earlier ones left: ALICE
// clashes with alice, bob finds Bob.
TEST_F(Tool, EveryVerbOnAnEncryptedHashedFile) {
    const std::string db = Db();
    ASSERT_EQ(RunTool({"create", db}, Key()).exit, 0);
    EXPECT_NE(Header(db), std::string("SQLite format 3\0", 16)); // a password is set: encrypted

    struct Step {
        std::vector<std::string> args;
        std::string input;
        int exit;
        std::string errContains;
    };
    // "zz\nignored\n" succeeds, so a line after the password does not fail an add; an empty input
    // fails with No password.
    const std::vector<Step> steps = {
        {{"add", db, "alice"}, "wonderland\n", 0, ""},
        {{"add", db, "Bob"}, "secret\r\n", 0, ""},
        {{"add", db, "ALICE"}, "other\n", 1, "already there"}, // names compare without regard to case
        {{"add", db, "carol"}, "", 1, "No password"},          // nothing on standard input
        {{"add", db, "carol"}, " padded\n", 1, "space"},       // the window would trim it away
        {{"add", db, " carol"}, "pw\n", 1, "space"},
        {{"passwd", db, "nobody"}, "pw\n", 1, "no user named"},
        {{"remove", db, "nobody"}, "", 1, "no user named"},
        {{"add", db, "zed"}, "zz\nignored\n", 0, ""},
        {{"remove", db, "zed"}, "", 0, ""},
        {{"passwd", db, "bob"}, "hunter2\n", 0, ""},
    };
    // An empty errContains always passes, as find of an empty string returns 0; every step must
    // also keep each password and the $y$ hash marker out of standard error.
    for (const Step &step : steps) {
        const Result result = RunTool(step.args, Key(step.input));
        EXPECT_EQ(result.exit, step.exit) << step.args[0] << " " << step.args.back() << ": " << result.err;
        EXPECT_NE(result.err.find(step.errContains), std::string::npos) << result.err;
        for (const char *secret : {"wonderland", "secret", "hunter2", "other", "$y$"})
            EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
    }
    const Result list = RunTool({"list", db}, Key());
    EXPECT_EQ(list.exit, 0) << list.err;
    // Names list in the case they were added with, Bob not bob, and removing zed leaves two.
    EXPECT_EQ(Lines(list.out), (std::vector<std::string>{"alice", "Bob"}));

    using user_store::CheckOutcome;
    EXPECT_EQ(WindowAnswer(db, key, "alice", "wonderland"), CheckOutcome::Matched);
    EXPECT_EQ(WindowAnswer(db, key, "Bob", "hunter2"), CheckOutcome::Matched);
    // passwd replaced Bob's password, so the one from the add no longer matches.
    EXPECT_EQ(WindowAnswer(db, key, "Bob", "secret"), CheckOutcome::NotMatched);
}

// Usage errors (verb, operands, options, format) expect exit 2; failures on files or passwords
// expect 1.
TEST_F(Tool, FailuresAndUsage) {
    const std::string db = Db();
    ASSERT_EQ(RunTool({"create", db}, Key()).exit, 0);
    const std::string plain = Db("plain.mdb");
    ASSERT_EQ(RunTool({"create", plain}).exit, 0);
    struct Case {
        const char *label;
        std::vector<std::string> args;
        RunOptions options;
        int exit;
        std::string errContains;
    };
    // {"", std::string("wrong")} sets input and databasePassword in order; {"", std::nullopt}
    // unsets the variable so only the named file could give a password.
    const std::vector<Case> cases = {
        {"no verb", {}, {}, 2, "no verb"},
        {"unknown verb", {"frobnicate", db}, {}, 2, "unknown verb"},
        {"missing operand", {"add", db}, {}, 2, "2 arguments"},
        {"unknown option", {"list", db, "--colour"}, {}, 2, "unknown option"},
        {"option of another verb", {"list", db, "--plain-passwords"}, {}, 2, "takes no"},
        {"bad format", {"create", "--format", "sqlcipher9", Db("x.mdb")}, {}, 2, "--format"},
        {"create over a file", {"create", db}, Key(), 1, "exists"},
        {"missing file", {"list", Db("missing.mdb")}, Key(), 1, "No such file"},
        {"missing file to change", {"add", Db("missing.mdb"), "u"}, Key("pw\n"), 1, "No such file"},
        {"wrong database password", {"list", db}, {"", std::string("wrong")}, 1, "password is not valid"},
        {"wrong database password on a change",
         {"add", db, "u"},
         {"pw\n", std::string("wrong")},
         1,
         "password is not valid"},
        {"encrypted without a password", {"create", "--format", "sqlcipher4", Db("y.mdb")}, {}, 1, "needs"},
        {"rekey with no terminal nor file", {"rekey", db}, Key(), 2, "--new-password-file"},
        {"missing password file",
         {"list", db, "--database-password-file", Db("nope")},
         {"", std::nullopt},
         1,
         "No such file"},
    };
    // Besides the exit and the message, the raw test key must never reach standard error.
    for (const Case &c : cases) {
        const Result result = RunTool(c.args, c.options);
        EXPECT_EQ(result.exit, c.exit) << c.label << ": " << result.err;
        EXPECT_NE(result.err.find(c.errContains), std::string::npos) << c.label << ": " << result.err;
        EXPECT_EQ(result.err.find(kRawTestKey), std::string::npos) << c.label;
    }
    // A create refused for its format or for lack of a password leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(Db("x.mdb")));
    EXPECT_FALSE(std::filesystem::exists(Db("y.mdb")));

    // --help succeeds and prints its usage on standard output.
    const Result help = RunTool({"--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("Usage: userlogin-users"), std::string::npos);
}

TEST_F(Tool, FormatsAndTheDatabasePasswordSetting) {
    struct Case {
        const char *label;
        std::vector<std::string> options;
        RunOptions run;
        bool encrypted;
        std::string password; // to read it with
    };
    // The file ends in a newline, yet the case reads the database with from-file alone, so the
    // newline is not part of the password.
    const std::string passwordFile = Db("db-password");
    WriteFile(passwordFile, "from-file\n");
    // Default options set the variable to the empty string and give a plain file; a set variable
    // gives an encrypted one unless --format=sqlite says otherwise, and it takes precedence over
    // the password file.
    const std::vector<Case> cases = {
        {"empty setting: plain", {}, {}, false, ""},
        {"variable set: encrypted", {}, Key(), true, kRawTestKey},
        {"sqlcipher3", {"--format", "sqlcipher3"}, Key(), true, kRawTestKey},
        {"sqlite despite a password", {"--format=sqlite"}, Key(), false, ""},
        {"password file", {"--database-password-file", passwordFile}, {"", std::nullopt}, true, "from-file"},
        {"the variable wins over the file",
         {"--database-password-file", passwordFile},
         Key(),
         true,
         kRawTestKey},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Each case gets its own file, f0.mdb, f1.mdb and so on, since create refuses a file that
        // exists.
        const std::string db = Db("f" + std::to_string(n++) + ".mdb");
        std::vector<std::string> args{"create"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(db);
        const Result created = RunTool(args, c.run);
        ASSERT_EQ(created.exit, 0) << c.label << ": " << created.err;
        EXPECT_EQ(Header(db) != std::string("SQLite format 3\0", 16), c.encrypted) << c.label;
        // Every add also names the password file, so it succeeds only where the setting resolves
        // to the password the create used, or the file is plain and opens with any.
        RunOptions add = c.run;
        add.input = "pw\n";
        ASSERT_EQ(RunTool({"add", db, "u", "--database-password-file", passwordFile}, add).exit, 0)
            << c.label;
        EXPECT_EQ(WindowAnswer(db, c.password, "u", "pw"), user_store::CheckOutcome::Matched) << c.label;
    }
}

// With --plain-passwords the column holds each password as typed, and the window still matches it
// with no database password.
TEST_F(Tool, PlainPasswordsKeepTodaysForm) {
    const std::string db = Db();
    ASSERT_EQ(RunTool({"create", "--plain-passwords", db}).exit, 0);
    ASSERT_EQ(RunTool({"add", db, "alice"}, {"wonderland\n"}).exit, 0);
    auto file = sqlite::Database::OpenReadWrite(db);
    sqlite::Statement read(file, "select password from userinfo");
    ASSERT_TRUE(read.Step());
    EXPECT_EQ(read.ColumnText(0), "wonderland");
    EXPECT_EQ(WindowAnswer(db, "", "alice", "wonderland"), user_store::CheckOutcome::Matched);
}

// Without --plain-passwords, the bytes of the file hold no password, the stored value begins $y$
// and is recognised as a hash, and the table gets a unique name column that compares without case.
TEST_F(Tool, HashedFilesStoreNoPasswordAsText) {
    const std::string db = Db();
    ASSERT_EQ(RunTool({"create", db}).exit, 0);
    ASSERT_EQ(RunTool({"add", db, "alice"}, {"wonderland\n"}).exit, 0);
    EXPECT_EQ(ReadFile(db).find("wonderland"), std::string::npos);
    auto file = sqlite::Database::OpenReadWrite(db);
    sqlite::Statement read(file, "select password from userinfo");
    ASSERT_TRUE(read.Step());
    EXPECT_TRUE(read.ColumnText(0).starts_with("$y$"));
    EXPECT_TRUE(user_store::IsPasswordHash(read.ColumnText(0)));
    sqlite::Statement schema(file, "select sql from sqlite_master where name = 'userinfo'");
    ASSERT_TRUE(schema.Step());
    EXPECT_EQ(schema.ColumnText(0),
              "CREATE TABLE userinfo(name TEXT NOT NULL UNIQUE COLLATE NOCASE, password TEXT)");
}

// All imports add to one encrypted file, so the counts of names already there include rows from
// earlier imports; the final logins check every source at once.
TEST_F(Tool, ImportsEverySourceKind) {
    const std::string db = Db();
    ASSERT_EQ(RunTool({"create", db}, Key()).exit, 0);
    ASSERT_EQ(RunTool({"add", db, "alice"}, Key("wonderland\n")).exit, 0);

    const std::string csv = Db("users.csv");
    // Quotes, a doubled quote, a comma and a line end inside quotes, UTF-8, CR LF, a name already there.
    WriteFile(csv, "\xEF\xBB\xBF"
                   "name,password\r\n"
                   "\"Zo\xC3\xAB\",\"a\"\"b,c\"\r\n"
                   "\xE5\xBC\xA0\xE4\xB8\x89,\xE5\xAF\x86\xE7\xA0\x81\r\n"
                   "ALICE,dup\r\n"
                   "\"multi\",\"line\r\npw\"\r\n"
                   "plain,pw\n");
    // The counts go to standard error even when the import succeeds.
    Result result = RunTool({"import", db, csv}, Key());
    EXPECT_EQ(result.exit, 0) << result.err;
    // Five rows: ALICE matches alice, so 4 go in and 1 is already there.
    EXPECT_NE(result.err.find("imported 4, skipped 0 with a NULL name and 1 whose name was already there"),
              std::string::npos)
        << result.err;

    const std::string passwordFile = Db("access-password");
    WriteFile(passwordFile, "dbpass");
    // The source password file holds dbpass with no line end; without it the same import fails
    // with exit 1.
    const std::string access = std::string(ACCESS_TEST_DATA) + "/ascii.mdb";
    result = RunTool({"import", db, access, "--source-password-file", passwordFile}, Key());
    EXPECT_EQ(result.exit, 0) << result.err;
    // Its " dave " could never be typed: the window trims what is typed.
    EXPECT_NE(result.err.find(
                  "imported 2, skipped 0 with a NULL name and 1 whose name was already there; refused 1 "
                  "that the window could never match: row 4 (a name that begins or ends with a space"),
              std::string::npos)
        << result.err;
    result = RunTool({"import", db, access}, Key());
    EXPECT_EQ(result.exit, 1);
    EXPECT_NE(result.err.find("Not a valid password"), std::string::npos) << result.err;

    // A plain SQLite source with a NULL name; and one of our hashed files, whose hashes move as they are.
    const std::string sqliteSource = Db("source.sqlite");
    // The NULL name is skipped, erin with a NULL password is refused, and dora alone goes in.
    WriteUserDatabase(sqliteSource, {{std::nullopt, "x"}, {"dora", "explorer"}, {"erin", std::nullopt}});
    result = RunTool({"import", db, sqliteSource}, Key());
    EXPECT_EQ(result.exit, 0) << result.err;
    // erin, whose password is NULL, could never log in.
    EXPECT_NE(result.err.find(
                  "imported 1, skipped 1 with a NULL name and 0 whose name was already there; refused 1 "
                  "that the window could never match: row 3 (no password)"),
              std::string::npos)
        << result.err;
    const std::string hashedSource = Db("hashed.mdb");
    // Made without --plain-passwords, so frank's value is a hash, copied as it is and still
    // matched by f-pw.
    ASSERT_EQ(RunTool({"create", hashedSource}).exit, 0);
    ASSERT_EQ(RunTool({"add", hashedSource, "frank"}, {"f-pw\n"}).exit, 0);
    EXPECT_EQ(RunTool({"import", db, hashedSource}, Key()).exit, 0);

    struct Login {
        std::string name, password;
        user_store::CheckOutcome expected;
    };
    using user_store::CheckOutcome;
    // Bob and carol appear in no earlier step, so they are the 2 rows the Access source imported;
    // alice keeps wonderland because the CSV's ALICE row was skipped.
    for (const Login &l : std::vector<Login>{
             {"alice", "wonderland", CheckOutcome::Matched},
             {"alice", "dup", CheckOutcome::NotMatched},
             {"Zo\xC3\xAB", "a\"b,c", CheckOutcome::Matched},
             {"\xE5\xBC\xA0\xE4\xB8\x89", "\xE5\xAF\x86\xE7\xA0\x81", CheckOutcome::Matched},
             {"multi", "line\r\npw", CheckOutcome::Matched},
             {"plain", "pw", CheckOutcome::Matched},
             {"Bob", "hunter2", CheckOutcome::Matched},
             {"carol", "pa ss", CheckOutcome::Matched},
             {"dora", "explorer", CheckOutcome::Matched},
             {"erin", "", CheckOutcome::NotMatched},
             {"frank", "f-pw", CheckOutcome::Matched},
         })
        EXPECT_EQ(::WindowAnswer(db, key, l.name, l.password), l.expected) << l.name;
    // Even after every import the file holds no password as text.
    EXPECT_EQ(ReadFile(db).find("wonderland"), std::string::npos);

    // A plain-text file cannot take hashes.
    const std::string plain = Db("plain.mdb");
    ASSERT_EQ(RunTool({"create", "--plain-passwords", plain}).exit, 0);
    // Importing hashes into a file that keeps plain passwords fails with exit 1.
    EXPECT_EQ(RunTool({"import", plain, hashedSource}).exit, 1);
}

// Tables of users whose indexes decide a name already there as the window's `name = ?` does (a unique index
// of the column's collation), and tables whose indexes do not (one that is not unique, one of another
// collation).
const char *const kNameIndexLayouts[] = {
    "create table userinfo(name TEXT NOT NULL UNIQUE COLLATE NOCASE, password TEXT)",
    "create table userinfo(name TEXT COLLATE NOCASE, password TEXT); create index by_name on userinfo(name)",
    "create table userinfo(name TEXT COLLATE NOCASE, password TEXT); create unique index by_name on "
    "userinfo(name collate binary)"};

// A name already there is one the window's `name = ?` finds, whatever the table's indexes: a unique index
// of another collation, or none, decides nothing.
TEST_F(Tool, ImportCountsANameAlreadyThereAsTheWindowCompares) {
    // ALICE matches the existing alice and BOB matches bob from two rows earlier, so 1 is imported
    // and 2 are already there on every layout.
    const std::string csv = Db("users.csv");
    WriteFile(csv, "name,password\nALICE,a2\nbob,b1\nBOB,b2\n");
    // SCOPED_TRACE names the layout in any failure inside the loop.
    for (const char *schema : kNameIndexLayouts) {
        SCOPED_TRACE(schema);
        const std::string db = FileWithAlice(schema);
        const Result result = RunTool({"import", db, csv});
        EXPECT_EQ(result.exit, 0) << result.err;
        EXPECT_NE(
            result.err.find("imported 1, skipped 0 with a NULL name and 2 whose name was already there"),
            std::string::npos)
            << result.err;
        EXPECT_EQ(WindowAnswer(db, "", "alice", "a1"), user_store::CheckOutcome::Matched);
        EXPECT_EQ(WindowAnswer(db, "", "bob", "b1"), user_store::CheckOutcome::Matched);
        // The first bob in the file wins; BOB's password was never stored.
        EXPECT_EQ(WindowAnswer(db, "", "bob", "b2"), user_store::CheckOutcome::NotMatched);
    }
}

// Where the index decides, rows go in several to a statement: a name met earlier in the same statement, in
// an earlier one or in the file counts as there, the first of a name wins, and the rows keep the source's
// order, as on the other layouts, which take a row at a time.
TEST_F(Tool, ImportOfManyRowsTakesEachInItsTurn) {
    const std::string csv = Db("users.csv");
    WriteFile(csv, "name,password\n"
                   "ALICE,a2\nbob,b1\nBOB,b2\ncarol,c1\n\" dave\",x\ndave,d1\nCarol,c2\nerin,e1\nfrank,f1\n"
                   "ERIN,e2\ngina,g1\nhank,h1\nivy,i1\njack,j1\nkim,k1\nlee,l1\nBOB,b3\n"
                   "mia,m1\nMIA,m2\nalice,a3\n");
    for (const char *schema : kNameIndexLayouts) {
        SCOPED_TRACE(schema);
        const std::string db = FileWithAlice(schema);
        const Result result = RunTool({"import", db, csv});
        EXPECT_EQ(result.exit, 0) << result.err;
        // The whole of standard error is compared, so nothing beyond this one summary line may be
        // written.
        EXPECT_EQ(result.err, "userlogin-users: imported 12, skipped 0 with a NULL name and 7 whose name was "
                              "already there; refused 1 that the window could never match: line 6 (a name "
                              "that begins or ends with a space or control character)\n");
        struct Login {
            const char *name, *password;
            user_store::CheckOutcome expected;
        };
        using user_store::CheckOutcome;
        for (const Login &login : std::vector<Login>{{"alice", "a1", CheckOutcome::Matched},
                                                     {"alice", "a3", CheckOutcome::NotMatched},
                                                     {"bob", "b1", CheckOutcome::Matched},
                                                     {"bob", "b2", CheckOutcome::NotMatched},
                                                     {"bob", "b3", CheckOutcome::NotMatched},
                                                     {"carol", "c1", CheckOutcome::Matched},
                                                     {"erin", "e1", CheckOutcome::Matched},
                                                     {"lee", "l1", CheckOutcome::Matched},
                                                     {"mia", "m1", CheckOutcome::Matched},
                                                     {"mia", "m2", CheckOutcome::NotMatched}})
            EXPECT_EQ(WindowAnswer(db, "", login.name, login.password), login.expected)
                << login.name << " " << login.password;
        auto file = sqlite::Database::OpenReadWrite(db);
        // rowid order shows alice from FileWithAlice first, then the imported names in the order
        // of the source.
        sqlite::Statement byRowid(file, "select name from userinfo order by rowid");
        std::vector<std::string> names;
        while (byRowid.Step())
            names.emplace_back(byRowid.ColumnText(0));
        EXPECT_EQ(names, (std::vector<std::string>{"alice", "bob", "carol", "dave", "erin", "frank", "gina",
                                                   "hank", "ivy", "jack", "kim", "lee", "mia"}));
    }
}

// Each case breaks one CSV rule: an unclosed quote, a third field, a quote inside an unquoted
// field, text after a closing quote, and a name that is not valid UTF-8.
TEST_F(Tool, BadCsvFailsNamingTheLineAndChangesNothing) {
    const std::string db = Db();
    ASSERT_EQ(RunTool({"create", db}).exit, 0);
    const std::string before = ReadFile(db);
    struct Case {
        std::string text, errContains;
    };
    for (const Case &c : std::vector<Case>{
             {"name,password\nok,1\n\"open,2\n", "line 3"},
             {"name,password\nok,1\nthree,fields,here\n", "line 3"},
             {"name,password\nbad\"quote,1\n", "line 2"},
             {"name,password\n\"a\"x,1\n", "line 2"},
             {"name,password\nbad\xFF,1\n", "UTF-8"},
         }) {
        const std::string csv = Db("bad.csv");
        WriteFile(csv, c.text);
        const Result result = RunTool({"import", db, csv});
        EXPECT_EQ(result.exit, 1) << c.text;
        EXPECT_NE(result.err.find(c.errContains), std::string::npos) << result.err;
        // The file's bytes match the copy taken before, so a failed import writes nothing.
        EXPECT_EQ(ReadFile(db), before);
    }
}

TEST_F(Tool, RekeyChangesTheFormat) {
    const std::string db = Db();
    ASSERT_EQ(RunTool({"create", "--format", "sqlcipher3", db}, Key()).exit, 0);
    ASSERT_EQ(RunTool({"add", db, "alice"}, Key("wonderland\n")).exit, 0);
    const std::string empty = Db("empty"), other = Db("other");
    WriteFile(empty, "");
    // The new password file holds a raw key in text form, and WindowAnswer reads the file with
    // that same text afterwards.
    WriteFile(other, "x'00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF'\n");

    struct Step {
        const char *label;
        std::string from, newPasswordFile, to;
        bool encrypted;
    };
    // The steps run in order on one file: the first makes it plain, so the second's current
    // password is empty.
    for (const Step &s : std::vector<Step>{
             {"to plain", key, empty, "", false},
             {"plain to encrypted", "", other,
              "x'00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF'", true},
         }) {
        const Result result = RunTool({"rekey", db, "--new-password-file", s.newPasswordFile}, {"", s.from});
        ASSERT_EQ(result.exit, 0) << s.label << ": " << result.err;
        EXPECT_EQ(Header(db) != std::string("SQLite format 3\0", 16), s.encrypted) << s.label;
        EXPECT_EQ(WindowAnswer(db, s.to, "alice", "wonderland"), user_store::CheckOutcome::Matched)
            << s.label;
        // The old password no longer opens it (a plain file opens with any).
        if (s.encrypted) {
            EXPECT_EQ(RunTool({"list", db}, {"", s.from}).exit, 1) << s.label;
        }
    }
}

TEST_F(Tool, AChangeKeepsModeAndOwnerAndLeavesNoTemporaryFile) {
    const std::string db = Db();
    ASSERT_EQ(RunTool({"create", db}).exit, 0);
    // The mode is set to 0640 before the add so the test can check that the rewrite keeps it.
    ASSERT_EQ(::chmod(db.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    // Changing the owner to other ids needs root, so the owner check runs only then.
    if (root) {
        ASSERT_EQ(::chown(db.c_str(), 4321, 4322), 0);
    }
    ASSERT_EQ(RunTool({"add", db, "alice"}, {"pw\n"}).exit, 0);
    struct stat after {};
    ASSERT_EQ(::stat(db.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(after.st_uid, 4321u);
        EXPECT_EQ(after.st_gid, 4322u);
    }
    std::size_t entries = 0;
    // One entry means users.mdb alone remains in the folder, with no temporary file from the
    // rewrite.
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(folder.Path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(Tool, AFailureBeforeTheRenameLeavesTheOldFileIntact) {
    const std::string db = Db();
    ASSERT_EQ(RunTool({"create", db}).exit, 0);
    ASSERT_EQ(RunTool({"add", db, "alice"}, {"wonderland\n"}).exit, 0);
    const std::string before = ReadFile(db);
    // The new file cannot grow past 4 KiB: its write fails half-way, as on a full disk. SIGXFSZ is not
    // ignored for it: the tool must not die of it.
    RunOptions limited{"pw\n"};
    // The existing file is larger than 4096 bytes, checked next, so writing a whole new copy must
    // pass the limit and fail.
    limited.fileSizeLimit = 4096;
    ASSERT_GT(before.size(), 4096u);
    const Result result = RunTool({"add", db, "bob"}, limited);
    EXPECT_EQ(result.exit, 1);
    EXPECT_NE(result.err.find("write"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
    // The old file keeps its bytes, and alice's login still matches it.
    EXPECT_EQ(ReadFile(db), before);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(folder.Path()))
        ++entries;
    // The partly written new file has been removed, leaving users.mdb alone.
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(WindowAnswer(db, "", "alice", "wonderland"), user_store::CheckOutcome::Matched);
}

} // namespace
