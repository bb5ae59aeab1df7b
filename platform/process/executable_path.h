#pragma once

#include <filesystem>

namespace process {

// The full, real path of the running executable, read anew on each call (never cached), so that a moved
// program finds the files beside it. Throws std::runtime_error when the system cannot tell.
std::filesystem::path ExecutablePath();

} // namespace process
