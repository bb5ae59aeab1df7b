#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Runs a copy of the user-store probe (tests/support/user_store_probe.cpp) as a deployed program runs:
// its own folder, its own working folder and environment, its output gathered.
struct ProbeRun {
    int exitCode; // -1 when it did not exit by itself
    std::string output;
};

struct ProbeOptions {
    std::filesystem::path workingFolder{}; // empty: this process's own
    bool emptyEnvironment = false;         // start from no variables at all instead of this process's
    // Variables set, or with no value removed, on top of that.
    std::map<std::string, std::optional<std::string>> environment{};
};

// `pairs`: name and password, as many pairs as the probe is to check after listing the names.
ProbeRun RunProbe(const std::filesystem::path &program, const std::vector<std::string> &pairs = {},
                  const ProbeOptions &options = {});
