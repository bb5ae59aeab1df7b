/*
 * Opens a PostgreSQL connection through the separately loaded module's exported function and takes
 * ownership of the pointer it returns.
 */
#include "data/ado/postgres_engine.h"

#include "data/module_loader/module_function.h"
#include "data/postgres_module/postgres_module.h"

std::unique_ptr<data::Backend> OpenPostgresEngine(const std::vector<postgres::Setting> &settings) {
    return std::unique_ptr<data::Backend>(
        USERLOGIN_MODULE_FUNCTION(postgres_module::kModule, userlogin_open_postgres_engine)(settings));
}
