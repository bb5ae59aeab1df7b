// userlogin-users: the operator's tool for the user database of userlogin. See userlogin-users.1.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "data/database_error.h"
#include "data/files/regular_file.h"
#include "data/secret.h"
#include "process/core_dumps.h"
#include "secret_input.h"
#include "statement_guard.h"
#include "user_csv.h"
#include "user_store/password_hash.h"
#include "user_store/user_database.h"
#include "user_store/user_queries.h"
#include "users_file.h"

namespace {

using users_tool::FileFormat;
using users_tool::UsersFile;

constexpr int kDone = 0, kFailed = 1, kUsage = 2;

const char kUsageText[] =
    "Usage: userlogin-users VERB [OPTION...] ARGUMENT...\n"
    "Changes the user database (table userinfo) of userlogin.\n"
    "\n"
    "  create [--format sqlcipher4|sqlcipher3|sqlite] [--plain-passwords] FILE\n"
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
    "Exit status: 0 done, 1 failed, 2 usage.\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Arguments {
    std::string verb;
    std::vector<std::string> operands;
    std::map<std::string, std::string> values; // options with a value
    std::set<std::string> flags;
    bool help = false;
};

const std::set<std::string> kValueOptions = {"--format", "--database-password-file", "--source-password-file",
                                             "--new-password-file"};
const std::set<std::string> kFlagOptions = {"--plain-passwords"};

struct VerbShape {
    std::size_t operands;
    std::set<std::string> options;
};
const std::map<std::string, VerbShape> kVerbs = {
    {"create", {1, {"--format", "--plain-passwords"}}},
    {"add", {2, {}}},
    {"passwd", {2, {}}},
    {"remove", {2, {}}},
    {"list", {1, {}}},
    {"import", {2, {"--source-password-file"}}},
    {"rekey", {1, {"--new-password-file"}}},
};

Arguments Parse(int argc, char **argv) {
    Arguments parsed;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (!optionsEnd && (word == "--help" || word == "-h")) {
            parsed.help = true;
            continue;
        }
        if (!optionsEnd && word == "--") {
            optionsEnd = true;
            continue;
        }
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
    if (parsed.help)
        return parsed;
    const auto shape = kVerbs.find(parsed.verb);
    if (shape == kVerbs.end())
        throw UsageError(parsed.verb.empty() ? "no verb given" : "unknown verb " + parsed.verb);
    if (parsed.operands.size() != shape->second.operands)
        throw UsageError(parsed.verb + " takes " + std::to_string(shape->second.operands) + " argument" +
                         (shape->second.operands == 1 ? "" : "s"));
    auto allowed = shape->second.options;
    allowed.insert("--database-password-file");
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

// The database password setting of the tool.
data::Secret DatabasePassword(const Arguments &arguments, bool confirm) {
    if (char *value = std::getenv("USERLOGIN_DB_PASSWORD")) {
        data::Secret secret(value);
        data::Wipe(value, std::strlen(value));
        ::unsetenv("USERLOGIN_DB_PASSWORD");
        return secret;
    }
    if (const auto file = ValueOf(arguments, "--database-password-file"))
        return users_tool::ReadPasswordFile(*file);
    if (users_tool::OnTerminal())
        return users_tool::Prompt("Database password", confirm);
    return {};
}

// The window trims spaces and control characters at either end of what is typed: such text could never be
// entered.
bool TypeableEnds(std::string_view text) {
    return !text.empty() && static_cast<unsigned char>(text.front()) > 32 &&
           static_cast<unsigned char>(text.back()) > 32;
}

void CheckName(const std::string &name) {
    if (!TypeableEnds(name))
        throw EDatabaseError("A name must not be empty nor begin or end with a space or control character");
}

data::Secret UserPassword() {
    data::Secret password =
        users_tool::OnTerminal() ? users_tool::Prompt("Password", true) : users_tool::FirstLineOfInput();
    if (!TypeableEnds(password.View()))
        throw EDatabaseError(
            "A password must not be empty nor begin or end with a space or control character");
    if (password.View().find('\0') != std::string_view::npos)
        throw EDatabaseError("A password cannot contain a NUL character");
    return password;
}

constexpr char kFindName[] = "select 1 from userinfo where name = ? limit 1";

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

int Create(const Arguments &arguments) {
    const std::string &path = arguments.operands[0];
    std::optional<FileFormat> format;
    if (const auto name = ValueOf(arguments, "--format"))
        format = FormatNamed(*name);
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0)
        throw EDatabaseError("\"" + path + "\" exists; create makes new files only");
    const data::Secret password = DatabasePassword(arguments, true);
    if (!format)
        format = password.Empty() ? FileFormat::Plain : FileFormat::Cipher4;
    UsersFile file = UsersFile::New(arguments.flags.contains("--plain-passwords"));
    file.Create(path, password.View(), users_tool::GenerationOf(*format));
    return kDone;
}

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
    const data::Secret password = UserPassword();
    const data::Secret stored(file.StoredForm(password.View()));
    sqlite::Statement change(file.Db(), add ? "insert into userinfo(password, name) values(?, ?)"
                                            : "update userinfo set password = ? where name = ?");
    change.BindText(1, stored.View());
    change.BindText(2, name);
    change.Step();
    file.Save(path, databasePassword.View());
    return kDone;
}

int Remove(const Arguments &arguments) {
    const std::string &path = arguments.operands[0];
    const data::Secret databasePassword = DatabasePassword(arguments, false);
    UsersFile file = UsersFile::Load(path, databasePassword.View());
    if (!NameIsThere(file.Db(), arguments.operands[1]))
        throw EDatabaseError("There is no user named \"" + arguments.operands[1] + "\"");
    sqlite::Statement remove(file.Db(), "delete from userinfo where name = ?");
    remove.BindText(1, arguments.operands[1]);
    remove.Step();
    file.Save(path, databasePassword.View());
    return kDone;
}

int List(const Arguments &arguments) {
    const data::Secret databasePassword = DatabasePassword(arguments, false);
    const users_tool::Deadline deadline("Reading the names");
    TADOConnection connection;
    std::string text =
        user_store::UserDatabaseFileConnectionString(databasePassword.View(), arguments.operands[0]);
    connection.SetConnectionString(text);
    data::Wipe(text.data(), text.size());
    connection.SetConnected(true);
    TADOQuery query;
    user_store::AttachQuery(query, connection);
    user_store::OpenNameList(query);
    std::string out;
    user_store::WalkNameList(query, [&](std::string_view name) {
        out.append(name);
        out.push_back('\n');
    });
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? kDone : kFailed;
}

struct SourceRows {
    std::vector<UserRow> rows;
    bool hashed = false;
};

void WipeRows(std::vector<UserRow> &rows) {
    for (UserRow &row : rows)
        if (row.password)
            data::Wipe(row.password->data(), row.password->size());
}

SourceRows ReadSource(const std::string &source, const Arguments &arguments) {
    SourceRows read;
    data::files::RegularFile file(source, "the source file");
    auto start = file.ReadStart(64);
    if (users_tool::LooksLikeUserCsv(
            std::string_view(reinterpret_cast<const char *>(start.data()), start.size()))) {
        // Whole or refused: never a part of a file that is too large.
        const users_tool::CsvBounds bounds;
        if (file.Size() > bounds.maxFileBytes)
            throw EDatabaseError("The CSV file is larger than this program imports (" +
                                 std::to_string(bounds.maxFileBytes >> 20) + " MiB)");
        auto bytes = file.ReadStart(std::size_t(file.Size()));
        if (bytes.size() != file.Size()) {
            data::Wipe(bytes.data(), bytes.size());
            throw EDatabaseError("The CSV file became shorter while it was read");
        }
        try {
            read.rows = users_tool::ParseUserCsv(
                std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), bounds);
        } catch (...) {
            data::Wipe(bytes.data(), bytes.size());
            throw;
        }
        data::Wipe(bytes.data(), bytes.size());
        return read;
    }
    data::Secret password;
    if (const auto passwordFile = ValueOf(arguments, "--source-password-file"))
        password = users_tool::ReadPasswordFile(*passwordFile);
    const users_tool::Deadline deadline("Reading the source");
    TADOConnection connection;
    std::string connectionText = user_store::UserDatabaseFileConnectionString(password.View(), source);
    connection.SetConnectionString(connectionText);
    data::Wipe(connectionText.data(), connectionText.size());
    connection.SetConnected(true);
    TADOQuery query;
    user_store::AttachQuery(query, connection);
    read.hashed = user_store::ReadPasswordStorage(query) == user_store::PasswordStorage::Crypt;
    query.SQL().Clear();
    query.SQL().Add("select name, password from userinfo");
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) {
        UserRow row;
        if (!query.FieldIsNull("name"))
            row.name = std::string(query.FieldAsString("name"));
        if (!query.FieldIsNull("password"))
            row.password = std::string(query.FieldAsString("password"));
        read.rows.push_back(std::move(row));
    }
    query.Close();
    return read;
}

// Hashes the passwords in place, on every core: one hash takes tens of milliseconds.
void HashAll(std::vector<std::string *> &passwords) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::string failure;
    const unsigned workers = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
    std::vector<std::thread> threads;
    std::mutex failureLock;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (std::size_t i; !failed && (i = next++) < passwords.size();) {
                try {
                    std::string hash = user_store::HashPassword(*passwords[i]);
                    data::Wipe(passwords[i]->data(), passwords[i]->size());
                    *passwords[i] = std::move(hash);
                } catch (const std::exception &error) {
                    const std::lock_guard hold(failureLock);
                    failure = error.what();
                    failed = true;
                }
            }
        });
    for (auto &thread : threads)
        thread.join();
    if (failed)
        throw EDatabaseError(failure);
}

int Import(const Arguments &arguments) {
    const std::string &path = arguments.operands[0];
    const data::Secret databasePassword = DatabasePassword(arguments, false);
    UsersFile file = UsersFile::Load(path, databasePassword.View());
    SourceRows source = ReadSource(arguments.operands[1], arguments);
    const bool hashedFile = file.Storage() == user_store::PasswordStorage::Crypt;
    if (source.hashed && !hashedFile) {
        WipeRows(source.rows);
        throw EDatabaseError(
            "The source keeps hashed passwords, which a file of plain-text passwords cannot use");
    }
    std::size_t nullNames = 0, namesThere = 0;
    std::vector<UserRow *> taken;
    {
        // A name seen earlier in the source counts as already there.
        sqlite::Database &db = file.Db();
        db.Execute("begin");
        sqlite::Statement reserve(db, "insert into userinfo(name, password) values(?, null)");
        sqlite::Statement find(db, kFindName);
        for (UserRow &row : source.rows) {
            if (!row.name) {
                ++nullNames;
                continue;
            }
            if (NameIsThere(find, *row.name)) {
                ++namesThere;
                continue;
            }
            reserve.BindText(1, *row.name);
            reserve.Step();
            reserve.Reset();
            taken.push_back(&row);
        }
        std::vector<std::string *> toHash;
        if (hashedFile && !source.hashed)
            for (UserRow *row : taken)
                if (row->password)
                    toHash.push_back(&*row->password);
        HashAll(toHash);
        sqlite::Statement fill(db, "update userinfo set password = ? where name = ?");
        for (UserRow *row : taken) {
            if (!row->password)
                continue;
            fill.BindText(1, *row->password);
            fill.BindText(2, *row->name);
            fill.Step();
            fill.Reset();
        }
        db.Execute("commit");
    }
    file.Save(path, databasePassword.View());
    WipeRows(source.rows);
    std::fprintf(stderr,
                 "userlogin-users: imported %zu, skipped %zu with a NULL name and %zu whose name was "
                 "already there\n",
                 taken.size(), nullNames, namesThere);
    return kDone;
}

int Rekey(const Arguments &arguments) {
    const std::string &path = arguments.operands[0];
    const data::Secret databasePassword = DatabasePassword(arguments, false);
    data::Secret newPassword;
    if (const auto newFile = ValueOf(arguments, "--new-password-file"))
        newPassword = users_tool::ReadPasswordFile(*newFile);
    else if (users_tool::OnTerminal())
        newPassword = users_tool::Prompt("New database password", true);
    else
        throw UsageError("rekey needs --new-password-file when standard input is no terminal");
    UsersFile file = UsersFile::Load(path, databasePassword.View());
    const sqlite::cipher::Generation *generation = nullptr;
    if (!newPassword.Empty())
        generation = file.Generation() ? file.Generation() : users_tool::GenerationOf(FileFormat::Cipher4);
    file.Save(path, newPassword.View(), generation);
    return kDone;
}

int Run(const Arguments &arguments) {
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

} // namespace

int main(int argc, char **argv) {
    // A write past RLIMIT_FSIZE then fails with a message instead of ending the process half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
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
        return Run(arguments);
    } catch (const UsageError &error) {
        std::fprintf(stderr, "userlogin-users: %s\nTry 'userlogin-users --help'.\n", error.what());
        return kUsage;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "userlogin-users: %s\n", users_tool::ExplainFailure(error.what()).c_str());
        return kFailed;
    }
}
