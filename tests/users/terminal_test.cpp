// userlogin-users on a terminal, answered as an operator answers it: the prompts, the line each verb ends
// with, and the progress of long work, which shows on a terminal only.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "terminal_session.h"
#include "test_database.h"
#include "user_store/user_database.h"
#include "user_store_session.h"

namespace {

// Shows carriage returns as \r and escape characters as \e, so transcripts in failure messages
// stay readable.
std::string Printable(const std::string &text) {
    std::string shown;
    for (char c : text)
        shown += c == '\r' ? std::string("\\r") : c == '\033' ? std::string("\\e") : std::string(1, c);
    return shown;
}

class Terminal : public ::testing::Test {
protected:
    TemporaryFolder folder;
    const std::string key = kRawTestKey;
    // A key different from key, so after rekey only this one opens the file.
    const std::string newKey = "x'00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF'";
};

TEST_F(Terminal, EveryVerbAsksNamingWhatAndSaysWhatItDid) {
    const std::string db = folder / "users.mdb";
    // Each database password is typed as an answer followed by a newline.
    const std::string k = key + "\n";
    struct Step {
        const char *label;
        std::vector<std::string> args;
        std::vector<Answer> answers;
        int exit;
        std::vector<std::string> shows, hides;
    };
    // The steps run in order on one file, each relying on the last. Output lines end in \r\n
    // because the terminal turns each newline into a carriage return and a newline. An answer with
    // nothing to type only waits for its text, so the repeated prompt after a mismatch is matched
    // after that message. The "typed at once" step sends both lines before the second question
    // shows.
    const std::vector<Step> steps = {
        {"version", {"--version"}, {}, 0, {"userlogin-users " USERLOGIN_VERSION "\r\n"}, {}},
        {"create",
         {"create", db},
         {{"Database password of the new file " + db + ": ", k}, {"The same database password again: ", k}},
         0,
         {"userlogin-users: created " + db +
              ", encrypted (SQLCipher 4), hashed passwords, readable by its owner ",
          " only\r\n"},
         {}},
        {"add, asked again after a mismatch",
         {"add", db, "alice"},
         {{"Database password of " + db + ": ", k},
          {"Password for the new user alice: ", "wonderland\n"},
          {"The same password again: ", "wonderlnad\n"},
          {"The two passwords differ; try again.", ""},
          {"Password for the new user alice: ", "wonderland\n"},
          {"The same password again: ", "wonderland\n"}},
         0,
         {"userlogin-users: added \"alice\" to " + db + " (1 user)\r\n"},
         {}},
        {"passwd, three mismatches",
         {"passwd", db, "alice"},
         {{"Database password of " + db + ": ", k},
          {"New password for alice: ", "a1\n"},
          {"The same password again: ", "b1\n"},
          {"New password for alice: ", "a2\n"},
          {"The same password again: ", "b2\n"},
          {"New password for alice: ", "a3\n"},
          {"The same password again: ", "b3\n"}},
         1,
         {"The two passwords differed 3 times"},
         {"set a new password", "a3"}},
        {"passwd, both answers typed at once",
         {"passwd", db, "alice"},
         {{"Database password of " + db + ": ", k}, {"New password for alice: ", "hunter2\nhunter2\n"}},
         0,
         {"userlogin-users: set a new password for \"alice\" in " + db + "\r\n"},
         {}},
        {"add, quiet",
         {"add", "--quiet", db, "bob"},
         {{"Database password of " + db + ": ", k},
          {"Password for the new user bob: ", "builder\n"},
          {"The same password again: ", "builder\n"}},
         0,
         {},
         {"userlogin-users:"}},
        {"list",
         {"list", db},
         {{"Database password of " + db + ": ", k}},
         0,
         {"alice\r\nbob\r\n"},
         {"userlogin-users:"}},
        {"remove",
         {"remove", db, "bob"},
         {{"Database password of " + db + ": ", k}},
         0,
         {"userlogin-users: removed \"bob\" from " + db + " (1 user left)\r\n"},
         {}},
        {"rekey",
         {"rekey", db},
         {{"Database password of " + db + ": ", k},
          {"New database password of " + db + ": ", newKey + "\n"},
          {"The same database password again: ", newKey + "\n"}},
         0,
         {"userlogin-users: set a new database password for " + db + ", now encrypted (SQLCipher 4)\r\n"},
         {}},
    };
    for (const Step &step : steps) {
        // No databasePassword is given, so USERLOGIN_DB_PASSWORD is unset and every verb must ask
        // for the database password on the terminal.
        const TerminalRun run = RunOnTerminal(USERS_TOOL, step.args, {.answers = step.answers});
        const std::string shown = Printable(run.transcript);
        EXPECT_EQ(run.exit, step.exit) << step.label << ": " << shown;
        for (const std::string &text : step.shows)
            EXPECT_NE(run.transcript.find(text), std::string::npos) << step.label << ": " << shown;
        // Every step also hides the answers typed, both database keys and any text of the form
        // "$y$", added below.
        std::vector<std::string> hides = step.hides;
        // No answer is echoed, and no password is ever shown.
        hides.insert(hides.end(), {"wonderland", "wonderlnad", "hunter2", "builder", key, newKey, "$y$"});
        for (const std::string &text : hides)
            EXPECT_EQ(run.transcript.find(text), std::string::npos)
                << step.label << ": " << text << " in " << shown;
    }
    // After rekey only newKey opens the file, and alice's password is hunter2 from the last passwd
    // that succeeded.
    EXPECT_EQ(WindowAnswer(db, newKey, "alice", "hunter2"), user_store::CheckOutcome::Matched);
    EXPECT_EQ(WindowAnswer(db, newKey, "alice", "wonderland"), user_store::CheckOutcome::NotMatched);
}

TEST_F(Terminal, LongWorkShowsProgressBeforeItEndsAndNeverOffATerminal) {
    // Each row of the import is one hash of tens of milliseconds; the rekey copies a million rows into pages
    // with room for their check values, then encrypts them: seconds of work on any machine.
    constexpr int kHashed = 60, kCopied = 1000000;
    // Sixty users, each hashed on import: user0 with pw0 up to user59 with pw59.
    std::string csv = "name,password\n";
    for (int i = 0; i < kHashed; ++i)
        csv += "user" + std::to_string(i) + ",pw" + std::to_string(i) + "\n";
    const std::string source = folder / "users.csv", newKeyFile = folder / "new-key";
    WriteFile(source, csv);
    WriteFile(newKeyFile, newKey + "\n");
    std::vector<UserRow> many;
    // A million users written directly, so the rekey has enough pages to take seconds.
    for (int i = 0; i < kCopied; ++i)
        many.push_back({"user" + std::to_string(i), "pw"});
    const std::string large = folder / "large.mdb";
    WriteUserDatabase(large, many);

    struct Work {
        const char *label;
        // "FILE" stands at index 1 and is replaced by each run's own database path.
        std::vector<std::string> args; // FILE comes last
        std::optional<std::string> databasePassword;
        std::string frame;   // the progress line, as a pattern
        std::string summary; // the line that ends the work, without FILE
    };
    // One meter reads, for example, " (42%), 12.3/s, 0:05 left"; an hours field is allowed before
    // the minutes.
    const std::string meter = R"( \([0-9]+%\), [0-9]+\.[0-9]/s, ([0-9]+:)?[0-9]+:[0-9]{2} left)";
    const std::vector<Work> works = {
        {"hashed import",
         {"import", "FILE", source},
         key,
         "hashing passwords: [0-9]+ of " + std::to_string(kHashed) + " rows" + meter,
         "imported " + std::to_string(kHashed) +
             ", skipped 0 with a NULL name and 0 whose name was already there"},
        {"rekey of a large file",
         {"rekey", "FILE", "--new-password-file", newKeyFile},
         "",
         "(copying|encrypting) pages: [0-9]+ of [0-9]+ pages" + meter,
         "set a new database password for FILE, now encrypted (SQLCipher 4)"},
    };
    // n numbers the files in loop order. work0 is the import on a terminal, work1 the import off
    // it, work2 the rekey on a terminal and work3 the rekey off it.
    int n = 0;
    for (const Work &work : works)
        for (const bool terminal : {true, false}) {
            const std::string db = folder / ("work" + std::to_string(n++) + ".mdb");
            if (work.args[0] == "import")
                ASSERT_EQ(
                    RunOnTerminal(USERS_TOOL, {"create", "--quiet", db}, {.databasePassword = key}).exit, 0);
            else
                std::filesystem::copy_file(large, db);
            std::vector<std::string> args = work.args;
            args[1] = db;
            std::string summary = "userlogin-users: " + work.summary;
            // The import's summary holds no FILE, so find returns npos and nothing is replaced.
            if (const auto at = summary.find("FILE"); at != std::string::npos)
                summary.replace(at, 4, db);
            // An empty stderrFile keeps standard error on the terminal. Otherwise it goes to a
            // file, and the tool sees no terminal there.
            const std::string errors = terminal ? std::string() : folder / "errors";
            const TerminalRun run = RunOnTerminal(
                USERS_TOOL, args, {.databasePassword = work.databasePassword, .stderrFile = errors});
            const std::string shown = Printable(run.transcript);
            ASSERT_EQ(run.exit, 0) << work.label << ": " << shown;
            if (!terminal) {
                // Off a terminal, standard error holds exactly the summary line and the terminal
                // shows nothing: no progress at all.
                EXPECT_EQ(ReadFile(errors), summary + "\n") << work.label;
                EXPECT_EQ(run.transcript, "") << work.label;
                continue;
            }
            std::smatch first;
            // A progress line starts with \r, returning to the start of the line, and ends with
            // ESC [K, erasing the rest of it.
            ASSERT_TRUE(std::regex_search(run.transcript, first, std::regex("\r" + work.frame + "\033\\[K")))
                << work.label << ": " << shown;
            const std::size_t end = run.transcript.find(summary);
            ASSERT_NE(end, std::string::npos) << work.label << ": " << shown;
            // One meter at a time: once a step's line gives way to another's, it never comes back.
            std::vector<std::string> steps;
            // Captures each progress line's step label; consecutive repeats collapse into one
            // entry.
            const std::regex anyFrame("\r([a-z ]+): [0-9]+ of");
            for (auto it = std::sregex_iterator(run.transcript.begin(), run.transcript.end(), anyFrame);
                 it != std::sregex_iterator(); ++it)
                if (steps.empty() || steps.back() != (*it)[1])
                    steps.push_back((*it)[1]);
            std::vector<std::string> sorted = steps;
            std::sort(sorted.begin(), sorted.end());
            // After sorting, two equal neighbours mean a label came back after another had
            // replaced it. For example, copying, encrypting, copying sorts to copying, copying,
            // encrypting.
            EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
                << work.label << ": " << shown;
            // Shown while the work went on, and wiped before the summary.
            EXPECT_LT(std::size_t(first.position(0)), end) << work.label;
            // The four bytes just before the summary, \r ESC [K, wipe the last progress line.
            EXPECT_EQ(run.transcript.substr(end - 4, 4), "\r\033[K") << work.label << ": " << shown;
        }
    // The files made off a terminal must hold the imported and the rekeyed users.
    EXPECT_EQ(WindowAnswer(folder / "work1.mdb", key, "user7", "pw7"), user_store::CheckOutcome::Matched);
    EXPECT_EQ(WindowAnswer(folder / "work3.mdb", newKey, "user7", "pw"), user_store::CheckOutcome::Matched);
}

TEST_F(Terminal, CreateGivesTheFileToAGroupAndSaysWhoCanReadIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "gives files to other groups and runs the tool as nobody: needs root";
    const group *nogroup = ::getgrnam("nogroup");
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_TRUE(nogroup && nobody);
    // A folder nobody may write in.
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0777), 0);
    struct Case {
        const char *label;
        std::string group;
        bool asNobody;
        int exit;
        std::string says;
        mode_t mode; // 0: no file is left
        gid_t gid;
    };
    const std::vector<Case> cases = {
        {"root, another group", "nogroup", false, 0,
         "hashed passwords, readable by its owner root and the members of group nogroup\n", 0640,
         nogroup->gr_gid},
        {"no such group", "no-such-group-here", false, 1, "There is no group named \"no-such-group-here\"", 0,
         0},
        {"nobody, its own group", "nogroup", true, 0,
         "readable by its owner nobody and the members of group nogroup\n", 0640, nogroup->gr_gid},
        {"nobody, a group it is not in", "root", true, 1,
         "Only root or a member of group \"root\" can give a file to it", 0, 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string db = folder / ("shared" + std::to_string(n++) + ".mdb"), errors = folder / "errors";
        // An empty database password is given through the environment, so create asks nothing;
        // standard error goes to the shared errors file.
        TerminalRunOptions options{.databasePassword = "", .stderrFile = errors};
        if (c.asNobody)
            options.runAs = std::pair(nobody->pw_uid, nobody->pw_gid);
        const TerminalRun run = RunOnTerminal(USERS_TOOL, {"create", "--group", c.group, db}, options);
        const std::string said = ReadFile(errors);
        EXPECT_EQ(run.exit, c.exit) << c.label << ": " << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << c.label << ": " << said;
        struct stat st {};
        // A mode of 0 means the refused create must leave no file behind, so lstat must fail.
        if (c.mode == 0) {
            EXPECT_NE(::lstat(db.c_str(), &st), 0) << c.label;
            continue;
        }
        ASSERT_EQ(::stat(db.c_str(), &st), 0) << c.label;
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, so the mode
        // must be exactly 0640.
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.label;
        EXPECT_EQ(st.st_gid, c.gid) << c.label;
    }
}

} // namespace
