#pragma once

#include <memory>
#include <string>

#include "data/query_backend.h"
#include "data/secret.h"

// The engine of an Access-format file (see data/access/access_backend.h), from the Access-format module,
// loaded on the first call (see data/access_module/access_module.h). Throws EDatabaseError, with the
// loader's own words when the module cannot be loaded.
std::unique_ptr<data::Backend> OpenAccessEngine(const std::string &path, const data::Secret &password);
