#include "data/ado/access_engine.h"

#ifdef USERLOGIN_ACCESS_LINKED

#include "data/access/access_backend.h"

std::unique_ptr<data::Backend> OpenAccessEngine(const std::string &path, const data::Secret &password) {
    return std::make_unique<AccessBackend>(path, password);
}

#else

#include "data/access_module/access_module.h"
#include "data/module_loader/runtime_module.h"

std::unique_ptr<data::Backend> OpenAccessEngine(const std::string &path, const data::Secret &password) {
    static data::RuntimeModule module(access_module::kFileName, access_module::kEntryName, "Access-format",
                                      "Cannot open the Access-format database");
    return std::unique_ptr<data::Backend>(module.Load<access_module::Entry>()(path, password));
}

#endif
