#include "user_store/user_store.h"

#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "data/database_error.h"
#include "data/query_backend.h"
#include "data/reader/reader_backend.h"
#include "user_store/password_hash.h"
#include "user_store/user_database.h"

namespace user_store {

// The statements' texts, by the engine's dialect: the one place where they differ.
struct Statements {
    const char *hasSettings;
    const char *storage;
    const char *nameList;
    const char *checkPlain;
    const char *checkHashed;
    const char *listed;
};

namespace {

// clang-format off
constexpr Statements kSqlite{
    kSqliteHasSettings,
    kStorageRows,
    "select name from userinfo order by name",
    // A name the file stores as a number matches its own text, through the index still; the password
    // compares as text, byte for byte, even where the file compares text without regard to case.
    "select * from userinfo where name in (:name, case when cast(cast(:name as numeric) as text) = :name "
    "then cast(:name as numeric) end) and cast(password as text) = :password collate binary",
    "select password from userinfo where name = :name",
    "select name from userinfo where name in (:name, case when cast(cast(:name as numeric) as text) = :name "
    "then cast(:name as numeric) end)",
};
// The name compares by the column's own collation; the password byte for byte, whatever the column's is.
// Both values are text: a value of another type would make the server quote the typed text in its error.
constexpr Statements kPostgres{
    kPostgresHasSettings,
    kStorageRows,
    "select name from userinfo order by name",
    "select * from userinfo where name = :name::text and password::text = :password::text collate \"C\"",
    "select password from userinfo where name = :name::text",
    "select name from userinfo where name = :name::text",
};
// clang-format on

// What a server lists for each of our connections, the window's, the PAM module's and the tool's alike.
constexpr char kApplicationName[] = "userlogin";

void Replace(TADOQuery &query, const char *statement) {
    query.SQL().Clear();
    query.SQL().Add(statement);
}

// The deployment as PrefetchDeployed read it, or why it could not, until the first OpenDeployed.
struct EarlyDeployment {
    std::optional<DeployedDatabase> deployed;
    std::optional<EDatabaseError> failure;
};

EarlyDeployment &Early() {
    static EarlyDeployment early;
    return early;
}

DeployedDatabase TakeDeployedDatabase() {
    EarlyDeployment taken = std::move(Early());
    Early() = {};
    if (taken.failure)
        throw *taken.failure;
    if (taken.deployed)
        return std::move(*taken.deployed);
    return DeployedUserDatabase();
}

} // namespace

void SendStartAhead(const std::string &connectionString) noexcept {
    try {
        // The very texts the start's queries send.
        TADOQuery query;
        std::vector<std::string> statements;
        for (const char *statement : {kSqlite.hasSettings, kSqlite.storage, kSqlite.nameList}) {
            Replace(query, statement);
            statements.push_back(query.SQL().Text());
        }
        TADOConnection connection;
        connection.SetConnectionString(connectionString);
        connection.SendAheadToEarlyReader(statements);
    } catch (const std::exception &) {
        // The window's own open meets it.
    }
}

void PrefetchDeployed() noexcept {
    data::reader::StartReaderEarly();
    try {
        Early().deployed = DeployedUserDatabase();
    } catch (const EDatabaseError &error) {
        Early().failure = error;
        return;
    } catch (const std::exception &) {
        return;
    }
    if (Early().deployed->onServer)
        return;
    try {
        std::string text(Early().deployed->connectionString.View());
        SendStartAhead(text);
        data::Wipe(text.data(), text.size());
    } catch (const std::exception &) {
    }
}

UserStore::UserStore(TADOConnection &connection, TADOQuery &query) : connection_(connection), query_(query) {}

bool UserStore::IsOpen() const noexcept { return statements_ != nullptr && connection_.Connected(); }

void UserStore::OpenDeployed() try {
    connection_.SetCommandTimeout(StatementTimeoutSetting());
    DeployedDatabase deployed = TakeDeployedDatabase();
    onServer_ = deployed.onServer;
    connection_.SetPasswordRenewal(std::move(deployed.renewal));
    std::string text(deployed.connectionString.View());
    connection_.SetConnectionString(text);
    data::Wipe(text.data(), text.size());
    Connect();
} catch (const EDatabaseError &error) {
    openFailure_ = error.what();
    throw;
}

void UserStore::Open(const std::string &connectionString) try {
    connection_.SetConnectionString(connectionString);
    Connect();
} catch (const EDatabaseError &error) {
    openFailure_ = error.what();
    throw;
}

void UserStore::Connect() {
    connection_.SetApplicationName(kApplicationName);
    connection_.SetConnected(true);
    query_.SetConnection(&connection_);
    statements_ = connection_.SqlDialect() == data::Dialect::PostgreSql ? &kPostgres : &kSqlite;
    openFailure_.reset();
    ReadPasswordStorage();
}

bool UserStore::ConnectLateServer() {
    if (IsOpen() || !onServer_ || !openFailure_)
        return false;
    // The connection kept its text, password included, since it never opened.
    try {
        Connect();
    } catch (const EDatabaseError &error) {
        if (!connection_.Connected())
            openFailure_ = error.what();
        throw;
    }
    return true;
}

void UserStore::ReadPasswordStorage() {
    Replace(query_, statements_->hasSettings);
    query_.Open();
    const bool hasSettings = query_.FieldAsString("found") != "0";
    query_.Close();
    if (!hasSettings) {
        storage_ = PasswordStorage::PlainText;
        return;
    }
    Replace(query_, statements_->storage);
    query_.Open();
    PasswordStorage storage = PasswordStorage::PlainText;
    for (query_.First(); !query_.Eof(); query_.Next())
        storage = StorageNamedBy(query_.FieldIsNull("value") ? std::nullopt
                                                             : std::optional(query_.FieldAsString("value")));
    query_.Close();
    storage_ = storage;
}

void UserStore::RequireOpen() const {
    if (IsOpen())
        return;
    if (openFailure_)
        throw EDatabaseError(*openFailure_ + "\n\nThe program must be started again to open the database.");
    throw EDatabaseError("The query has no open connection");
}

NameList UserStore::TakeNames() {
    RequireOpen();
    Replace(query_, statements_->nameList);
    query_.Open();
    return NameList(query_.TakeResult());
}

void UserStore::WalkNames(const std::function<void(std::string_view name)> &take) {
    RequireOpen();
    Replace(query_, statements_->nameList);
    query_.Open();
    for (query_.First(); !query_.Eof(); query_.Next())
        take(query_.FieldAsString("name"));
}

CheckOutcome UserStore::Check(std::string_view name, std::string_view password) {
    RequireOpen();
    // A storage read that failed at start is tried again with this check's statements.
    if (storage_ == PasswordStorage::Unknown)
        ReadPasswordStorage();
    return storage_ == PasswordStorage::Crypt ? CheckHashed(name, password) : CheckPlain(name, password);
}

bool UserStore::IsListed(std::string_view name) {
    RequireOpen();
    Replace(query_, statements_->listed);
    query_.SetParameter("name", name);
    query_.Close();
    query_.Open();
    const bool listed = query_.RecordCount() > 0;
    query_.Close();
    return listed;
}

CheckOutcome UserStore::CheckPlain(std::string_view name, std::string_view password) {
    Replace(query_, statements_->checkPlain);
    query_.SetParameter("name", name);
    query_.SetParameter("password", password);
    query_.Close();
    query_.Open();
    return query_.RecordCount() > 0 ? CheckOutcome::Matched : CheckOutcome::NotMatched;
}

CheckOutcome UserStore::CheckHashed(std::string_view name, std::string_view password) {
    Replace(query_, statements_->checkHashed);
    query_.SetParameter("name", name);
    // Every row is verified, so the time taken does not tell which one matched; a name with no stored
    // hash, unknown or NULL, costs one verification too, so the time does not tell it is not listed. The
    // hashes are verified where they were read (the reader) and never come back.
    const data::StoredHashCheck check{password, kNoUserHash, kMaxStoredPasswordsPerName};
    return query_.VerifyStoredHash(check) ? CheckOutcome::Matched : CheckOutcome::NotMatched;
}

} // namespace user_store
