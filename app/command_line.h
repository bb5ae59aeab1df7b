#pragma once

#include <optional>

// The options the program takes (--help, --version), read before any window system is touched: the exit
// code when the program is to end here, with what it printed; nothing when the window is to open.
std::optional<int> HandleCommandLine(int argc, char **argv);

// Whether the window system Qt will use is named at all; when DISPLAY is unset, prints one line saying so.
bool WindowSystemNamed(const char *program);

// Held while the application object is made. When Qt's X11 platform cannot open the display, prints one
// line naming the DISPLAY variable and exits 1; Qt itself would abort with a core-dump exit and advice to
// reinstall. Qt's own connection is the test: no connection of ours goes before it. Qt's platform
// warnings meanwhile are held back, and passed on once the application object stands.
class DisplayFailureReport {
public:
    explicit DisplayFailureReport(const char *program);
    ~DisplayFailureReport();
    DisplayFailureReport(const DisplayFailureReport &) = delete;
    DisplayFailureReport &operator=(const DisplayFailureReport &) = delete;
};
