#include "desktop/TApplication.h"
#include "login_window/Unit1.h"

int main(int argc, char *argv[]) {
    TApplication Application(argc, argv);
    return Application.Run([&] { Application.CreateForm(Form1); });
}
