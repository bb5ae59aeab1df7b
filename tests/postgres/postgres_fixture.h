#pragma once

#include <optional>
#include <string>
#include <vector>

#include "postgres_server.h"
#include "tools/user_database_writer.h"

// The one server of this test program, started at first use and stopped when it ends.
TestPostgresServer &Server();

// The read-only role the program logs in as: SELECT on userinfo only. Its password holds every character
// the connection-string grammar and libpq's own would read specially.
inline const std::string kReader = "login_reader";
inline const std::string kReaderPassword = "p'a;s\"s w=rd\\ 密";

// A value as PostgreSQL's SQL writes it.
std::string SqlLiteral(const std::optional<std::string> &value);

// Table userinfo anew with these rows (the server started first if a test left it stopped): the name compares
// without regard to case (a nondeterministic ICU collation), and so would the password if the check did not
// compare it exactly.
void ReplaceUsers(const std::vector<UserRow> &rows);

// The reader's connection string over the socket, its password quoted for the grammar.
std::string ReaderConnectionString(const std::string &extra = {});
std::string ReaderTcpConnectionString(const std::string &extra = {});
