#include <memory>

#include "app/command_line.h"
#include "data/reader/reader_backend.h"
#include "desktop/TApplication.h"
#include "login_window/Unit1.h"
#include "process/core_dumps.h"

int main(int argc, char *argv[]) {
    // Before any password is read.
    process::ForbidCoreDumps();
    if (const auto exitCode = HandleCommandLine(argc, argv))
        return *exitCode;
    if (!WindowSystemNamed(argv[0]))
        return 1;
    // The database reader links and limits itself while Qt starts.
    data::reader::StartReaderEarly();
    auto report = std::make_unique<DisplayFailureReport>(argv[0]);
    TApplication Application(argc, argv);
    report.reset();
    return Application.Run([&] { Application.CreateForm(Form1); });
}
