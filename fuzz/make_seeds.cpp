// Writes the seed inputs of the harnesses into <data folder>/fuzz/<harness>/seed-*, from user databases
// made with WriteUserDatabase and from the Access-format test files in <data folder>/access. Run by hand
// when the seeds need renewing: encrypted seeds get a fresh salt each time.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "data/access/rc4.h"
#include "data/sqlite/cipher_format.h"
#include "data/sqlite/sqlite_handle.h"
#include "test_database.h"
#include "tools/user_database_writer.h"
#include "user_store/password_hash.h"
#include "user_store/user_database.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Reads a whole file. One that fails to open or is empty throws, so no seed is written from
// nothing, and main reports the path.
Bytes ReadBytes(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    Bytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!file || bytes.empty())
        throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

// Creates the harness folder first and truncates, so a renewed seed fully replaces the old one of
// the same name.
void WriteSeed(const fs::path &folder, const std::string &name, std::span<const std::uint8_t> bytes) {
    fs::create_directories(folder);
    std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + (folder / name).string());
}

// Takes the string's size rather than stopping at NUL, so the NUL separators in the message seeds
// survive.
void WriteSeed(const fs::path &folder, const std::string &name, const std::string &text) {
    WriteSeed(folder, name, std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
}

// Rows with mixed letter case, non-ASCII names and passwords, a missing name, a missing password,
// and an empty name with an empty password.
const std::vector<UserRow> kUsers = {
    {"admin", "admin"}, {"alice", "wonderland"}, {"Bob", "secret"},        {"José", "olé"},
    {"张三", "密码"},   {std::nullopt, "null"},  {"nopass", std::nullopt}, {"", ""},
};

// Builds the database in a temporary folder and returns its bytes. By default there is no key, the
// default layout and generation 4.
Bytes UserDatabase(const std::vector<UserRow> &rows, const std::string &key = {},
                   const UserDatabaseLayout &layout = {}, int generation = 4) {
    TemporaryFolder folder;
    WriteUserDatabase(folder / "seed.db", rows, key, layout, generation);
    return ReadBytes(folder / "seed.db");
}

// Passwords in crypt(3) form, as the tool's files keep them: the harness then runs the hashed check. The
// cheapest cost, so that the inputs grown from it stay fast to run.
Bytes HashedUserDatabase() {
    TemporaryFolder folder;
    WriteUserDatabase(folder / "seed.db", {{"admin", user_store::HashPassword("admin", 1)},
                                           {"alice", user_store::HashPassword("wonderland", 1)},
                                           {"nopass", std::nullopt},
                                           {"plain", "not a hash"}});
    // Reopens the written file to add a settings table whose password_storage row says crypt; the
    // "plain" row keeps a value that is no hash.
    sqlite::Database::OpenReadWrite(folder / "seed.db")
        .Execute("create table userlogin_settings(key text primary key, value text); "
                 "insert into userlogin_settings values ('password_storage', 'crypt')");
    return ReadBytes(folder / "seed.db");
}

// Each seed changes one thing: the full user list, no rows, no name index, or digit strings under
// BLOB and INTEGER column types. The hashed file is the last seed.
void SqliteSeeds(const fs::path &out) {
    WriteSeed(out, "seed-users.db", UserDatabase(kUsers));
    WriteSeed(out, "seed-empty-table.db", UserDatabase({}));
    UserDatabaseLayout noIndex;
    noIndex.nameIndex = false;
    WriteSeed(out, "seed-no-index.db", UserDatabase(kUsers, {}, noIndex));
    UserDatabaseLayout typed;
    typed.nameColumn = "name BLOB";
    typed.passwordColumn = "password INTEGER";
    WriteSeed(out, "seed-typed-columns.db", UserDatabase({{"42", "1234"}, {"admin", "007"}}, {}, typed));
    WriteSeed(out, "seed-hashed.db", HashedUserDatabase());
}

// The plain image under the encryption: what the harness's modes 1 to 4 take.
Bytes Decrypted(const Bytes &file) {
    // Unlocks with the same raw test key the seeds were written with, trying the standard
    // generations; the matched generation gives the page size.
    const auto keys = sqlite::cipher::Unlock(file, kRawTestKey, sqlite::cipher::StandardGenerations());
    const std::size_t pageSize = keys.GetGeneration().pageSize;
    // The image keeps the file's size, and a trailing piece shorter than a page stays zero. Pages
    // count from 1: with a page size of 1024, offset 2048 is page 3. Any page that fails to
    // decrypt throws.
    Bytes image(file.size());
    for (std::size_t offset = 0; offset + pageSize <= file.size(); offset += pageSize)
        if (!sqlite::cipher::DecryptPage(keys, std::uint32_t(offset / pageSize + 1),
                                         std::span(file).subspan(offset, pageSize),
                                         std::span(image).subspan(offset, pageSize)))
            throw std::runtime_error("a seed page does not decrypt");
    return image;
}

void SqlcipherSeeds(const fs::path &out) {
    for (int generation = 1; generation <= 4; ++generation) {
        const Bytes file = UserDatabase(kUsers, kRawTestKey, {}, generation);
        const std::string suffix = "-gen" + std::to_string(generation);
        // A leading 0 marks the ciphertext seed. The image seed below instead starts with its
        // generation number, 1 to 4.
        Bytes seed{0};
        seed.insert(seed.end(), file.begin(), file.end());
        WriteSeed(out, "seed-ciphertext" + suffix, seed);
        const Bytes image = Decrypted(file);
        // assign drops the ciphertext and keeps only the mode byte before the image is appended.
        seed.assign(1, std::uint8_t(generation));
        seed.insert(seed.end(), image.begin(), image.end());
        WriteSeed(out, "seed-image" + suffix, seed);
    }
}

// The header's password field cleared under its fixed encoding, so that the file opens with any password.
Bytes WithoutPassword(Bytes file) {
    constexpr std::size_t kEncodedStart = 0x18, kPassword = 0x42, kPasswordBytes = 40;
    constexpr std::uint8_t kKey[] = {0xC7, 0xDA, 0x39, 0x6B};
    // The 128 bytes from kEncodedStart are decoded in place, the 40 bytes at kPassword are zeroed,
    // and a second Rc4Apply with the same key encodes them again. The zeroed range, 0x42 to 0x6A,
    // lies inside the decoded span, 0x18 to 0x98.
    const std::span header(file.data() + kEncodedStart, 128);
    jet::Rc4Apply(kKey, header);
    std::fill_n(file.begin() + kPassword, kPasswordBytes, 0);
    jet::Rc4Apply(kKey, header);
    return file;
}

void AccessSeeds(const fs::path &access, const fs::path &out) {
    // Reads ascii.mdb, unicode.mdb and empty.mdb from the access folder and writes each one
    // without its password.
    for (const char *name : {"ascii", "unicode", "empty"})
        WriteSeed(out, std::string("seed-") + name + "-no-password.mdb",
                  WithoutPassword(ReadBytes(access / (std::string(name) + ".mdb"))));
}

void ConnectionStringSeeds(const fs::path &out) {
    // The placeholder stays literal in the seeds; the connection-string harness puts in its own
    // folder when it runs.
    const std::string folder = "|DataDirectory|";
    const std::string own = user_store::UserDatabaseConnectionString("", folder);
    std::string access = user_store::UserDatabaseConnectionString("dbpass", folder);
    // 8 is the length of "test.mdb". If that name were absent, find would give npos and replace
    // would throw std::out_of_range, which main reports.
    access.replace(access.find("test.mdb"), 8, "access.mdb");
    const std::string provider = "Provider=Microsoft.Jet.OLEDB.4.0;";
    // Besides the program's own strings, these cover a kept password, both quote styles with
    // doubled quotes, keys repeated in another case, empty and bare entries, broken quoting,
    // another provider, and missing or wrong data sources.
    const std::pair<const char *, std::string> seeds[] = {
        {"own-plain", own},
        {"own-access", access},
        {"persist-true", provider + "Data Source=|DataDirectory|/test.mdb;PWD=x;Persist Security Info=True"},
        {"quoted", " provider = \"Microsoft.Jet.OLEDB.4.0\" ; Data Source = '|DataDirectory|/test.mdb' ;"
                   "Password=\"a\"\"b;\";pwd='it''s'"},
        {"last-wins",
         "Data Source=nowhere;PROVIDER=microsoft.jet.oledb.4.0;DATA SOURCE=|DataDirectory|/test.mdb"},
        {"bare-words", provider + ";;bare;=novalue;Data Source=|DataDirectory|/test.mdb;"},
        {"unterminated-quote", provider + "Data Source=\"|DataDirectory|/test.mdb"},
        {"text-after-quote", provider + "Data Source='|DataDirectory|/test.mdb'x"},
        {"other-provider", "Provider=SQLOLEDB;Data Source=|DataDirectory|/test.mdb"},
        {"no-data-source", provider + "Jet OLEDB:Database Password=x"},
        {"folder-as-file", provider + "Data Source=|DataDirectory|"},
        {"missing-file", provider + "Data Source=|DataDirectory|/none.mdb"},
    };
    for (const auto &[name, text] : seeds)
        WriteSeed(out, std::string("seed-") + name, text);
}

// Up to three secrets, then the message, NUL between them.
void MessageTextSeeds(const fs::path &out) {
    using namespace std::string_literals;
    // The text before each NUL is a secret and the rest is the message. "short-quoted" has two
    // secrets, one shorter than 4 bytes; "file-reason" has no NUL, so all of it is message.
    const std::pair<const char *, std::string> seeds[] = {
        {"latin1", "Typed-\xe2\x82\xacuro-P\xc3\xa4ssword\0"s
                   "no match for \"Typed-\x80uro-P\xe4ssword\""s},
        {"byte-sequence",
         "p\xe2\x82\xacss\0"s
         "character with byte sequence 0xe2 0x82 0xac in encoding \"UTF8\" has no equivalent"s},
        {"joined-by-a-control", "hunter22\0"s
                                "hun\x01ter22 and hunter\t22"s},
        {"short-quoted", "ab\0alice\0"s
                         "role \"ab\" or 'alice'\n\thint"s},
        {"file-reason", "could not load private key file \"/nonexistent/k\": \xa4\xeb"s},
    };
    for (const auto &[name, text] : seeds)
        WriteSeed(out, std::string("seed-") + name, text);
}

} // namespace

int main(int argc, char **argv) {
    // Exit status is 2 for wrong use, 1 when any seed step throws, and 0 once all seeds are
    // written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <tests/data folder>\n", argv[0]);
        return 2;
    }
    const fs::path data = argv[1];
    try {
        // Each harness's seeds go to data/fuzz/<harness>. A throw skips the remaining steps.
        SqliteSeeds(data / "fuzz/sqlite_file_fuzzer");
        SqlcipherSeeds(data / "fuzz/sqlcipher_file_fuzzer");
        AccessSeeds(data / "access", data / "fuzz/access_file_fuzzer");
        ConnectionStringSeeds(data / "fuzz/connection_string_fuzzer");
        MessageTextSeeds(data / "fuzz/message_text_fuzzer");
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
