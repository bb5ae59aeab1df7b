#include "data/module_loader/runtime_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "data/database_error.h"

namespace data {

// As the loader states them: a plain dlopen of the bare name searches the run path of the caller, and
// under a sanitizer's interception that caller is the sanitizer's library, not the program.
std::vector<std::string> ProgramLibraryFolders() {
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

namespace {

std::string LoaderError() {
    const char *reason = dlerror();
    return reason ? reason : "unknown reason";
}

} // namespace

void *RuntimeModule::LoadSymbol() {
    std::call_once(once_, [this] {
        void *module = nullptr;
        for (const std::string &folder : ProgramLibraryFolders()) {
            const std::string file = folder + '/' + fileName_;
            if (access(file.c_str(), F_OK) != 0)
                continue;
            if (!(module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL))) {
                failure_ = LoaderError();
                return;
            }
            break;
        }
        // Not found: the loader's own words for it.
        if (!module && !(module = dlopen(fileName_, RTLD_NOW | RTLD_LOCAL))) {
            failure_ = LoaderError();
            return;
        }
        entry_ = dlsym(module, entryName_);
        if (!entry_)
            failure_ = LoaderError();
    });
    if (!entry_)
        throw EDatabaseError(std::string(task_) + ": the program's " + what_ + " support (" + fileName_ +
                             ") did not load: " + failure_);
    return entry_;
}

} // namespace data
