#include "data/ado/access_engine.h"

#include "data/database_error.h"

#ifdef USERLOGIN_ACCESS_LINKED

#include "data/access/access_backend.h"

std::unique_ptr<data::Backend> OpenAccessEngine(const std::string &path, const data::Secret &password) {
    return std::make_unique<AccessBackend>(path, password);
}

#else

#include <dlfcn.h>

#include <mutex>

#include "data/access_module/access_module.h"

namespace {

// Loaded once and never unloaded: the engines it made live on in the program.
access_module::Entry LoadEntry() {
    static std::once_flag once;
    static access_module::Entry entry = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        void *module = dlopen(access_module::kFileName, RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char *reason = dlerror();
            failure = reason ? reason : "unknown reason";
            return;
        }
        entry = reinterpret_cast<access_module::Entry>(dlsym(module, access_module::kEntryName));
        if (!entry) {
            const char *reason = dlerror();
            failure = reason ? reason : "no entry";
        }
    });
    if (!entry)
        throw EDatabaseError(
            std::string("Cannot open the Access-format database: the program's Access-format "
                        "support (") +
            access_module::kFileName + ") did not load: " + failure);
    return entry;
}

} // namespace

std::unique_ptr<data::Backend> OpenAccessEngine(const std::string &path, const data::Secret &password) {
    return std::unique_ptr<data::Backend>(LoadEntry()(path, password));
}

#endif
