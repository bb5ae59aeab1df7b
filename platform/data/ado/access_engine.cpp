/*
 * Opens an Access-format file through the separately loaded module's exported function and takes
 * ownership of the raw pointer it returns.
 */
#include "data/ado/access_engine.h"

#include "data/access_module/access_module.h"
#include "data/module_loader/module_function.h"

std::unique_ptr<data::Backend> OpenAccessEngine(const std::string &path, const data::Secret &password) {
    return std::unique_ptr<data::Backend>(
        USERLOGIN_MODULE_FUNCTION(access_module::kModule, userlogin_open_access_engine)(path, password));
}
