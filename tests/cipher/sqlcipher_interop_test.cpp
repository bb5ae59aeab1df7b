// Files exchanged with Debian's `sqlcipher` command (SQLCipher 3.4.1), an independent reader and writer of
// the format: generation 3 is its default, generations 2 and 1 its older settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>

#include "cipher_test_support.h"
#include "test_database.h"
#include "tools/user_database_writer.h"

namespace {

using namespace cipher_test;

// A fixed path; SetUp skips every test when it is absent rather than failing.
constexpr char kSqlcipher[] = "/usr/bin/sqlcipher";

struct Peer {
    const char *name;
    int generation;
    const char *settings; // what makes the command read and write that generation
    std::string key;
};

// The first key is a passphrase with single quotes inside, so Quoted's doubling is exercised; the
// others use the raw key form.
const Peer kPeers[] = {
    {"Generation3Passphrase", 3, "", "correct horse 'battery'"},
    {"Generation3RawKey", 3, "", kRawKey},
    {"Generation2RawKey", 2, "PRAGMA kdf_iter = 4000;\n", kRawKey},
    {"Generation1RawKey", 1, "PRAGMA kdf_iter = 4000;\nPRAGMA cipher_use_hmac = OFF;\n", kRawKey},
};

void PrintTo(const Peer &peer, std::ostream *out) { *out << peer.name; }

// Wraps text in quote and doubles each quote inside, as SQL escapes it: Quoted("it's", '\'') gives
// 'it''s'.
std::string Quoted(const std::string &text, char quote) {
    std::string out(1, quote);
    for (char c : text) {
        out += c;
        if (c == quote)
            out += quote;
    }
    return out + quote;
}

class SqlcipherPeer : public testing::TestWithParam<Peer> {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kSqlcipher))
            GTEST_SKIP() << kSqlcipher << " is missing (Debian package sqlcipher)";
    }

    // Runs `sql` on `path` after the key and the peer's settings; its standard output.
    std::string Run(const std::string &path, const std::string &sql) {
        const Peer &peer = GetParam();
        // The raw-key form is an SQL string in double quotes holding x'...'.
        const std::string key = peer.key.starts_with("x'") ? Quoted(peer.key, '"') : Quoted(peer.key, '\'');
        WriteFile(folder / "script.sql", "PRAGMA key = " + key + ";\n" + peer.settings + sql);
        // The script goes in on standard input; -batch keeps the command non-interactive, and its
        // error output is kept in errors.txt to explain a failure.
        const std::string command = std::string(kSqlcipher) + " -batch " + Quoted(path, '\'') + " < " +
                                    Quoted(folder / "script.sql", '\'') + " 2> " +
                                    Quoted(folder / "errors.txt", '\'');
        std::FILE *pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            throw std::runtime_error("cannot run sqlcipher");
        std::string out;
        char buffer[4096];
        // Reads until fread returns 0, at the end of the command's output.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        // pclose returns the command's wait status, which is 0 only for a normal exit with status
        // 0.
        const int status = ::pclose(pipe);
        EXPECT_EQ(status, 0) << ReadFile(folder / "errors.txt");
        return out;
    }

    TemporaryFolder folder;
};

TEST_P(SqlcipherPeer, ReadsWhatOurWriterWrites) {
    const Peer &peer = GetParam();
    const std::string path = folder / "ours.db";
    // Our writer makes the file at the peer's generation with the peer's key; the rows include
    // Chinese text and a NULL password.
    WriteUserDatabase(path, {{"admin", "secret"}, {"张三", "密码"}, {"nobody", std::nullopt}}, peer.key, {},
                      peer.generation);
    // The command prints rows in its default list mode, fields joined by '|', NULL shown through
    // ifnull, then the integrity check's ok.
    EXPECT_EQ(Run(path, "select name, ifnull(password, 'NULL') from userinfo order by rowid;\n"
                        "pragma integrity_check;\n"),
              "admin|secret\n张三|密码\nnobody|NULL\nok\n");
}

TEST_P(SqlcipherPeer, WritesWhatOurVfsReads) {
    const Peer &peer = GetParam();
    const std::string path = folder / "theirs.db";
    // The command creates the file itself, 3000 rows built by a recursive CTE, under the peer's
    // key and settings.
    Run(path, "create table t(a, b);\n"
              "with recursive n(i) as (select 1 union all select i + 1 from n where i < 3000)\n"
              "insert into t select i, printf('written by sqlcipher %d', i) from n;\n");

    auto keys = UnlockFile(path, peer.key);
    // A raw key skips the only difference between generations 2 and 3.
    const bool raw = peer.key.starts_with("x'");
    // So Generation2RawKey expects 3, and each other peer its own generation.
    EXPECT_EQ(keys.GetGeneration().number, raw && peer.generation == 2 ? 3 : peer.generation);
    sqlite::cipher::CipherVfs vfs(std::move(keys));
    Connection db(vfs, path);
    EXPECT_EQ(db.Scalar("select count(*) from t"), "3000");
    EXPECT_EQ(db.Scalar("select b from t where a = 2999"), "written by sqlcipher 2999");
    EXPECT_EQ(db.Scalar("pragma integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Peers, SqlcipherPeer, testing::ValuesIn(kPeers),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
