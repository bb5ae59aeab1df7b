/*
 * Exercises data::RuntimeModule, which opens a shared module by file name and looks up one named
 * entry, handing it back from Load<T>() as a typed function pointer. A successful lookup gives the
 * same pointer on every call. A failed one throws EDatabaseError whose message joins the given
 * lead text, the format name, the module file and the loader's own words, and every later call
 * repeats that same message.
 */
#include <gtest/gtest.h>

#include <string>

#include "data/access_module/access_module.h"
#include "data/database_error.h"
#include "data/module_loader/runtime_module.h"

namespace {

// The message a failed load throws, on the call given.
std::string LoadFailure(data::RuntimeModule &module) {
    try {
        module.Load<void (*)()>();
    } catch (const EDatabaseError &error) {
        return error.what();
    }
    return "";
}

// Found through the program's run path, as the programs find theirs.
TEST(RuntimeModule, LoadsTheEntryFromTheRunPath) {
    using Entry = decltype(&userlogin_open_access_engine);
    data::RuntimeModule module(access_module::kModule.fileName, "userlogin_open_access_engine",
                               "Access-format", "Cannot open the Access-format database");
    const auto entry = module.Load<Entry>();
    ASSERT_NE(entry, nullptr);
    // A second Load must hand back the very address the first one found.
    EXPECT_EQ(module.Load<Entry>(), entry);
}

TEST(RuntimeModule, FailuresNameTheModuleAndCarryTheLoadersWords) {
    struct Case {
        const char *file;
        const char *entry;
        const char *loaderWords;
    };
    for (const Case &c :
         {Case{"userlogin-none-such.so", "any", "cannot open shared object file"},
          Case{access_module::kModule.fileName, "no_such_entry", "undefined symbol: no_such_entry"}}) {
        SCOPED_TRACE(c.file);
        data::RuntimeModule module(c.file, c.entry, "Test-format", "Cannot read the test");
        const std::string first = LoadFailure(module);
        EXPECT_NE(first.find(std::string("Cannot read the test: the program's Test-format support (") +
                             c.file + ") did not load: "),
                  std::string::npos)
            << first;
        EXPECT_NE(first.find(c.loaderWords), std::string::npos) << first;
        // Tried once; later calls fail alike rather than seeming to succeed.
        EXPECT_EQ(LoadFailure(module), first);
    }
}

} // namespace
