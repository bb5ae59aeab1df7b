#include "data/ado/postgres_engine.h"

#ifdef USERLOGIN_POSTGRES_LINKED

std::unique_ptr<data::Backend> OpenPostgresEngine(const std::vector<postgres::Setting> &settings) {
    return std::make_unique<postgres::PostgresBackend>(settings);
}

#else

#include "data/module_loader/runtime_module.h"
#include "data/postgres_module/postgres_module.h"

std::unique_ptr<data::Backend> OpenPostgresEngine(const std::vector<postgres::Setting> &settings) {
    static data::RuntimeModule module(postgres_module::kFileName, postgres_module::kEntryName, "PostgreSQL",
                                      "Cannot open the PostgreSQL database");
    return std::unique_ptr<data::Backend>(module.Load<postgres_module::Entry>()(settings));
}

#endif
