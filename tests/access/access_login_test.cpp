// The login's two statements over Access-format files, through the connection and query components, and
// the database password as the connection string sets it.
#include <gtest/gtest.h>

#include <optional>

#include "access_test_support.h"
#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "data/ado/connection_string.h"
#include "data/database_error.h"
#include "user_store/user_database.h"
#include "user_store_session.h"

using namespace access_test;

namespace {

// The program's own connection string for the file; without a setting, the same less its password key.
std::string ConnectionString(const std::string &path, const std::optional<std::string> &password) {
    const std::string text = user_store::UserDatabaseFileConnectionString(password.value_or(""), path);
    return password ? text : connection_string::WithoutKey(text, "Jet OLEDB:Database Password");
}

// The user store's own statements over one file.
struct Login : UserStoreSession {
    Login(const std::string &path, const std::optional<std::string> &password) {
        Open(ConnectionString(path, password));
    }
    bool Matches(const std::string &name, const std::string &password) {
        return Check(name, password) == user_store::CheckOutcome::Matched;
    }
    TADOQuery &Query() { return query; }
};

enum class Outcome { Opens, NotValidPassword, Encrypted };

struct PasswordCase {
    std::string file;
    std::optional<std::string> setting; // nullopt: no password key in the connection string
    Outcome outcome;
};

std::ostream &operator<<(std::ostream &out, const PasswordCase &c) {
    return out << c.file << " with " << (c.setting ? "\"" + *c.setting + "\"" : std::string("no setting"));
}

const std::vector<PasswordCase> kPasswordCases = {
    {"ascii.mdb", "dbpass", Outcome::Opens},
    {"ascii.mdb", "DBPASS", Outcome::NotValidPassword},
    {"ascii.mdb", "dbpas", Outcome::NotValidPassword},
    {"ascii.mdb", "dbpass ", Outcome::NotValidPassword},
    {"ascii.mdb", "", Outcome::NotValidPassword},
    {"ascii.mdb", std::nullopt, Outcome::NotValidPassword},
    {"unicode.mdb", "密码12", Outcome::Opens},
    {"unicode.mdb", "密码1", Outcome::NotValidPassword},
    {"unicode.mdb", "", Outcome::NotValidPassword},
    {"unicode.mdb", std::nullopt, Outcome::NotValidPassword},
    {"many.mdb", "20charpassword_xxxxx", Outcome::Opens},
    {"many.mdb", "20charpassword_xxxx", Outcome::NotValidPassword},
    {"many.mdb", "20charpassword_xxxxxx", Outcome::NotValidPassword},
    {"many.mdb", std::nullopt, Outcome::NotValidPassword},
    {"empty.mdb", "p", Outcome::Opens},
    {"empty.mdb", "P", Outcome::NotValidPassword},
    {"empty.mdb", "", Outcome::NotValidPassword},
    {"jet4_V2000_with-password.mdb", "password", Outcome::Opens},
    {"jet4_V2000_with-password.mdb", "wrong", Outcome::NotValidPassword},
    {"jet4_V2003_with-password.mdb", "password", Outcome::Opens},
    {"jet4_V2003_with-password.mdb", std::nullopt, Outcome::NotValidPassword},
    {"jet4_ucanaccess_password.mdb", "ucanaccess", Outcome::Opens},
    {"jet4_ucanaccess_password.mdb", "", Outcome::NotValidPassword},
    // Without a password, any setting opens.
    {"edge.mdb", std::nullopt, Outcome::Opens},
    {"edge.mdb", "", Outcome::Opens},
    {"edge.mdb", "anything", Outcome::Opens},
    {"jet4_V2000_no-password.mdb", "password", Outcome::Opens},
    {"ace14_V2010_no-password.accdb", "x", Outcome::Opens},
    {"jet3_testV1997.mdb", "x", Outcome::Opens},
    {"jet3_rc4encoded_db97-enc.mdb", std::nullopt, Outcome::Opens},
    {"jet4_rc4encoded_db-enc.mdb", "x", Outcome::Opens},
    // Really encrypted: fails clearly whatever the setting, the right one included.
    {"ace14_V2010_with-password_agile.accdb", "password", Outcome::Encrypted},
    {"ace14_V2010_with-password_agile.accdb", std::nullopt, Outcome::Encrypted},
    {"ace14_db2013-enc_agile.accdb", "1234", Outcome::Encrypted},
    {"ace14_db2013-enc_agile.accdb", "", Outcome::Encrypted},
};

class DatabasePassword : public testing::TestWithParam<PasswordCase> {};

TEST_P(DatabasePassword, opensOnlyWithTheFilesPassword) {
    const PasswordCase &c = GetParam();
    TADOConnection connection;
    connection.SetConnectionString(ConnectionString(DataFile(c.file), c.setting));
    std::string message;
    try {
        connection.SetConnected(true);
    } catch (const EDatabaseError &e) {
        message = e.what();
    }
    switch (c.outcome) {
    case Outcome::Opens:
        EXPECT_EQ(message, "");
        break;
    case Outcome::NotValidPassword:
        EXPECT_EQ(message, "Not a valid password.");
        break;
    case Outcome::Encrypted:
        EXPECT_NE(message.find("encrypted; this format of encryption is not supported"), std::string::npos)
            << message;
        break;
    }
    EXPECT_EQ(connection.Connected(), c.outcome == Outcome::Opens);
    if (c.setting && !c.setting->empty()) {
        EXPECT_EQ(message.find(*c.setting), std::string::npos) << "the message shows the setting";
    }
}

INSTANTIATE_TEST_SUITE_P(Matrix, DatabasePassword, testing::ValuesIn(kPasswordCases));

struct Pair {
    std::string name;
    std::string password;
    bool matches;
    const char *why = "";
};

struct AnswerCase {
    const char *label;
    std::string file;
    std::optional<std::string> setting;
    std::optional<std::vector<std::string>> names; // the whole list, where the case pins it
    std::vector<Pair> pairs;
};

// clang-format off
const AnswerCase kAnswerCases[] = {
    {"matched only for the exact password", "ascii.mdb", "dbpass",
     std::vector<std::string>{" dave ", "alice", "Bob", "carol"},
     {{"alice", "secret", true}, {"ALICE", "secret", true, "names compare without regard to letter case"},
      {"bob", "hunter2", true}, {" dave ", "x", true}, {"alice", "Secret", false}, {"alice", "secret ", false},
      {"dave", "x", false}, {"nobody", "secret", false}}},
    {"Unicode text exactly, only ASCII letters folded", "unicode.mdb", "密码12", std::nullopt,
     {{"张三", "密码", true}, {"emoji😀", "🔑", true}, {"мир", "пароль", false, "Cyrillic letters are not folded"},
      {"Мир", "пароль", true}, {"zoë Ångström", "naïve", true}, {"Zoë ångström", "naïve", false}}},
    {"no deleted row", "deleted.mdb", std::nullopt, std::vector<std::string>{"alive"}, {{"alive", "a", true}}},
    {"NULL told from empty text", "nulls.mdb", std::nullopt,
     std::vector<std::string>{"", "", "", "emptypw", "nullpw"},
     {{"", "empty-name", true}, {"emptypw", "", true}, {"", "nopass-for-null-name", false, "a NULL name never matches"},
      {"nullpw", "", false, "a NULL password never matches"}, {"", "", false}}},
    {"a leading byte order mark kept", "edge.mdb", std::nullopt, std::nullopt,
     {{"\uFEFFbom", "starts with U+FEFF", true}, {"bom", "starts with U+FEFF", false},
      {"tab\there", "new\r\nline", true}, {"quote\"comma,", "back\\slash", true}}},
};
// clang-format on

TEST(AccessLogin, answersAsTheFileHoldsIt) {
    for (const AnswerCase &c : kAnswerCases) {
        SCOPED_TRACE(c.label);
        Login login(DataFile(c.file), c.setting);
        if (c.names) {
            EXPECT_EQ(login.Names(), *c.names);
        }
        for (const Pair &pair : c.pairs) {
            EXPECT_EQ(login.Matches(pair.name, pair.password), pair.matches)
                << pair.name << " / " << pair.password << ": " << pair.why;
        }
    }
}

TEST(AccessLogin, findsTheLastRowOfAMultiPageTable) {
    Login login(DataFile("many.mdb"), "20charpassword_xxxxx");
    const auto names = login.Names();
    ASSERT_EQ(names.size(), 2000u);
    EXPECT_EQ(names.back(), "user1999");
    EXPECT_TRUE(login.Matches("user1999", "pw1999"));
    EXPECT_TRUE(login.Matches("user0000", "pw0000"));
    EXPECT_FALSE(login.Matches("user1999", "pw1998"));
}

TEST(AccessLogin, readsACapitalisedTableWithMoreColumns) {
    Login login(DataFile("with_id.mdb"), std::nullopt);
    EXPECT_EQ(login.Names(), (std::vector<std::string>{"alice", "bob"}));
    ASSERT_TRUE(login.Matches("alice", "secret"));
    EXPECT_EQ(login.Query().FieldAsString("id"), "1");
    EXPECT_EQ(login.Query().FieldAsString("note"), "first user");
    ASSERT_TRUE(login.Matches("bob", "b"));
    EXPECT_TRUE(login.Query().FieldIsNull("note"));
}

TEST(AccessLogin, tablesAreReadOnly) {
    Login login(DataFile("ascii.mdb"), "dbpass");
    TADOQuery &query = login.Query();
    query.SQL().Clear();
    query.SQL().Add("delete from userinfo");
    EXPECT_THROW(query.Open(), EDatabaseError);
    EXPECT_EQ(login.Names().size(), 4u);
}

} // namespace

namespace {

// No Jet 3 sample has a password: set one in a copy. Jet 3 keeps it in the file's code page (here 1252)
// under the header's fixed RC4 keystream, which is plain XOR over the zeros stored for "none".
TEST(AccessLogin, checksAJet3PasswordInTheFilesCodePage) {
    std::string bytes = ReadFile(DataFile("jet3_testV1997.mdb"));
    const std::string stored = "P\xE4sswort"; // "Pässwort" in code page 1252
    for (std::size_t i = 0; i < stored.size(); ++i)
        bytes[0x42 + i] = static_cast<char>(bytes[0x42 + i] ^ stored[i]);
    TemporaryFolder folder;
    WriteFile(folder / "jet3-password.mdb", bytes);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Pässwort", true}, {"pässwort", false}, {"P\xE4sswort", false}, {"Pässwor", false}, {"", false}};
    for (const auto &[setting, opens] : cases) {
        SCOPED_TRACE(setting);
        if (opens)
            EXPECT_NO_THROW(Attach((folder / "jet3-password.mdb"), setting));
        else
            EXPECT_THROW(Attach((folder / "jet3-password.mdb"), setting), EDatabaseError);
    }
}

// Another program may change the file while the window is open: each check reads the file as it now
// stands, and a file that can no longer be read fails the check rather than answer from the old copy.
TEST(AccessLogin, everyCheckSeesTheFileAsItNowStands) {
    TemporaryFolder folder;
    const auto path = folder / "test.mdb";
    // Replaced whole, as a copy over it would be; a new file is a new identity, whatever its time.
    auto replace = [&](const std::string &source) {
        WriteFile(folder / "next.mdb", ReadFile(DataFile(source)));
        std::filesystem::rename(folder / "next.mdb", path);
    };
    replace("deleted.mdb");
    Login login(path, "");
    EXPECT_EQ(login.Names(), std::vector<std::string>{"alive"});
    EXPECT_TRUE(login.Matches("alive", "a"));

    replace("edge.mdb");
    EXPECT_FALSE(login.Matches("alive", "a"));
    EXPECT_TRUE(login.Matches("tab\there", "new\r\nline"));

    replace("ascii.mdb"); // has a database password the setting does not give
    EXPECT_THROW(login.Matches("alice", "secret"), EDatabaseError);
    EXPECT_THROW(login.Matches("tab\there", "new\r\nline"), EDatabaseError);

    std::filesystem::remove(path);
    EXPECT_THROW(login.Matches("alive", "a"), EDatabaseError);

    replace("deleted.mdb");
    EXPECT_TRUE(login.Matches("alive", "a"));
}

} // namespace
