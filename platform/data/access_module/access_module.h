#pragma once

#include <string>

#include "data/query_backend.h"
#include "data/secret.h"

// Access-format support is a module of its own, so that a start with any other file loads neither libmdb
// nor what it needs. The file backend loads it the first time it opens an Access-format file, from the
// program's private library folder (its run path), and finds this entry in it.
namespace access_module {

inline constexpr char kFileName[] = "userlogin-access.so";
inline constexpr char kEntryName[] = "userlogin_open_access_engine";

// Opens the file as AccessBackend does; throws what it throws. The caller owns the result.
using Entry = data::Backend *(*)(const std::string &path, const data::Secret &password);

} // namespace access_module
