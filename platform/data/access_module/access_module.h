#pragma once

#include <string>

#include "data/module_loader/module_function.h"
#include "data/query_backend.h"
#include "data/secret.h"

// Access-format support is a module of its own, so that a start with any other file loads neither libmdb
// nor what it needs. The file backend loads it the first time it opens an Access-format file, from the
// program's private library folder (its run path).
namespace access_module {

inline constexpr data::ModuleInfo kModule{"userlogin-access.so", "Access-format",
                                          "Cannot open the Access-format database"};

} // namespace access_module

// Opens the file as AccessBackend does; throws what it throws. The caller owns the result.
extern "C" data::Backend *userlogin_open_access_engine(const std::string &path, const data::Secret &password);
