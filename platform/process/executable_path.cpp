/*
 * Reads the target of the /proc/self/exe link, turning a failure into an exception that gives the
 * system's reason.
 */
#include "process/executable_path.h"

#include <stdexcept>
#include <system_error>

std::filesystem::path process::ExecutablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw std::runtime_error("cannot tell the path of the running program: " + error.message());
    return path;
}
