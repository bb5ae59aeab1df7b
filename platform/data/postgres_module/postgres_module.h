#pragma once

#include <vector>

#include "data/postgres/postgres_backend.h"
#include "data/query_backend.h"

// The PostgreSQL client is a module of its own, so that a start with a database file loads neither libpq
// nor the TLS, Kerberos and LDAP libraries it needs. The connection loads it the first time a connection
// string names Provider=PostgreSQL, from the program's private library folder, and finds this entry in it.
namespace postgres_module {

inline constexpr char kFileName[] = "userlogin-postgres.so";
inline constexpr char kEntryName[] = "userlogin_open_postgres_engine";

// Connects as PostgresBackend does; throws what it throws. The caller owns the result.
using Entry = data::Backend *(*)(const std::vector<postgres::Setting> &settings);

} // namespace postgres_module
