/*
 * Finds the reader from this module's symlink-resolved file, never from the host's paths.
 */
#include "pam/reader_location.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <string_view>

std::string pam_userlogin::ReaderExecutable() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&ReaderExecutable), &info) == 0 || !info.dli_fname)
        return {};
    char real[PATH_MAX];
    if (!::realpath(info.dli_fname, real))
        return {};
    std::string_view module(real);
    // Drops the file name: lib/<triplet>/security/module.so becomes lib/<triplet>/security, so
    // ../../ reaches lib.
    module = module.substr(0, module.rfind('/'));
    return std::string(module) + "/../../userlogin/userlogin-reader";
}
