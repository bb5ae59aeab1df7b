#include "data/access_module/access_module.h"

#include "data/access/access_backend.h"

// The module's one exported name; all else in it stays private, its own copy of the data layer included.
extern "C" __attribute__((visibility("default"))) data::Backend *
userlogin_open_access_engine(const std::string &path, const data::Secret &password) {
    return new AccessBackend(path, password);
}
