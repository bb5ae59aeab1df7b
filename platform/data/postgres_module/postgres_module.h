#pragma once

#include <vector>

#include "data/module_loader/module_function.h"
#include "data/postgres/setting.h"
#include "data/query_backend.h"

// The PostgreSQL client is a module of its own, so that a start with a database file loads neither libpq
// nor the TLS, Kerberos and LDAP libraries it needs. The connection loads it the first time a connection
// string names Provider=PostgreSQL, from the program's private library folder.
namespace postgres_module {

inline constexpr data::ModuleInfo kModule{"userlogin-postgres.so", "PostgreSQL",
                                          "Cannot open the PostgreSQL database"};

} // namespace postgres_module

// Connects as PostgresBackend does; throws what it throws. The caller owns the result.
extern "C" data::Backend *userlogin_open_postgres_engine(const std::vector<postgres::Setting> &settings);
