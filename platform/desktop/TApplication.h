#pragma once

#include <QApplication>

#include <functional>
#include <memory>
#include <vector>

// Stand-in for the application object: the windows it owns, the message loop, the default failure handling
// (the error box) and the fatal-error path. The title is never set: Qt derives it from the executable's
// file name. The icon is the resource ":/MAINICON" when the program carries one.
class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int &argc, char **argv);
    ~TApplication() override;

    // Creates a window owned by the application and freed with it; the first one is the main window.
    template <class Form> void CreateForm(Form *&reference) {
        auto form = std::make_unique<Form>();
        reference = form.get();
        Adopt(std::move(form));
    }

    // Runs `createForms`, then shows the main window and handles events until it is closed; returns the
    // exit code. A failure that escapes `createForms` shows the fatal-error box and returns 1, with no window
    // shown. On Wayland the process ends with that code when the application object goes, without Qt's
    // teardown.
    int Run(const std::function<void()> &createForms);

    // Whether windows shown from now on get a taskbar button (they do by default).
    static void SetTaskbarButtons(bool shown) noexcept;

    // The default failure handling: shows the error box for the failure being handled. Call it from a catch
    // block, wherever Qt calls our code, so that no exception crosses Qt's frames.
    static void HandleException() noexcept;

    // The texts the boxes show for the failure being handled; call them from a catch block.
    static QString ExceptionMessage();
    static QString FatalErrorText();

    // The backstop: a failure that escapes an event handler anyway is shown in the error box.
    bool notify(QObject *receiver, QEvent *event) override;

private:
    void Adopt(std::unique_ptr<QWidget> form);

    std::vector<std::unique_ptr<QWidget>> forms_;
    // What Run returned: the process's exit code where the application object cannot be torn down.
    int exitCode_ = 0;
};
