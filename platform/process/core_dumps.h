#pragma once

namespace process {

// A core file or a debugger attached by another user would show the passwords this process holds. Sets
// RLIMIT_CORE soft and hard to 0 and makes the process non-dumpable; throws std::system_error.
void ForbidCoreDumps();

} // namespace process
