#pragma once

#include <memory>
#include <vector>

#include "data/postgres/setting.h"
#include "data/query_backend.h"

// A connection to a PostgreSQL server (see data/postgres/postgres_backend.h), from the PostgreSQL module,
// loaded on the first call (see data/postgres_module/postgres_module.h). Throws EDatabaseError, with the
// loader's own words when the module cannot be loaded.
std::unique_ptr<data::Backend> OpenPostgresEngine(const std::vector<postgres::Setting> &settings);
