#include "data/ado/access_engine.h"

#include "data/database_error.h"

#ifdef USERLOGIN_ACCESS_LINKED

#include "data/access/access_backend.h"

std::unique_ptr<data::Backend> OpenAccessEngine(const std::string &path, const data::Secret &password) {
    return std::make_unique<AccessBackend>(path, password);
}

#else

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "data/access_module/access_module.h"

namespace {

// The folders the dynamic loader searches for the program's own libraries, its run path among them, as
// the loader states them. A plain dlopen of the bare name searches the run path of the caller, and under
// a sanitizer's interception that caller is the sanitizer's library, not the program.
std::vector<std::string> LibraryFolders() {
    std::vector<std::string> folders;
    void *program = dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size;
    if (!program || dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0)
        return folders;
    const std::unique_ptr<Dl_serinfo, decltype(&std::free)> info(
        static_cast<Dl_serinfo *>(std::malloc(size.dls_size)), &std::free);
    if (!info || dlinfo(program, RTLD_DI_SERINFOSIZE, info.get()) != 0 ||
        dlinfo(program, RTLD_DI_SERINFO, info.get()) != 0)
        return folders;
    for (unsigned i = 0; i < info->dls_cnt; ++i) {
        const char *folder = info->dls_serpath[i].dls_name;
        // Never a folder relative to wherever the program was started.
        if (folder && folder[0] == '/')
            folders.emplace_back(folder);
    }
    return folders;
}

std::string LoaderError() {
    const char *reason = dlerror();
    return reason ? reason : "unknown reason";
}

// Loaded once and never unloaded: the engines it made live on in the program.
access_module::Entry LoadEntry() {
    static std::once_flag once;
    static access_module::Entry entry = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        void *module = nullptr;
        for (const std::string &folder : LibraryFolders()) {
            const std::string file = folder + '/' + access_module::kFileName;
            if (access(file.c_str(), F_OK) != 0)
                continue;
            if (!(module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL))) {
                failure = LoaderError();
                return;
            }
            break;
        }
        // Not found: the loader's own words for it.
        if (!module && !(module = dlopen(access_module::kFileName, RTLD_NOW | RTLD_LOCAL))) {
            failure = LoaderError();
            return;
        }
        entry = reinterpret_cast<access_module::Entry>(dlsym(module, access_module::kEntryName));
        if (!entry)
            failure = LoaderError();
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
