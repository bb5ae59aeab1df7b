// userlogin-users: the operator's tool for the user database of userlogin. See userlogin-users.1.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "data/database_error.h"
#include "data/files/regular_file.h"
#include "data/secret.h"
#include "file_sharing.h"
#include "process/core_dumps.h"
#include "progress.h"
#include "refused_rows.h"
#include "secret_input.h"
#include "statement_guard.h"
#include "tools/user_database_writer.h"
#include "user_csv.h"
#include "user_rules.h"
#include "user_store/password_hash.h"
#include "user_store/user_database.h"
#include "user_store/user_store.h"
#include "users_file.h"
#include "verb_report.h"
#ifdef USERLOGIN_USERS_TEST_PAUSE_HOOK
#include "test_pause.h"
#endif

namespace {

using users_tool::FileFormat;
using users_tool::UsersFile;

// Exit statuses as the help text states them: main returns kUsage for a UsageError and kFailed for
// any other exception.
constexpr int kDone = 0, kFailed = 1, kUsage = 2;

const char kUsageText[] =
    "Usage: userlogin-users VERB [OPTION...] ARGUMENT...\n"
    "Changes the user database (table userinfo) of userlogin.\n"
    "\n"
    "  create [--format sqlcipher4|sqlcipher3|sqlite] [--plain-passwords] [--group NAME] FILE\n"
    "                         --group NAME: the file is that group's to read (mode 0640)\n"
    "  add FILE NAME          adds a user; the password from a prompt or the first line of input\n"
    "  passwd FILE NAME       sets a user's password, read as for add\n"
    "  remove FILE NAME\n"
    "  list FILE              the names in the window's order, one a line\n"
    "  import FILE SOURCE [--source-password-file F]\n"
    "                         adds the users of an Access, SQLite, SQLCipher or CSV (name,password) file\n"
    "  rekey FILE [--new-password-file F]\n"
    "                         sets a new database password; an empty one makes a plain SQLite file\n"
    "\n"
    "The database password: USERLOGIN_DB_PASSWORD when set, else --database-password-file F, else a\n"
    "prompt on a terminal, else empty.\n"
    "Each change ends with a line saying what was done; --quiet leaves it out, and the progress shown on a\n"
    "terminal during long work.\n"
    "  --help, --version\n"
    "Exit status: 0 done, 1 failed, 2 usage.\n";

// Argument faults, kept apart from other exceptions so main can answer with status 2 and a pointer
// to --help.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The first word that is no option is the verb and the rest are operands; an option given twice
// keeps its last value, since values is assigned by name.
struct Arguments {
    std::string verb;
    std::vector<std::string> operands;
    std::map<std::string, std::string> values; // options with a value
    std::set<std::string> flags;
    bool help = false;
    bool version = false;
};

// The options that take a value and those that take none; a word starting with '-' that is in
// neither list is refused for every verb.
const std::set<std::string> kValueOptions = {"--format", "--database-password-file", "--source-password-file",
                                             "--new-password-file", "--group"};
const std::set<std::string> kFlagOptions = {"--plain-passwords", "--quiet"};

// operands is the exact count a verb takes; options lists those it accepts besides
// --database-password-file and --quiet, which Parse allows for every verb.
struct VerbShape {
    std::size_t operands;
    std::set<std::string> options;
};
const std::map<std::string, VerbShape> kVerbs = {
    {"create", {1, {"--format", "--plain-passwords", "--group"}}},
    {"add", {2, {}}},
    {"passwd", {2, {}}},
    {"remove", {2, {}}},
    {"list", {1, {}}},
    {"import", {2, {"--source-password-file"}}},
    {"rekey", {1, {"--new-password-file"}}},
};

// Options may stand anywhere among the words, as --name=value or --name value. For example 'import
// users.db old.csv --source-password-file pw' gives the verb import, the operands users.db and
// old.csv, and the value pw. A flag written with '=' is refused as an unknown option: '--quiet=1'
// matches neither list.
Arguments Parse(int argc, char **argv) {
    Arguments parsed;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // Once --help or --version is seen, verb and operands go unchecked, so 'userlogin-users
        // nonsense --help' still prints the help.
        if (!optionsEnd && (word == "--help" || word == "-h")) {
            parsed.help = true;
            continue;
        }
        if (!optionsEnd && word == "--version") {
            parsed.version = true;
            continue;
        }
        // After '--' every word is a verb or an operand, so a path beginning with '-' can be
        // given.
        if (!optionsEnd && word == "--") {
            optionsEnd = true;
            continue;
        }
        // A lone '-' is a word, not an option.
        if (!optionsEnd && word.starts_with("-") && word.size() > 1) {
            std::string name = word, value;
            bool hasValue = false;
            if (const auto equals = word.find('='); equals != std::string::npos) {
                name = word.substr(0, equals);
                value = word.substr(equals + 1);
                hasValue = true;
            }
            if (kFlagOptions.contains(name) && !hasValue) {
                parsed.flags.insert(name);
            } else if (kValueOptions.contains(name)) {
                if (!hasValue) {
                    if (i + 1 >= argc)
                        throw UsageError(name + " needs a value");
                    // The next word is taken as the value even when it begins with '-'.
                    value = argv[++i];
                }
                parsed.values[name] = value;
            } else {
                throw UsageError("unknown option " + name);
            }
            continue;
        }
        if (parsed.verb.empty())
            parsed.verb = word;
        else
            parsed.operands.push_back(word);
    }
    if (parsed.help || parsed.version)
        return parsed;
    const auto shape = kVerbs.find(parsed.verb);
    if (shape == kVerbs.end())
        throw UsageError(parsed.verb.empty() ? "no verb given" : "unknown verb " + parsed.verb);
    // The count must match exactly: 'add FILE' alone fails saying add takes 2 arguments.
    if (parsed.operands.size() != shape->second.operands)
        throw UsageError(parsed.verb + " takes " + std::to_string(shape->second.operands) + " argument" +
                         (shape->second.operands == 1 ? "" : "s"));
    auto allowed = shape->second.options;
    allowed.insert("--database-password-file");
    allowed.insert("--quiet");
    for (const auto &[name, value] : parsed.values)
        if (!allowed.contains(name))
            throw UsageError(parsed.verb + " takes no " + name);
    for (const auto &name : parsed.flags)
        if (!allowed.contains(name))
            throw UsageError(parsed.verb + " takes no " + name);
    return parsed;
}

std::optional<std::string> ValueOf(const Arguments &arguments, const std::string &name) {
    const auto found = arguments.values.find(name);
    return found == arguments.values.end() ? std::nullopt : std::optional(found->second);
}

bool Quiet(const Arguments &arguments) { return arguments.flags.contains("--quiet"); }

// The database password setting of the tool; a prompt names the file, and asks twice for a new file.
data::Secret DatabasePassword(const Arguments &arguments, bool newFile) {
    // The environment variable wins; its bytes are wiped in the environment block and the variable
    // removed, so it can no longer be read from this process's environment.
    if (char *value = std::getenv("USERLOGIN_DB_PASSWORD")) {
        data::Secret secret(value);
        data::Wipe(value, std::strlen(value));
        ::unsetenv("USERLOGIN_DB_PASSWORD");
        return secret;
    }
    if (const auto file = ValueOf(arguments, "--database-password-file"))
        return users_tool::ReadPasswordFile(*file);
    if (users_tool::OnTerminal())
        return newFile ? users_tool::Prompt("Database password of the new file " + arguments.operands[0],
                                            "The same database password again")
                       : users_tool::Prompt("Database password of " + arguments.operands[0]);
    // With none of these the password is empty; Create then makes a plain SQLite file unless
    // --format says otherwise.
    return {};
}

// Only add calls this: passwd and remove look a name up as it stands, so they work on any name
// already stored.
void CheckName(const std::string &name) {
    if (const auto refusal = users_tool::NameRefusal(name))
        throw EDatabaseError(std::string(users_tool::Sentence(*refusal)));
}

// On a terminal the password is asked for twice; otherwise the first line of standard input is
// read. The refusal rules apply after reading, for add and passwd alike.
data::Secret UserPassword(const std::string &name, bool add) {
    data::Secret password =
        users_tool::OnTerminal()
            ? users_tool::Prompt((add ? "Password for the new user " : "New password for ") + name,
                                 "The same password again")
            : users_tool::FirstLineOfInput();
    if (const auto refusal = users_tool::PasswordRefusal(password.View()))
        throw EDatabaseError(std::string(users_tool::Sentence(*refusal)));
    return password;
}

// count(*) is read as text and parsed, giving e.g. '1 user' or '3 users'; no result row gives 0.
std::string UserCount(sqlite::Database &db) {
    sqlite::Statement count(db, "select count(*) from userinfo");
    const long long users = count.Step() ? std::stoll(std::string(count.ColumnText(0))) : 0;
    return std::to_string(users) + (users == 1 ? " user" : " users");
}

// Compares with `name = ?`, so the name column's collation decides what matches.
constexpr char kFindName[] = "select 1 from userinfo where name = ? limit 1";

// Reset before binding clears any earlier run; reset after so the prepared statement is not left
// active while other statements write.
bool NameIsThere(sqlite::Statement &find, std::string_view name) {
    find.Reset();
    find.BindText(1, name);
    const bool there = find.Step();
    find.Reset();
    return there;
}

bool NameIsThere(sqlite::Database &db, std::string_view name) {
    sqlite::Statement find(db, kFindName);
    return NameIsThere(find, name);
}

FileFormat FormatNamed(const std::string &name) {
    if (name == "sqlcipher4")
        return FileFormat::Cipher4;
    if (name == "sqlcipher3")
        return FileFormat::Cipher3;
    if (name == "sqlite")
        return FileFormat::Plain;
    throw UsageError("--format is sqlcipher4, sqlcipher3 or sqlite, not " + name);
}

// lstat makes a dangling symlink count as existing too. The existing file and the group are
// checked before any password is asked for, and the group before the file is made, so a refusal
// leaves nothing behind. Without --format an empty password gives plain SQLite and any other
// SQLCipher 4.
int Create(const Arguments &arguments) {
    const std::string &path = arguments.operands[0];
    std::optional<FileFormat> format;
    if (const auto name = ValueOf(arguments, "--format"))
        format = FormatNamed(*name);
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0)
        throw EDatabaseError("\"" + path + "\" exists; create makes new files only");
    std::optional<gid_t> group;
    if (const auto name = ValueOf(arguments, "--group"))
        group = users_tool::GroupToShareWith(*name);
    const data::Secret password = DatabasePassword(arguments, true);
    if (!format)
        format = password.Empty() ? FileFormat::Plain : FileFormat::Cipher4;
    const bool plainPasswords = arguments.flags.contains("--plain-passwords");
    UsersFile file = UsersFile::New(plainPasswords);
    file.Create(path, password.View(), users_tool::GenerationOf(*format));
    // On failure ShareWithGroup removes the new file and throws, so no report follows.
    if (group)
        users_tool::ShareWithGroup(path, *group);
    users_tool::Report(Quiet(arguments), "created " + path + ", " +
                                             users_tool::FormatText(users_tool::GenerationOf(*format)) +
                                             (plainPasswords ? ", plain-text" : ", hashed") + " passwords, " +
                                             users_tool::ReadersText(path));
    return kDone;
}

// Whether the name is there is decided before the user's password is read, so a wrong name fails
// without a prompt. Both statements bind the stored form as 1 and the name as 2, and StoredForm of
// the loaded file gives what is stored.
int AddOrPasswd(const Arguments &arguments, bool add) {
    const std::string &path = arguments.operands[0];
    const std::string &name = arguments.operands[1];
    if (add)
        CheckName(name);
    const data::Secret databasePassword = DatabasePassword(arguments, false);
    UsersFile file = UsersFile::Load(path, databasePassword.View());
    if (add && NameIsThere(file.Db(), name))
        throw EDatabaseError("A user named \"" + name + "\" is already there");
    if (!add && !NameIsThere(file.Db(), name))
        throw EDatabaseError("There is no user named \"" + name + "\"");
    const data::Secret password = UserPassword(name, add);
    const data::Secret stored(file.StoredForm(password.View()));
    sqlite::Statement change(file.Db(), add ? "insert into userinfo(password, name) values(?, ?)"
                                            : "update userinfo set password = ? where name = ?");
    change.BindText(1, stored.View());
    change.BindText(2, name);
    change.Step();
    // Counted from the changed database before Save, for the report.
    const std::string users = UserCount(file.Db());
    file.Save(path, databasePassword.View());
    users_tool::Report(Quiet(arguments), add ? "added \"" + name + "\" to " + path + " (" + users + ")"
                                             : "set a new password for \"" + name + "\" in " + path);
    return kDone;
}

// The delete uses the same `name = ?` comparison as the check, so it removes every row the check
// would find.
int Remove(const Arguments &arguments) {
    const std::string &path = arguments.operands[0];
    const data::Secret databasePassword = DatabasePassword(arguments, false);
    UsersFile file = UsersFile::Load(path, databasePassword.View());
    if (!NameIsThere(file.Db(), arguments.operands[1]))
        throw EDatabaseError("There is no user named \"" + arguments.operands[1] + "\"");
    sqlite::Statement remove(file.Db(), "delete from userinfo where name = ?");
    remove.BindText(1, arguments.operands[1]);
    remove.Step();
    const std::string users = UserCount(file.Db());
    file.Save(path, databasePassword.View());
    users_tool::Report(Quiet(arguments),
                       "removed \"" + arguments.operands[1] + "\" from " + path + " (" + users + " left)");
    return kDone;
}

// Reads the names through UserStore, which gives them in the window's order; the output is
// gathered and written at once, and a failed flush, such as to a full disk or a closed pipe, gives
// status 1.
int List(const Arguments &arguments) {
    const data::Secret databasePassword = DatabasePassword(arguments, false);
    const users_tool::Deadline deadline("Reading the names");
    TADOConnection connection;
    TADOQuery query;
    user_store::UserStore store(connection, query);
    connection.SetCommandTimeout(users_tool::kReaderDeadline);
    std::string text =
        user_store::UserDatabaseFileConnectionString(databasePassword.View(), arguments.operands[0]);
    store.Open(text);
    // The connection text holds the database password, so it is wiped once the store is open.
    data::Wipe(text.data(), text.size());
    std::string out;
    store.WalkNames([&](std::string_view name) {
        out.append(name);
        out.push_back('\n');
    });
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? kDone : kFailed;
}

// A row of the source as the import sees it.
struct SourceRow {
    std::optional<std::string_view> name, password; // nullopt: NULL
    std::size_t where;                              // its CSV line, or its number in the source's table
};

// The rows of a source: those of a CSV file, viewing its text (quoted fields unquoted in place), or those
// read from a database. Wiped when dropped: the passwords are in it.
struct SourceRows {
    // hashed tells that the source database keeps crypt hashes; csv selects which of csvRows and
    // tableRows Count and Row read.
    bool hashed = false;
    bool csv = false;
    // The CSV file's bytes; each CsvRow views into them, so both live in the same object, and
    // moving it moves the buffer with the views still valid.
    std::vector<std::uint8_t> text;
    std::vector<users_tool::CsvRow> csvRows;
    std::vector<UserRow> tableRows;

    std::size_t Count() const { return csv ? csvRows.size() : tableRows.size(); }
    // For a table row, where is its 1-based position in the query's order, e.g. 3 for
    // tableRows[2].
    SourceRow Row(std::size_t i) const {
        if (csv)
            return {csvRows[i].name, csvRows[i].password, csvRows[i].line};
        const UserRow &row = tableRows[i];
        return {row.name ? std::optional<std::string_view>(*row.name) : std::nullopt,
                row.password ? std::optional<std::string_view>(*row.password) : std::nullopt, i + 1};
    }

    SourceRows() = default;
    SourceRows(SourceRows &&) = default;
    // No copies: a copy would duplicate the passwords, and its CsvRow views would still point into
    // the original text.
    SourceRows(const SourceRows &) = delete;
    SourceRows &operator=(const SourceRows &) = delete;
    ~SourceRows() {
        data::Wipe(text.data(), text.size());
        for (UserRow &row : tableRows)
            if (row.password)
                data::Wipe(row.password->data(), row.password->size());
    }
};

// Decides the kind from the first 4096 bytes: a CSV header means CSV, other text is refused, and
// anything else is opened as a database with --source-password-file, which only this path reads.
SourceRows ReadSource(const std::string &source, const Arguments &arguments) {
    SourceRows read;
    data::files::RegularFile file(source, "the source file");
    // Enough to tell a CSV file, or other text, from a database.
    auto start = file.ReadStart(std::size_t(std::min<std::uintmax_t>(file.Size(), 4096)));
    const std::string_view head(reinterpret_cast<const char *>(start.data()), start.size());
    const bool csv = users_tool::LooksLikeUserCsv(head), text = users_tool::LooksLikeText(head);
    // The head may hold passwords, so it is wiped as soon as it is classified.
    data::Wipe(start.data(), start.size());
    if (csv) {
        // Whole or refused: never a part of a file that is too large.
        const users_tool::CsvBounds bounds;
        // The size is checked before anything more is read; maxFileBytes >> 20 gives whole MiB,
        // dropping any remainder.
        if (file.Size() > bounds.maxFileBytes)
            throw EDatabaseError("The CSV file is larger than this program imports (" +
                                 std::to_string(bounds.maxFileBytes >> 20) + " MiB)");
        read.csv = true;
        // A read shorter than the size taken before means the file shrank between the two.
        read.text = file.ReadStart(std::size_t(file.Size()));
        if (read.text.size() != file.Size())
            throw EDatabaseError("The CSV file became shorter while it was read");
        read.csvRows = users_tool::ParseUserCsv(
            std::span(reinterpret_cast<char *>(read.text.data()), read.text.size()), bounds);
        return read;
    }
    // Taken for an encrypted database, it would fail saying the database password is wrong.
    if (text) {
        throw EDatabaseError("\"" + source +
                             "\" is text, not a database, and its first line is not the header name,password "
                             "that a CSV file of users begins with");
    }
    data::Secret password;
    if (const auto passwordFile = ValueOf(arguments, "--source-password-file"))
        password = users_tool::ReadPasswordFile(*passwordFile);
    const users_tool::Deadline deadline("Reading the source");
    TADOConnection connection;
    TADOQuery query;
    user_store::UserStore store(connection, query);
    connection.SetCommandTimeout(users_tool::kReaderDeadline);
    std::string connectionText = user_store::UserDatabaseFileConnectionString(password.View(), source);
    store.Open(connectionText);
    data::Wipe(connectionText.data(), connectionText.size());
    // Recorded so Import can refuse hashed passwords for a file of plain-text passwords.
    read.hashed = store.Storage() == user_store::PasswordStorage::Crypt;
    query.SQL().Clear();
    query.SQL().Add("select name, password from userinfo");
    query.Open();
    // Each row made in its place: a short password moved (held inside its string) leaves a copy unwiped.
    read.tableRows.reserve(query.RecordCount());
    for (query.First(); !query.Eof(); query.Next()) {
        UserRow &row = read.tableRows.emplace_back();
        if (!query.FieldIsNull("name"))
            row.name.emplace(query.FieldAsString("name"));
        if (!query.FieldIsNull("password"))
            row.password.emplace(query.FieldAsString("password"));
    }
    query.Close();
    return read;
}

// Hashes the passwords in place, on every core: one hash takes tens of milliseconds.
void HashAll(std::vector<std::string> &passwords, users_tool::Progress &progress) {
    // Workers claim indexes with next++, so each password is hashed by one thread only; failed
    // makes every worker stop claiming.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::string failure;
    // hardware_concurrency may return 0, hence at least 1 worker, and at most 16.
    const unsigned workers = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
    std::vector<std::thread> threads;
    std::mutex failureLock;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            // Only the message of the last failure written is thrown; rows claimed before failed
            // was set may still be hashed.
            for (std::size_t i; !failed && (i = next++) < passwords.size();) {
                try {
                    std::string hash = user_store::HashPassword(passwords[i]);
                    // The plain text is wiped before its slot takes the hash.
                    data::Wipe(passwords[i].data(), passwords[i].size());
                    passwords[i] = std::move(hash);
                    progress.Advance();
                } catch (const std::exception &error) {
                    const std::lock_guard hold(failureLock);
                    failure = error.what();
                    failed = true;
                }
            }
        });
    // Every thread is joined before anything throws, since destroying a joinable std::thread calls
    // std::terminate.
    for (auto &thread : threads)
        thread.join();
    if (failed)
        throw EDatabaseError(failure);
}

// Byte-wise comparison ignoring case, for SQLite names such as collations: 'NOCASE' matches
// 'nocase', while strings of different lengths never match.
bool SameCollation(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Whether the engine's unique indexes on name alone decide a name already there as `name = ?` does: at
// least one, and each with the column's own collation (a conflict target matches an index whatever its
// collation).
bool UniqueAsTheWindowCompares(sqlite::Database &db) {
    // The declared collation of userinfo.name, e.g. 'NOCASE' or 'BINARY'; a failed lookup sends
    // NewNames to look each name up first.
    const char *collation = nullptr;
    if (sqlite3_table_column_metadata(db.Handle(), "main", "userinfo", "name", nullptr, &collation, nullptr,
                                      nullptr, nullptr) != SQLITE_OK ||
        !collation)
        return false;
    std::vector<std::string> unique;
    sqlite::Statement list(db, "pragma index_list(userinfo)");
    // index_list gives seq, name, unique, origin, partial: unique indexes that are not partial are
    // kept, since a partial one covers only some rows.
    while (list.Step())
        if (list.ColumnText(2) == "1" && list.ColumnText(4) == "0")
            unique.emplace_back(list.ColumnText(1));
    bool found = false;
    for (const std::string &index : unique) {
        std::string quoted = "'";
        for (const char c : index)
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        // The index name is quoted with each quote doubled, e.g. a'b becomes 'a''b'. index_xinfo
        // gives seqno, cid, name, desc, coll, key, and keeping only key columns drops the rowid
        // column every index also carries.
        sqlite::Statement keys(db, "pragma index_xinfo(" + quoted + "')");
        std::vector<std::pair<std::string, std::string>> columns; // name, collation
        while (keys.Step())
            if (keys.ColumnText(5) == "1")
                columns.emplace_back(keys.ColumnText(2), keys.ColumnText(4));
        // An index over name and another column does not make a name alone unique, so it is passed
        // over.
        if (columns.size() != 1 || !SameCollation(columns[0].first, "name"))
            continue;
        // Any unique index on name with another collation settles it as false: with a BINARY index
        // on a NOCASE column, 'bob' would go in beside 'Bob' though `name = ?` finds 'Bob'.
        if (!SameCollation(columns[0].second, collation))
            return false;
        found = true;
    }
    return found;
}

// Inserts the names of an import, each only when no user of that name is there yet (as the window's
// `name = ?` compares). Where unique indexes decide it (every file this tool makes), one statement takes a
// row, or several rows offered in a row: each goes in in its turn, skipped on a conflict with a name there
// or with one before it in the same statement, as one statement a row would. Otherwise a lookup first.
class NewNames {
public:
    // Chooses once between inserting on conflict, when unique indexes decide, and looking each
    // name up first; the statements are prepared here for the whole import.
    explicit NewNames(sqlite::Database &db) : db_(db) {
        if (UniqueAsTheWindowCompares(db)) {
            insert_.emplace(db, InsertText(1) + " on conflict(name) do nothing");
            // Two bound values a row, within the bound on those a statement may have.
            severalRows_ = std::size_t(
                std::clamp(sqlite3_limit(db.Handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1) / 2, 1, kRowsAtOnce));
            if (severalRows_ > 1)
                several_.emplace(db, InsertText(severalRows_) + " on conflict(name) do nothing");
        } else {
            find_.emplace(db, kFindName);
            insert_.emplace(db, InsertText(1));
        }
    }

    // False when the name is there already. The password is left NULL when not given.
    bool Insert(std::string_view name, std::optional<std::string_view> password) {
        if (find_ && NameIsThere(*find_, name))
            return false;
        Bind(*insert_, 1, name, password);
        insert_->Step();
        insert_->Reset();
        // A row skipped by on conflict do nothing changes 0 rows, so this tells whether the name
        // went in.
        return sqlite3_changes(db_.Handle()) > 0;
    }

    // As Insert, but the row may wait for others to go in with it; the views must stay valid until Finish,
    // which says how many of the rows offered went in.
    void Offer(std::string_view name, std::optional<std::string_view> password) {
        if (!several_) {
            offeredIn_ += Insert(name, password) ? 1 : 0;
            return;
        }
        // severalRows_ never exceeds kRowsAtOnce, so waiting_ holds every row a batch needs.
        waiting_[waitingCount_++] = {name, password};
        if (waitingCount_ < severalRows_)
            return;
        for (std::size_t i = 0; i < waitingCount_; ++i)
            Bind(*several_, int(2 * i + 1), waiting_[i].name, waiting_[i].password);
        several_->Step();
        several_->Reset();
        // A conflicting row adds nothing to the change count, so offeredIn_ counts only rows that
        // went in.
        offeredIn_ += std::size_t(sqlite3_changes(db_.Handle()));
        waitingCount_ = 0;
    }

    // Must follow the last Offer, or rows still waiting never go in. With 8 rows a statement, 20
    // offers make two statements of 8, and 4 rows go in here.
    std::size_t Finish() {
        // The last few, a statement each, in their turn.
        for (std::size_t i = 0; i < waitingCount_; ++i)
            offeredIn_ += Insert(waiting_[i].name, waiting_[i].password) ? 1 : 0;
        waitingCount_ = 0;
        return offeredIn_;
    }

private:
    static constexpr int kRowsAtOnce = 8;

    // InsertText(3) gives 'insert into userinfo(name, password) values(?, ?), (?, ?), (?, ?)'.
    static std::string InsertText(std::size_t rows) {
        std::string text = "insert into userinfo(name, password) values(?, ?)";
        for (std::size_t i = 1; i < rows; ++i)
            text += ", (?, ?)";
        return text;
    }

    static void Bind(sqlite::Statement &statement, int first, std::string_view name,
                     std::optional<std::string_view> password) {
        statement.BindText(first, name);
        if (password)
            statement.BindText(first + 1, *password);
        else
            statement.BindNull(first + 1);
    }

    // The database the statements were prepared on; sqlite3_changes reads its count after each
    // step.
    sqlite::Database &db_;
    // Present only in lookup mode, and its presence is what makes Insert look a name up first.
    std::optional<sqlite::Statement> find_;
    std::optional<sqlite::Statement> insert_;
    // Present only when unique indexes decide and more than one row fits a statement.
    std::optional<sqlite::Statement> several_;
    struct Waiting {
        std::string_view name;
        std::optional<std::string_view> password;
    };
    std::array<Waiting, kRowsAtOnce> waiting_;
    // severalRows_ is the rows a batch takes, waitingCount_ the rows now in waiting_, offeredIn_
    // the offered rows that went in.
    std::size_t severalRows_ = 1, waitingCount_ = 0, offeredIn_ = 0;
};

// Every row is checked before any password is hashed: rows with a NULL name or a refused name or
// password are counted and skipped, and the rest go in inside one transaction, hashed afterwards
// when the file hashes and the source does not. Save is reached only after commit.
int Import(const Arguments &arguments) {
    const std::string &path = arguments.operands[0];
    const data::Secret databasePassword = DatabasePassword(arguments, false);
    UsersFile file = UsersFile::Load(path, databasePassword.View());
    const SourceRows source = ReadSource(arguments.operands[1], arguments);
    const bool hashedFile = file.Storage() == user_store::PasswordStorage::Crypt;
    // A plain file cannot keep a hash; plain source passwords going into a hashed file are hashed
    // below instead.
    if (source.hashed && !hashedFile)
        throw EDatabaseError(
            "The source keeps hashed passwords, which a file of plain-text passwords cannot use");
    std::size_t nullNames = 0, namesThere = 0;
    users_tool::RefusedRows refused;
    std::vector<std::size_t> taken; // of the source's rows, when each is hashed after
    std::size_t imported = 0;
    const bool shown = !Quiet(arguments);
    {
        // A name seen earlier in the source counts as already there.
        sqlite::Database &db = file.Db();
        db.Execute("begin");
        // Hashed on every core once the names are known, a password goes in later; a plain one with its name.
        const bool hashing = hashedFile && !source.hashed;
        NewNames names(db);
        std::size_t offered = 0;
        // One meter at a time: each step's ends with its loop.
        std::optional<users_tool::Progress> checking;
        checking.emplace("checking rows", "rows", source.Count(), shown);
        for (std::size_t i = 0; i < source.Count(); ++i) {
            checking->Advance();
            const SourceRow row = source.Row(i);
            if (!row.name) {
                ++nullNames;
                continue;
            }
            // What add refuses: the window could never match it.
            if (const auto why = users_tool::NameRefusal(*row.name)) {
                refused.Add(*why, row.where);
                continue;
            }
            // PasswordRefusal takes the optional, so a NULL password is judged too.
            if (const auto why = users_tool::PasswordRefusal(row.password)) {
                refused.Add(*why, row.where);
                continue;
            }
            if (!hashing) {
                names.Offer(*row.name, row.password);
                ++offered;
            } else if (names.Insert(*row.name, std::nullopt)) {
                taken.push_back(i);
            } else {
                ++namesThere;
            }
        }
        if (!hashing) {
            imported = names.Finish();
            // Every offered row that did not go in was already there: 10 offered and 7 in gives 3,
            // duplicates within the source included.
            namesThere = offered - imported;
        } else {
            imported = taken.size();
        }
        // Ends the checking meter before the hashing one starts.
        checking.reset();
        if (hashing) {
            // Copies of the passwords, each replaced by its hash as it is made; wiped however this ends.
            struct Passwords {
                std::vector<std::string> text;
                std::vector<std::string_view> names;
                ~Passwords() {
                    for (std::string &password : text)
                        data::Wipe(password.data(), password.size());
                }
            } toHash;
            // A taken row with a NULL password keeps it NULL: nothing is hashed for it.
            for (const std::size_t i : taken)
                if (const SourceRow row = source.Row(i); row.password) {
                    toHash.text.emplace_back(*row.password);
                    toHash.names.push_back(*row.name);
                }
            {
                // Its own scope ends this meter before the storing one starts.
                users_tool::Progress hashing("hashing passwords", "rows", toHash.text.size(), shown);
                HashAll(toHash.text, hashing);
            }
            // Each name was put in by this import only where no name like it was there, so the
            // update reaches that row alone.
            sqlite::Statement fill(db, "update userinfo set password = ? where name = ?");
            users_tool::Progress storing("storing rows", "rows", toHash.text.size(), shown);
            for (std::size_t i = 0; i < toHash.text.size(); ++i) {
                storing.Advance();
                fill.BindText(1, toHash.text[i]);
                fill.BindText(2, toHash.names[i]);
                fill.Step();
                fill.Reset();
            }
        }
        db.Execute("commit");
    }
    file.Save(path, databasePassword.View());
    // Refused rows are named even when --quiet: they are not in the file.
    const std::string refusals = refused.Text(source.csv ? "line" : "row");
    // The summary goes to stderr; --quiet leaves it out only when nothing was refused.
    if (!Quiet(arguments) || !refusals.empty())
        std::fprintf(stderr,
                     "userlogin-users: imported %zu, skipped %zu with a NULL name and %zu whose name was "
                     "already there%s%s\n",
                     imported, nullNames, namesThere, refusals.empty() ? "" : "; ", refusals.c_str());
    return kDone;
}

// The new password comes from --new-password-file, else from a prompt asked twice on a terminal;
// with neither it is a usage error, raised before the file is loaded. An encrypted file keeps its
// own format, a plain one becomes SQLCipher 4, and an empty new password makes plain SQLite.
int Rekey(const Arguments &arguments) {
    const std::string &path = arguments.operands[0];
    const data::Secret databasePassword = DatabasePassword(arguments, false);
    data::Secret newPassword;
    if (const auto newFile = ValueOf(arguments, "--new-password-file"))
        newPassword = users_tool::ReadPasswordFile(*newFile);
    else if (users_tool::OnTerminal())
        newPassword =
            users_tool::Prompt("New database password of " + path, "The same database password again");
    else
        throw UsageError("rekey needs --new-password-file when standard input is no terminal");
    UsersFile file = UsersFile::Load(path, databasePassword.View());
    const sqlite::cipher::Generation *generation = nullptr;
    if (!newPassword.Empty())
        generation = file.Generation() ? file.Generation() : users_tool::GenerationOf(FileFormat::Cipher4);
    file.Save(path, newPassword.View(), generation);
    users_tool::Report(Quiet(arguments), generation ? "set a new database password for " + path + ", now " +
                                                          users_tool::FormatText(generation)
                                                    : "removed the database password of " + path + ", now " +
                                                          users_tool::FormatText(generation));
    return kDone;
}

// Parse has already checked the verb against kVerbs, so what is left here is rekey.
int RunVerb(const Arguments &arguments) {
    const std::string &verb = arguments.verb;
    if (verb == "create")
        return Create(arguments);
    if (verb == "add" || verb == "passwd")
        return AddOrPasswd(arguments, verb == "add");
    if (verb == "remove")
        return Remove(arguments);
    if (verb == "list")
        return List(arguments);
    if (verb == "import")
        return Import(arguments);
    return Rekey(arguments);
}

// Declared before unset, steps outlives it: the meter is removed before steps is destroyed, on
// return and on an exception alike.
int Run(const Arguments &arguments) {
    // Reading and writing a large file takes seconds: its steps show on a terminal. A meter left by a
    // failure is wiped before the failure is told.
    users_tool::StepProgress steps(!Quiet(arguments));
    users_tool::SetWorkMeter([&](std::string_view step, std::uint64_t done, std::uint64_t total) {
        steps.Tell(step, done, total);
    });
    struct Unset {
        ~Unset() { users_tool::SetWorkMeter({}); }
    } unset;
    return RunVerb(arguments);
}

} // namespace

int main(int argc, char **argv) {
    // A write past RLIMIT_FSIZE then fails with a message instead of ending the process half-way.
    std::signal(SIGXFSZ, SIG_IGN);
#ifdef USERLOGIN_USERS_TEST_PAUSE_HOOK
    users_tool::InstallTestPause();
#endif
    try {
        // Done before any argument is read or password asked for; when core dumps cannot be
        // forbidden nothing else is done and the status is 1.
        process::ForbidCoreDumps();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "userlogin-users: cannot forbid core dumps: %s\n", error.what());
        return kFailed;
    }
    Arguments arguments;
    try {
        arguments = Parse(argc, argv);
        if (arguments.help) {
            std::fputs(kUsageText, stdout);
            return kDone;
        }
        if (arguments.version) {
            std::printf("userlogin-users %s\n", USERLOGIN_VERSION);
            // A failed flush, such as to a closed pipe, gives status 1.
            return std::fflush(stdout) == 0 ? kDone : kFailed;
        }
        return Run(arguments);
    } catch (const UsageError &error) {
        std::fprintf(stderr, "userlogin-users: %s\nTry 'userlogin-users --help'.\n", error.what());
        return kUsage;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "userlogin-users: %s\n", users_tool::ExplainFailure(error.what()).c_str());
        return kFailed;
    }
}
