#include <memory>

#include <QGuiApplication>

#include "app/command_line.h"
#include "app/window_system.h"
#include "desktop/TApplication.h"
#include "login_window/Unit1.h"
#include "process/core_dumps.h"
#include "user_store/user_store.h"

int main(int argc, char *argv[]) {
    // Before any password is read.
    process::ForbidCoreDumps();
    if (const auto exitCode = HandleCommandLine(argc, argv))
        return *exitCode;
    if (!ChooseWindowSystem(argv[0]))
        return 1;
    // The desktop entry's id: the Wayland app_id, and _GTK_APPLICATION_ID on X11, by which a desktop finds
    // the entry's name and icon for the window.
    QGuiApplication::setDesktopFileName(QStringLiteral(USERLOGIN_APP_ID));
    // The database reader links and limits itself, opens the file and reads the names while Qt starts.
    user_store::PrefetchDeployed();
    auto report = std::make_unique<DisplayFailureReport>(argv[0]);
    TApplication Application(argc, argv);
    report.reset();
    SayWhatTheWindowSystemCannotGive(argv[0]);
    return Application.Run([&] { Application.CreateForm(Form1); });
}
