#include "data/postgres_module/postgres_module.h"

#include "data/postgres/postgres_backend.h"

// The module's one exported name; all else in it stays private.
extern "C" __attribute__((visibility("default"))) data::Backend *
userlogin_open_postgres_engine(const std::vector<postgres::Setting> &settings) {
    return new postgres::PostgresBackend(settings);
}
