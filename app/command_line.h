#pragma once

#include <optional>

// The options the program takes (--help, --version), read before any window system is touched: the exit
// code when the program is to end here, with what it printed; nothing when the window is to open.
std::optional<int> HandleCommandLine(int argc, char **argv);
