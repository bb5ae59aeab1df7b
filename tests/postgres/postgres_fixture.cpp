/*
 * Keeps one server per test program. Server() creates it, and on its first call only, the reader
 * role and a case-insensitive ICU collation. ReplaceUsers rebuilds userinfo on that collation for
 * the reader to read. The two helpers add the reader's quoted password to a socket or TCP
 * connection string.
 */
#include "postgres_fixture.h"

#include "data/ado/connection_string.h"

TestPostgresServer &Server() {
    static TestPostgresServer server;
    // The lambda's result initializes a static, so these statements run on the first call only.
    static const bool prepared = [] {
        server.Execute(
            "create role " + kReader + " login password " + SqlLiteral(kReaderPassword) +
            "; create collation ci (provider = icu, locale = 'und-u-ks-level2', deterministic = false)");
        return true;
    }();
    (void)prepared;
    return server;
}

// Each quote is doubled, so O'Brien becomes 'O''Brien'; no value gives the bare NULL.
std::string SqlLiteral(const std::optional<std::string> &value) {
    if (!value)
        return "NULL";
    std::string literal = "'";
    for (char c : *value) {
        literal += c;
        if (c == '\'')
            literal += '\'';
    }
    return literal + "'";
}

void ReplaceUsers(const std::vector<UserRow> &rows) {
    // A test that failed while the server was stopped leaves it so.
    if (!Server().Running())
        Server().Start();
    // userlogin_settings is dropped too, so a password storage setting one test created does not
    // reach the next.
    std::string sql = "drop table if exists userinfo; drop table if exists userlogin_settings; "
                      "create table userinfo(name text collate ci, password text collate ci); "
                      "create index on userinfo(name); grant select on userinfo to " +
                      kReader + ";";
    for (const auto &row : rows)
        sql +=
            "insert into userinfo values (" + SqlLiteral(row.name) + ", " + SqlLiteral(row.password) + ");";
    Server().Execute(sql);
}

std::string ReaderConnectionString(const std::string &extra) {
    // An empty extra adds no trailing ';'.
    return Server().SocketConnectionString(kReader,
                                           "password=" + connection_string::QuoteValue(kReaderPassword) +
                                               (extra.empty() ? "" : ";" + extra));
}

std::string ReaderTcpConnectionString(const std::string &extra) {
    return Server().TcpConnectionString(kReader,
                                        "password=" + connection_string::QuoteValue(kReaderPassword) +
                                            (extra.empty() ? "" : ";" + extra));
}
