// The check under hashed storage, and the reading of the storage kind, over files made here.
#include <crypt.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "data/database_error.h"
#include "data/reader/reader_backend.h"
#include "data/sqlite/sqlite_handle.h"
#include "failure_of.h"
#include "test_database.h"
#include "user_store/password_hash.h"
#include "user_store/user_database.h"
#include "user_store/user_store.h"

namespace {

using user_store::CheckOutcome;
using user_store::PasswordStorage;

// Builds a crypt setting for the scheme named by prefix. A cost of 0 leaves the count to the
// library's default, which the default-rounds case uses. A null random buffer of size 0 leaves the
// salt bytes to the library. A null return means the scheme or cost was refused, and it is raised
// so that no test goes on with an empty setting.
std::string Setting(const char *prefix, unsigned long cost) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn(prefix, cost, nullptr, 0, setting, sizeof setting))
        throw std::runtime_error("no salt");
    return setting;
}

std::string HashWith(const char *prefix, unsigned long cost, const std::string &password) {
    crypt_data area{};
    // Hashes under a fresh setting each call, so two hashes of the same password carry different
    // salts. The zeroed crypt_data is the library's work area.
    const char *hash = crypt_rn(password.c_str(), Setting(prefix, cost).c_str(), &area, sizeof area);
    // libxcrypt reports a failure either as null or as a string starting with '*'. Both are raised
    // rather than stored as if they were a hash.
    if (!hash || hash[0] == '*')
        throw std::runtime_error("no hash");
    return hash;
}

// One userinfo row; a nullopt password is written as SQL NULL by MakeFile.
struct Row {
    std::string name;
    std::optional<std::string> password;
};

// A file as the tool makes it; `storage` is the settings row's value, or nullopt for no settings table.
void MakeFile(const std::string &path, const std::vector<Row> &rows, std::optional<std::string> storage) {
    auto db = sqlite::Database::OpenReadWrite(path);
    // NOCASE makes the file itself compare names without case, which is what lets "ALICE" find
    // "alice" in the cases below. UNIQUE refuses a second row for the same name in any case.
    db.Execute("create table userinfo(name TEXT NOT NULL UNIQUE COLLATE NOCASE, password TEXT)");
    // The settings table is made only when a storage value is given, so nullopt yields a file with
    // no settings table at all.
    if (storage) {
        db.Execute("create table userlogin_settings(key TEXT PRIMARY KEY, value TEXT)");
        sqlite::Statement put(db, "insert into userlogin_settings values('password_storage', ?)");
        put.BindText(1, *storage);
        put.Step();
    }
    sqlite::Statement insert(db, "insert into userinfo values(?, ?)");
    for (const Row &row : rows) {
        insert.BindText(1, row.name);
        if (row.password)
            insert.BindText(2, *row.password);
        else
            insert.BindNull(2);
        insert.Step();
        // Reset returns the prepared insert to its start, so the same statement can be bound and
        // stepped again for the next row.
        insert.Reset();
    }
}

struct Session {
    // Opens the file and reads the storage kind once, right after Open. A failing Open throws out
    // of the constructor, which the unknown-storage tests rely on.
    explicit Session(const std::string &path, const std::string &password = {}) {
        store.Open(user_store::UserDatabaseFileConnectionString(password, path));
        storage = store.Storage();
    }
    CheckOutcome Check(const std::string &name, const std::string &password) {
        return store.Check(name, password);
    }
    TADOConnection connection;
    TADOQuery query;
    // store is built from connection and query, which are declared above it. They therefore exist
    // when its initializer runs and are destroyed only after it.
    user_store::UserStore store{connection, query};
    PasswordStorage storage = PasswordStorage::Unknown;
};

struct Scheme {
    const char *label;
    // Every scheme hashes the same password, so one list of cases serves all instances.
    std::string hash; // of "wonderland"
};

// gtest calls PrintTo to show a parameter, so a failing instance is reported by its label, not by
// the raw bytes of the struct and its hash.
void PrintTo(const Scheme &scheme, std::ostream *out) { *out << scheme.label; }

class HashedCheck : public ::testing::TestWithParam<Scheme> {};

TEST_P(HashedCheck, MatchesOnlyTheRightPassword) {
    TemporaryFolder folder;
    const std::string path = folder / "test.mdb";
    const std::string hash = GetParam().hash;
    // alice holds the scheme's hash of wonderland. Bob holds a hash of secret, so the password
    // that matches alice must still fail for Bob.
    MakeFile(path, {{"alice", hash}, {"Bob", user_store::HashPassword("secret")}}, "crypt");
    Session session(path);
    // Asserted first: a file read as plain text would let the case that types the stored hash
    // match.
    ASSERT_EQ(session.storage, PasswordStorage::Crypt);

    struct Case {
        std::string name, password;
        CheckOutcome expected;
    };
    // The std::string built with length 12 keeps the NUL and the trailing x. A check that cut the
    // password at its first NUL would see wonderland and match.
    const std::vector<Case> cases = {
        {"alice", "wonderland", CheckOutcome::Matched},
        {"ALICE", "wonderland", CheckOutcome::Matched}, // the file's own comparison of names
        {"alice", "Wonderland", CheckOutcome::NotMatched},
        {"alice", "wonderlan", CheckOutcome::NotMatched},
        {"alice", "", CheckOutcome::NotMatched},
        {"alice", hash, CheckOutcome::NotMatched}, // typing the stored hash
        {"alice", std::string("wonderland\0x", 12), CheckOutcome::NotMatched},
        {"Bob", "wonderland", CheckOutcome::NotMatched},
        {"carol", "wonderland", CheckOutcome::NotMatched},
    };
    // The streamed index is the case's place in cases, found by pointer difference; a failure on
    // "ALICE" reports case 1.
    for (const Case &c : cases)
        EXPECT_EQ(session.Check(c.name, c.password), c.expected) << c.name << " / case " << &c - cases.data();
}

// Besides the default scheme, this runs bcrypt at cost 5, sha512crypt at 5000 rounds, and
// sha512crypt at the library's default rounds. The lambda ends each test name with the scheme's
// label.
INSTANTIATE_TEST_SUITE_P(EveryScheme, HashedCheck,
                         ::testing::Values(Scheme{"yescrypt", user_store::HashPassword("wonderland")},
                                           Scheme{"bcrypt", HashWith("$2b$", 5, "wonderland")},
                                           Scheme{"sha512crypt", HashWith("$6$", 5000, "wonderland")},
                                           Scheme{"sha512crypt_default_rounds",
                                                  HashWith("$6$", 0, "wonderland")}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(HashedCheck, AStoredValueThatIsNoValidHashNeverMatches) {
    const std::string good = user_store::HashPassword("pw");
    std::string flipped = good;
    // The last character becomes 'a', or 'b' when it already was 'a'. So flipped always differs
    // from good while keeping its length and form.
    flipped.back() = flipped.back() == 'a' ? 'b' : 'a';
    // The last of them is whole in form, but the hash of no password.
    const std::vector<std::string> malformed = {
        "",
        "pw",
        "$y$",
        "$y$j9T$",
        good.substr(0, good.size() - 5),
        "*0",
        "$1$abcdefgh$", // md5crypt: not among the schemes verified
        HashWith("$1$", 0, "pw"),
        "ab" + HashWith("$6$", 0, "pw"),
        "$2b$xx$abcdefghijklmnopqrstuv",
        "$6$rounds=x$salt$hash",
        flipped,
    };
    TemporaryFolder folder;
    const std::string path = folder / "test.mdb";
    std::vector<Row> rows;
    for (std::size_t i = 0; i < malformed.size(); ++i)
        rows.push_back({"u" + std::to_string(i), malformed[i]});
    // A final user whose password column is NULL.
    rows.push_back({"nobody", std::nullopt});
    MakeFile(path, rows, "crypt");
    Session session(path);
    for (std::size_t i = 0; i < malformed.size(); ++i) {
        // Only flipped has the form of a hash. Every value, flipped included, must fail both for
        // pw and when its own stored text is typed.
        EXPECT_EQ(user_store::IsPasswordHash(malformed[i]), malformed[i] == flipped) << "value " << i;
        EXPECT_EQ(session.Check("u" + std::to_string(i), "pw"), CheckOutcome::NotMatched) << "value " << i;
        EXPECT_EQ(session.Check("u" + std::to_string(i), malformed[i]), CheckOutcome::NotMatched)
            << "value " << i;
    }
    // A NULL stored password matches nothing, not even an empty typed password.
    EXPECT_EQ(session.Check("nobody", ""), CheckOutcome::NotMatched);
}

// The hash verified for a name without one costs what a new user's does: same scheme, same parameters.
TEST(HashedCheck, TheStandInForAMissingHashHasTheCostOfNewHashes) {
    const std::string_view standIn = user_store::kNoUserHash;
    const std::string fresh = user_store::HashPassword("pw");
    // Keeps a hash up to the dollar that ends its parameter field. The search starts at index 3,
    // past the scheme's leading marker, so a hash beginning $y$j9T$ gives $y$j9T. Equal results
    // mean the same scheme and parameters, while salts may differ.
    const auto parameters = [](std::string_view hash) { return hash.substr(0, hash.find('$', 3)); };
    EXPECT_EQ(parameters(standIn), parameters(fresh));
    EXPECT_TRUE(user_store::IsPasswordHash(standIn));
    // The constant must be well formed, and the empty password must not verify against it.
    EXPECT_FALSE(user_store::VerifyPassword("", standIn));
}

TEST(HashedCheck, AHashAskingForTooMuchWorkFailsRatherThanStall) {
    TemporaryFolder folder;
    const std::string path = folder / "test.mdb";
    // Each row names a cost beyond what a check may spend, with filler bodies of 'a', so only the
    // cost decides the outcome.
    MakeFile(path,
             {{"slow-bcrypt", "$2b$31$" + std::string(53, 'a')},
              {"slow-sha", "$6$rounds=999999999$salt$" + std::string(86, 'a')},
              {"slow-yescrypt", "$y$jPT$" + std::string(22, 'a') + "$" + std::string(43, 'a')}},
             "crypt");
    Session session(path);
    for (const char *name : {"slow-bcrypt", "slow-sha", "slow-yescrypt"}) {
        const Failure failure = FailureOf([&] { session.Check(name, "pw"); });
        EXPECT_TRUE(failure.thrown) << name << " was answered";
        // The message must hold no '$', so no part of the stored hash reaches the caller through
        // an error.
        EXPECT_EQ(failure.message.find('$'), std::string::npos) << failure.message;
    }
}

bool MapsHold(const std::string &maps, std::string_view piece) {
    return maps.find(piece) != std::string::npos;
}

// /proc/<process>/maps lists the files mapped into that process; "self" is the test process.
std::string MapsOf(const std::string &process) {
    std::ifstream file("/proc/" + process + "/maps");
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A stored hash is untrusted bytes: the program that checks never parses it. The reader verifies it, and
// only "matched" or "not matched" comes back, under hashed storage and for a name without a hash alike.
TEST(HashedCheck, TheStoredHashIsVerifiedInTheReaderNotInTheProgram) {
    TemporaryFolder folder;
    const std::string path = folder / "test.mdb";
    MakeFile(path, {{"alice", user_store::HashPassword("wonderland", 1)}}, "crypt");
    Session session(path);
    EXPECT_EQ(session.Check("alice", "wonderland"), CheckOutcome::Matched);
    EXPECT_EQ(session.Check("carol", "wonderland"), CheckOutcome::NotMatched);
    // Only a ReaderBackend exposes the pid of the separate reader process that ran both checks.
    const auto *reader = dynamic_cast<data::reader::ReaderBackend *>(session.connection.Backend());
    ASSERT_NE(reader, nullptr);
    // The hashing library must be mapped in the reader and never in the test process, after a
    // match and after a miss alike.
    EXPECT_FALSE(MapsHold(MapsOf("self"), "userlogin-hash.so"));
    EXPECT_TRUE(MapsHold(MapsOf(std::to_string(reader->ReaderPid())), "userlogin-hash.so"));
}

// The cost bound lets through hashes that are each affordable; a file holding many of them for one name
// must still not hold the check past the statement's deadline: the reader is ended and the check fails.
TEST(HashedCheck, ManyCostlyHashesForOneNameEndAtTheDeadline) {
    TemporaryFolder folder;
    const std::string path = folder / "test.mdb";
    // Each bcrypt hash at cost 12 is affordable on its own; only their number together outruns the
    // deadline.
    const std::string costly = HashWith("$2b$", 12, "pw");
    {
        auto db = sqlite::Database::OpenReadWrite(path);
        // Unlike MakeFile's table, this one has no UNIQUE and no NOCASE. That lets alice hold
        // kMaxStoredPasswordsPerName rows, each with the same costly hash.
        db.Execute(
            "create table userinfo(name TEXT, password TEXT); create table userlogin_settings(key TEXT "
            "PRIMARY KEY, value TEXT); insert into userlogin_settings values('password_storage', 'crypt')");
        sqlite::Statement insert(db, "insert into userinfo values('alice', ?)");
        for (std::size_t i = 0; i < user_store::kMaxStoredPasswordsPerName; ++i) {
            insert.BindText(1, costly);
            insert.Step();
            insert.Reset();
        }
    }
    TADOConnection connection;
    TADOQuery query;
    user_store::UserStore store(connection, query);
    // Set before Open so that every statement of this store, the check included, runs under the
    // one-second bound.
    connection.SetCommandTimeout(std::chrono::milliseconds(1000));
    store.Open(user_store::UserDatabaseFileConnectionString("", path));
    const auto start = std::chrono::steady_clock::now();
    const Failure failure = FailureOf([&] { store.Check("alice", "pw"); });
    const auto took = std::chrono::steady_clock::now() - start;
    // The message must name the one-second deadline that ended the check.
    EXPECT_NE(failure.message.find("did not answer within 1 s"), std::string::npos) << failure.message;
    // 1800 ms allows the 1 s deadline plus a margin for ending the reader.
    EXPECT_LT(took, std::chrono::milliseconds(1800));
    // A new reader serves the next check, which the same bound still ends.
    EXPECT_TRUE(FailureOf([&] { store.Check("alice", "pw"); }).thrown);
}

TEST(PasswordStorageSetting, DecidesTheCheck) {
    TemporaryFolder folder;
    struct Case {
        const char *label;
        std::optional<std::string> storage;
        bool withRow;
        PasswordStorage expected;
    };
    // Without the row, the stored text is the password itself: today's check, typed hash and all.
    const std::string hash = user_store::HashPassword("pw");
    // Two files: one with no settings table, read as PlainText, and one with "crypt", read as
    // Crypt.
    for (const Case &c : {Case{"no settings table", std::nullopt, false, PasswordStorage::PlainText},
                          Case{"crypt", "crypt", true, PasswordStorage::Crypt}}) {
        const std::string path = folder / (std::string(c.label) + ".mdb");
        MakeFile(path, {{"plain", "pw"}, {"hashed", hash}}, c.storage);
        Session session(path);
        ASSERT_EQ(session.storage, c.expected) << c.label;
        const bool hashed = c.expected == PasswordStorage::Crypt;
        // Under PlainText the stored text is compared as typed: "plain" matches pw, and "hashed"
        // matches only when its hash itself is typed. Under Crypt the outcome of each check is
        // reversed.
        EXPECT_EQ(session.Check("plain", "pw"), hashed ? CheckOutcome::NotMatched : CheckOutcome::Matched);
        EXPECT_EQ(session.Check("hashed", "pw"), hashed ? CheckOutcome::Matched : CheckOutcome::NotMatched);
        EXPECT_EQ(session.Check("hashed", hash), hashed ? CheckOutcome::NotMatched : CheckOutcome::Matched);
    }

    const std::string emptySettings = folder / "empty-settings.mdb";
    MakeFile(emptySettings, {{"plain", "pw"}}, "crypt");
    // A settings table with no rows is read as PlainText, the same as a file with no table.
    sqlite::Database::OpenReadWrite(emptySettings).Execute("delete from userlogin_settings");
    Session session(emptySettings);
    EXPECT_EQ(session.storage, PasswordStorage::PlainText);
    EXPECT_EQ(session.Check("plain", "pw"), CheckOutcome::Matched);
}

TEST(PasswordStorageSetting, AStorageThisProgramDoesNotKnowFails) {
    TemporaryFolder folder;
    for (const std::optional<std::string> &value :
         {std::optional<std::string>("argon2"), std::optional<std::string>("")}) {
        // The file name carries the value's length, 6 for argon2 and 0 for the other value, so
        // each value gets its own file.
        const std::string path = folder / ("unknown-" + std::to_string(value->size()) + ".mdb");
        MakeFile(path, {{"alice", "pw"}}, value);
        // The Session constructor throws because Open refuses a storage value it does not know.
        EXPECT_THROW(Session{path}, EDatabaseError) << *value;
    }
    const std::string nullValue = folder / "null.mdb";
    MakeFile(nullValue, {{"alice", "pw"}}, "crypt");
    // A NULL value fails as an unknown value does; it is not read as the plain text of an absent
    // row.
    sqlite::Database::OpenReadWrite(nullValue).Execute("update userlogin_settings set value = null");
    EXPECT_THROW(Session{nullValue}, EDatabaseError);
}

TEST(PasswordStorageSetting, UnreadStorageFailsTheCheck) {
    TemporaryFolder folder;
    const std::string path = folder / "test.mdb";
    MakeFile(path, {{"alice", "pw"}}, "rot13");
    TADOConnection connection;
    TADOQuery query;
    user_store::UserStore store(connection, query);
    EXPECT_THROW(store.Open(user_store::UserDatabaseFileConnectionString("", path)), EDatabaseError);
    // After Open fails, the kind stays Unknown, and Check refuses with EDatabaseError rather than
    // comparing as plain text.
    EXPECT_EQ(store.Storage(), PasswordStorage::Unknown);
    EXPECT_THROW(store.Check("alice", "pw"), EDatabaseError);
}

TEST(PasswordStorageSetting, AccessFormatFilesKeepTodaysCheck) {
    // An Access-format file opened with its database password. It is read as plain text, and the
    // password comparison is case-sensitive.
    Session session(std::string(ACCESS_TEST_DATA) + "/ascii.mdb", "dbpass");
    EXPECT_EQ(session.storage, PasswordStorage::PlainText);
    EXPECT_EQ(session.Check("alice", "secret"), CheckOutcome::Matched);
    EXPECT_EQ(session.Check("alice", "Secret"), CheckOutcome::NotMatched);
}

} // namespace
