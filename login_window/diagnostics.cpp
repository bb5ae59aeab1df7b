/*
 * Logs window diagnostics: a watcher object, parented to the window and so deleted with it,
 * filters the window's show, hide, activation and blocking events and follows application-wide
 * focus changes, writing each to the window category. It is made only when that category's debug
 * output is on, so with logging off the window carries no filter or connections.
 */
#include "login_window/diagnostics.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

Q_LOGGING_CATEGORY(lcData, "userlogin.data", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWindow, "userlogin.window", QtInfoMsg)

namespace {

QString Describe(const QObject *object) {
    if (!object)
        return QStringLiteral("nothing");
    if (const auto *window = qobject_cast<const QWindow *>(object))
        return QStringLiteral("window \"%1\"").arg(window->title());
    // An object with no object name is reported by its class name.
    return object->objectName().isEmpty() ? QString::fromUtf8(object->metaObject()->className())
                                          : object->objectName();
}

class Watcher : public QObject {
public:
    explicit Watcher(QWidget &window) : QObject(&window) {
        window.installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [](QWidget *from, QWidget *to) {
            qCDebug(lcWindow) << "focus:" << Describe(from) << "->" << Describe(to);
        });
        connect(qApp, &QGuiApplication::focusWindowChanged, this,
                [](QWindow *window) { qCDebug(lcWindow) << "keyboard window:" << Describe(window); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::WindowBlocked:
        case QEvent::WindowUnblocked:
            qCDebug(lcWindow) << Describe(watched) << event->type();
            break;
        default:
            break;
        }
        // Returning false lets every event go on to the window unchanged.
        return false;
    }
};

} // namespace

void login_window::WatchForDiagnostics(QWidget &window) {
    // The check runs once, at set-up: enabling debug output later installs no watcher.
    if (lcWindow().isDebugEnabled())
        new Watcher(window);
}
