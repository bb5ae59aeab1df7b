#include "user_store/user_queries.h"

#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "data/database_error.h"
#include "data/query_backend.h"
#include "user_store/hashed_password_check.h"

namespace user_store {
namespace {

// The statements' texts, by the engine's dialect: the one place where they differ.
struct Statements {
    const char *hasSettings;
    const char *storage;
    const char *nameList;
    const char *checkPlain;
    const char *checkHashed;
};

// clang-format off
constexpr Statements kSqlite{
    "select count(*) as found from sqlite_master where type = 'table' and name = 'userlogin_settings' "
    "collate nocase",
    "select value from userlogin_settings where key = 'password_storage'",
    "select name from userinfo order by name",
    // A name the file stores as a number matches its own text, through the index still; the password
    // compares as text, byte for byte, even where the file compares text without regard to case.
    "select * from userinfo where name in (:name, case when cast(cast(:name as numeric) as text) = :name "
    "then cast(:name as numeric) end) and cast(password as text) = :password collate binary",
    "select password from userinfo where name = :name",
};
// The name compares by the column's own collation; the password byte for byte, whatever the column's is.
// Both values are text: a value of another type would make the server quote the typed text in its error.
constexpr Statements kPostgres{
    "select case when to_regclass('userlogin_settings') is null then 0 else 1 end as found",
    "select value from userlogin_settings where key = 'password_storage'",
    "select name from userinfo order by name",
    "select * from userinfo where name = :name::text and password::text = :password::text collate \"C\"",
    "select password from userinfo where name = :name::text",
};
// clang-format on

const Statements &StatementsFor(const TADOQuery &query) {
    return query.SqlDialect() == data::Dialect::PostgreSql ? kPostgres : kSqlite;
}

} // namespace

void AttachQuery(TADOQuery &query, TADOConnection &connection) { query.SetConnection(&connection); }

namespace {

// A name is unique in the files the tool makes; a hand-made file must not cost a verification per row.
constexpr std::size_t kMaxStoredPasswordsPerName = 16;

CheckOutcome CheckHashed(TADOQuery &query, std::string_view name, std::string_view password) {
    query.SQL().Clear();
    query.SQL().Add(StatementsFor(query).checkHashed);
    query.SetParameter("name", name);
    query.Close();
    query.Open();
    if (query.RecordCount() > kMaxStoredPasswordsPerName)
        throw EDatabaseError("The user database holds too many rows for one name");
    // Every row is verified, so the time taken does not tell which one matched.
    bool matched = false;
    for (query.First(); !query.Eof(); query.Next())
        if (!query.FieldIsNull("password") &&
            HashedPasswordMatches(password, query.FieldAsString("password")))
            matched = true;
    query.Close();
    return matched ? CheckOutcome::Matched : CheckOutcome::NotMatched;
}

} // namespace

PasswordStorage ReadPasswordStorage(TADOQuery &query) {
    query.SQL().Clear();
    query.SQL().Add(StatementsFor(query).hasSettings);
    query.Open();
    const bool hasSettings = query.FieldAsString("found") != "0";
    query.Close();
    if (!hasSettings)
        return PasswordStorage::PlainText;
    query.SQL().Clear();
    query.SQL().Add(StatementsFor(query).storage);
    query.Open();
    PasswordStorage storage = PasswordStorage::PlainText;
    for (query.First(); !query.Eof(); query.Next()) {
        if (query.FieldIsNull("value") || query.FieldAsString("value") != "crypt")
            throw EDatabaseError(
                "The user database keeps its passwords in a form this program does not know");
        storage = PasswordStorage::Crypt;
    }
    query.Close();
    return storage;
}

void OpenNameList(TADOQuery &query) {
    query.SQL().Clear();
    query.SQL().Add(StatementsFor(query).nameList);
    query.Open();
}

NameList TakeNameList(TADOQuery &query) {
    OpenNameList(query);
    return NameList(query.TakeResult());
}

void WalkNameList(TADOQuery &query, const std::function<void(std::string_view name)> &take) {
    query.First();
    while (!query.Eof()) {
        take(query.FieldAsString("name"));
        query.Next();
    }
}

CheckOutcome CheckPair(TADOQuery &query, std::string_view name, std::string_view password) {
    query.SQL().Clear();
    query.SQL().Add(StatementsFor(query).checkPlain);
    query.SetParameter("name", name);
    query.SetParameter("password", password);
    query.Close();
    query.Open();
    return query.RecordCount() > 0 ? CheckOutcome::Matched : CheckOutcome::NotMatched;
}

CheckOutcome CheckPair(TADOQuery &query, std::string_view name, std::string_view password,
                       PasswordStorage storage) {
    switch (storage) {
    case PasswordStorage::PlainText:
        return CheckPair(query, name, password);
    case PasswordStorage::Crypt:
        return CheckHashed(query, name, password);
    case PasswordStorage::Unknown:
        break;
    }
    throw EDatabaseError("The user database's password storage was not read");
}

} // namespace user_store
