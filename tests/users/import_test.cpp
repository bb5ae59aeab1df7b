// What `import` stores: only rows the window could match, as `add` would take them; the rest are named by
// their place in the source, never by their content.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "terminal_session.h"
#include "test_database.h"
#include "user_store/user_database.h"
#include "user_store_session.h"

namespace {

// The tool's exit status and everything it wrote to standard error.
struct Outcome {
    int exit;
    std::string err;
};

class Import : public ::testing::Test {
protected:
    // Standard error goes to a file; with the database password set, nothing is asked.
    Outcome Run(const std::vector<std::string> &args) {
        // The same errors file serves every Run; RunOnTerminal truncates it, so it holds only the
        // latest run's output.
        const std::string errors = folder / "errors";
        const TerminalRun run =
            RunOnTerminal(USERS_TOOL, args, {.databasePassword = key, .stderrFile = errors});
        return {run.exit, ReadFile(errors)};
    }

    // Both read the database with the same key: the names as listed, and a check as the window
    // makes it.
    std::vector<std::string> Names() { return ListedNames(db, key); }
    user_store::CheckOutcome Login(const std::string &name, const std::string &password) {
        return WindowAnswer(db, key, name, password);
    }

    void SetUp() override {
        // Every test starts from a freshly created, empty database file made with
        // --plain-passwords.
        ASSERT_EQ(Run({"create", "--plain-passwords", "--quiet", db}).exit, 0);
        WriteFile(folder / "pw", "wonderland\n");
    }

    TemporaryFolder folder;
    const std::string key = kRawTestKey;
    const std::string db = folder / "users.mdb";
};

TEST_F(Import, RowsTheWindowCouldNeverMatchAreRefusedByLine) {
    struct Row {
        std::string csv; // one record
        bool stored;
    };
    // clang-format off
    const std::vector<Row> rows = {
        {"alice,wonderland", true},
        {"\"  padded  \",pw1", false},       // line 3
        {",pw2", false},                     // 4: an empty name
        {"\"\tbob\",pw3", false},            // 5: tab-led
        {"\"bob\x01\",pw4", false},          // 6: a control character at the end
        {"\" alice\",pw5", false},           // 7: alice again once trimmed
        {"dave,", false},                    // 8: no password
        {"erin,\" pw6\"", false},            // 9
        {"frank,\"pw7\t\"", false},          // 10
        {"\"mary jane\",\"pa ss\"", true},   // inner spaces are typed like any other character
        {"Zo\xC3\xAB,ol\xC3\xA9", true},
    };
    // clang-format on
    std::string csv = "name,password\n";
    for (const Row &row : rows)
        csv += row.csv + "\n";
    const std::string source = folder / "users.csv";
    WriteFile(source, csv);

    // The import exits 0 although rows were refused; refusals are reported, not treated as
    // failure.
    const Outcome outcome = Run({"import", db, source});
    EXPECT_EQ(outcome.exit, 0) << outcome.err;
    EXPECT_EQ(outcome.err,
              "userlogin-users: imported 3, skipped 0 with a NULL name and 0 whose name was already there; "
              "refused 8 that the window could never match: line 4 (an empty name); lines 3, 5, 6, 7 (a name "
              "that begins or ends with a space or control character); line 8 (no password); lines 9, 10 (a "
              "password that begins or ends with a space or control character)\n");
    // Neither passwords nor the text of a refused name may appear in the summary.
    for (const char *secret : {"wonderland", "pw1", "pw5", "pw6", "pw7", "pa ss", "padded"})
        EXPECT_EQ(outcome.err.find(secret), std::string::npos) << secret;
    EXPECT_EQ(Names(), (std::vector<std::string>{"alice", "mary jane", "Zo\xC3\xAB"}));
    EXPECT_EQ(Login("alice", "wonderland"), user_store::CheckOutcome::Matched);
    EXPECT_EQ(Login("mary jane", "pa ss"), user_store::CheckOutcome::Matched);

    // --quiet leaves out a summary with nothing refused, never one that names refused rows.
    WriteFile(source, "name,password\nalice,again\n");
    EXPECT_EQ(Run({"import", "--quiet", db, source}).err, "");
    WriteFile(source, "name,password\n\" x\",1\n");
    EXPECT_NE(Run({"import", "--quiet", db, source})
                  .err.find("refused 1 that the window could never match: line 2"),
              std::string::npos);
}

TEST_F(Import, RowsOfADatabaseAreRefusedByNumber) {
    const std::string source = folder / "source.sqlite";
    // Rows of a database source are numbered from 1 in the order written, so good is row 1 and the
    // empty name row 5.
    WriteUserDatabase(source, {{"good", "pw"},
                               {"bad\xFF", "pw"},
                               {"nul", std::string("a\0b", 3)},
                               {"latin1", "ol\xE9"},
                               {"", "pw"},
                               {"nopassword", std::nullopt}});
    const Outcome outcome = Run({"import", db, source});
    EXPECT_EQ(outcome.exit, 0) << outcome.err;
    // The numbers follow the grouping by reason, names first and then passwords, so they do not
    // come in row order.
    EXPECT_NE(outcome.err.find(
                  "imported 1, skipped 0 with a NULL name and 0 whose name was already there; refused 5 "
                  "that the window could never match: row 5 (an empty name); row 2 (a name that is not "
                  "UTF-8); row 6 (no password); row 3 (a password with a NUL character); row 4 (a "
                  "password that is not UTF-8)"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(Names(), std::vector<std::string>{"good"});
}

TEST_F(Import, ASourceThatIsNoUserFileSaysWhatItIs) {
    // A snapshot of the destination: every failed import must leave it byte for byte as it was.
    const std::string before = ReadFile(db);
    const std::string encrypted = folder / "encrypted.mdb";
    // An encrypted source made by create; the fixture's Run supplies the test key.
    ASSERT_EQ(Run({"create", "--quiet", encrypted}).exit, 0);
    struct Case {
        const char *label;
        std::string path, content, errContains;
    };
    const std::vector<Case> cases = {
        {"no header", folder / "a.csv", "alice,wonderland\nbob,builder\n",
         "its first line is not the header name,password"},
        {"another header", folder / "b.csv", "user,pass\nalice,wonderland\n",
         "its first line is not the header"},
        {"not UTF-8", folder / "c.csv", "name,password\nalice,wonderland\nbob\xFF,x\n",
         "CSV line 3: not valid UTF-8"},
        // An encrypted file starts with random bytes: it is no text, and its password is asked for.
        {"encrypted, no password", encrypted, "", "encrypted and no database password is set"},
    };
    for (const Case &c : cases) {
        // The encrypted case has no content, so its file stays the one create made.
        if (!c.content.empty())
            WriteFile(c.path, c.content);
        const Outcome outcome = Run({"import", db, c.path});
        EXPECT_EQ(outcome.exit, 1) << c.label;
        EXPECT_NE(outcome.err.find(c.errContains), std::string::npos) << c.label << ": " << outcome.err;
        // No failure message may quote the content of the source.
        EXPECT_EQ(outcome.err.find("wonderland"), std::string::npos) << c.label;
        EXPECT_EQ(ReadFile(db), before) << c.label;
    }
}

} // namespace
