#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace data {

// The folders the dynamic loader searches for the running program's own libraries, its run path among
// them, absolute ones only, in the loader's order.
std::vector<std::string> ProgramLibraryFolders();

// A module of the program's own (Access-format support, the PostgreSQL client), loaded the first time it is
// needed so that a start without it loads none of the libraries it needs. Looked for in the folders the
// dynamic loader states for the program, its run path among them; loaded once and never unloaded, since
// what it made lives on in the program.
class RuntimeModule {
public:
    // what: the support it gives, and task: what fails without it, for the error text ("Access-format",
    // "Cannot open the Access-format database").
    RuntimeModule(const char *fileName, const char *entryName, const char *what, const char *task) noexcept
        : fileName_(fileName), entryName_(entryName), what_(what), task_(task) {}
    RuntimeModule(const RuntimeModule &) = delete;
    RuntimeModule &operator=(const RuntimeModule &) = delete;

    // The module's entry; throws EDatabaseError with the loader's own words when it cannot be loaded, on
    // every call after too.
    template <typename Entry> Entry Load() { return reinterpret_cast<Entry>(LoadSymbol()); }

private:
    void *LoadSymbol();

    const char *fileName_;
    const char *entryName_;
    const char *what_;
    const char *task_;
    std::once_flag once_;
    void *entry_ = nullptr;
    std::string failure_;
};

} // namespace data
