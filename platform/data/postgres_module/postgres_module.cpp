#include "data/postgres_module/postgres_module.h"

// The module's one exported name; all else in it stays private.
extern "C" __attribute__((visibility("default"))) data::Backend *
userlogin_open_postgres_engine(const std::vector<postgres::Setting> &settings) {
    return new postgres::PostgresBackend(settings);
}

// The entry's type is the one the loader calls through.
static_assert(std::is_same_v<decltype(&userlogin_open_postgres_engine), postgres_module::Entry>);
