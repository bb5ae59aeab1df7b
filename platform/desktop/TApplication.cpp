#include "desktop/TApplication.h"

#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <QWindow>

#include <cxxabi.h>

#include <cstdio>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "desktop/application_id.h"
#include "desktop/message_box.h"
#include "desktop/png_image.h"
#include "desktop/taskbar.h"

namespace {

std::atomic<bool> taskbarButtons{true};

QString TypeName(const std::type_info *type) {
    if (!type)
        return QStringLiteral("unknown");
    int status = 0;
    char *demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled : type->name());
    std::free(demangled);
    return name;
}

} // namespace

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {
    desktop::PrepareTaskbarHints();
    desktop::PrepareApplicationId();
    // Read as the PNG it is: through QIcon's file name Qt would load the MIME database and every image
    // plugin to find out what it is, before the window shows.
    QFile icon(QStringLiteral(":/MAINICON"));
    if (icon.open(QIODevice::ReadOnly))
        if (const QImage image = desktop::DecodePng(icon.readAll()); !image.isNull())
            setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

TApplication::~TApplication() {
    // Windows go before the application object, the last created first.
    while (!forms_.empty())
        forms_.pop_back();
    // Qt 6.4's Wayland plugin may hang for good in its own teardown (it waits for its event thread, which
    // waits for a read the main thread began): one close in four or so under sway. With the windows gone
    // nothing of ours is left to tear down, and the compositor frees what the connection held.
    if (platformName().startsWith(QLatin1String("wayland"))) {
        std::fflush(nullptr);
        std::_Exit(exitCode_);
    }
}

void TApplication::Adopt(std::unique_ptr<QWidget> form) { forms_.push_back(std::move(form)); }

int TApplication::Run(const std::function<void()> &createForms) {
    try {
        createForms();
    } catch (...) {
        desktop::ShowFatalErrorBox(FatalErrorText());
        return exitCode_ = 1;
    }
    if (forms_.empty())
        return exitCode_ = 0;
    forms_.front()->show();
    // A window manager may refuse the keyboard to a window without a taskbar button (openbox does): ask.
    forms_.front()->activateWindow();
    exitCode_ = exec();
    return exitCode_;
}

void TApplication::SetTaskbarButtons(bool shown) noexcept { taskbarButtons = shown; }

QString TApplication::ExceptionMessage() {
    try {
        throw;
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("Exception %1.").arg(TypeName(abi::__cxa_current_exception_type()));
    }
}

QString TApplication::FatalErrorText() {
    const QString type = TypeName(abi::__cxa_current_exception_type());
    const QString module = QFileInfo(applicationFilePath()).fileName();
    QString text = QStringLiteral("Exception %1 in module %2.").arg(type, module);
    try {
        throw;
    } catch (const std::exception &failure) {
        text += u'\n' + QString::fromUtf8(failure.what());
    } catch (...) {
    }
    return text;
}

void TApplication::HandleException() noexcept { desktop::ShowErrorBox(ExceptionMessage()); }

bool TApplication::notify(QObject *receiver, QEvent *event) {
    // A window's show event comes before the window is mapped.
    if (event->type() == QEvent::Show)
        if (auto *window = qobject_cast<QWindow *>(receiver);
            window && window->handle() && (window->type() == Qt::Window || window->type() == Qt::Dialog)) {
            desktop::NameApplication(*window);
            if (!taskbarButtons)
                desktop::HideFromTaskbar(*window);
        }
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException();
        return true;
    }
}
