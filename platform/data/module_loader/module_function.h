#pragma once

#include "data/module_loader/runtime_module.h"

// A function of one of the program's modules, declared once in the module's header (extern "C") and
// defined in its entry file. Where the build links the modules in (the fuzzing build defines
// USERLOGIN_MODULES_LINKED, so that coverage guidance reaches their code), the definition is called
// directly; elsewhere the module is loaded on the first call and the function found by its name.
namespace data {

// What the program says of a module: its file, the support it gives and what fails without it, for the
// error text ("Access-format", "Cannot open the Access-format database").
struct ModuleInfo {
    const char *fileName;
    const char *what;
    const char *task;
};

// Throws EDatabaseError with the loader's own words when the module cannot be loaded.
template <const ModuleInfo &Module, typename Function> Function *LoadedModuleFunction(const char *name) {
    static RuntimeModule module(Module.fileName, name, Module.what, Module.task);
    return module.Load<Function *>();
}

} // namespace data

#ifdef USERLOGIN_MODULES_LINKED
#define USERLOGIN_MODULE_FUNCTION(module, function) (&function)
#else
#define USERLOGIN_MODULE_FUNCTION(module, function)                                                          \
    (::data::LoadedModuleFunction<module, decltype(function)>(#function))
#endif
