#pragma once

#include <QLoggingCategory>

class QWidget;

// Off by default; QT_LOGGING_RULES="userlogin.*.debug=true" turns them on. They carry what happened, never
// a password, a typed text or a bound value.
Q_DECLARE_LOGGING_CATEGORY(lcData)
Q_DECLARE_LOGGING_CATEGORY(lcWindow)

namespace login_window {

// Reports the window's activation and where the keyboard focus goes, by object name and window title.
void WatchForDiagnostics(QWidget &window);

} // namespace login_window
