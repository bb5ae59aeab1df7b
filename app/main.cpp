#include "app/command_line.h"
#include "desktop/TApplication.h"
#include "login_window/Unit1.h"
#include "process/core_dumps.h"

int main(int argc, char *argv[]) {
    // Before any password is read.
    ForbidCoreDumps();
    if (const auto exitCode = HandleCommandLine(argc, argv))
        return *exitCode;
    if (!WindowSystemReachable(argv[0]))
        return 1;
    TApplication Application(argc, argv);
    return Application.Run([&] { Application.CreateForm(Form1); });
}
