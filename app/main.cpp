#include "desktop/TApplication.h"
#include "login_window/Unit1.h"
#include "process/core_dumps.h"

int main(int argc, char *argv[]) {
    // Before any password is read.
    ForbidCoreDumps();
    TApplication Application(argc, argv);
    return Application.Run([&] { Application.CreateForm(Form1); });
}
