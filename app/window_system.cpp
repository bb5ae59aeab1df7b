/*
 * Chooses Qt's platform from the environment before the application object exists, and turns Qt's
 * failure to open a display into one short line. While a DisplayFailureReport lives,
 * ReportDisplayFailure stands in for Qt's message handler. It notes which failure Qt's warnings
 * describe and holds back platform warnings, and on Qt's fatal message it prints the matching line
 * and exits 1. The destructor restores the earlier handler and replays what was held. All of this
 * runs through file-level globals that the constructor resets.
 */
#include "app/window_system.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Gives the text after the last slash, so "/opt/app/login" gives "login"; a name without a slash
// comes back whole.
const char *ProgramName(const char *program) {
    const char *slash = std::strrchr(program, '/');
    return slash ? slash + 1 : program;
}

// An empty value counts as unset.
bool IsSet(const char *variable) {
    const char *value = std::getenv(variable);
    return value && *value;
}

// Unset gives "", so printf's %s is never handed null.
const char *Value(const char *variable) {
    const char *value = std::getenv(variable);
    return value ? value : "";
}

// The platform Qt will load: the first of QT_QPA_PLATFORM's list.
QByteArray PlatformName() {
    QByteArray name = qgetenv("QT_QPA_PLATFORM");
    // "wayland-egl;xcb" gives "wayland-egl" and "xcb:opt" gives "xcb", since a colon starts the
    // plugin's options.
    if (const qsizetype end = name.indexOf(';'); end >= 0)
        name.truncate(end);
    if (const qsizetype end = name.indexOf(':'); end >= 0)
        name.truncate(end);
    return name;
}

// A prefix test, so variants such as wayland-egl count as Wayland too.
bool IsWayland(const QByteArray &platform) { return platform.startsWith("wayland"); }

} // namespace

bool ChooseWindowSystem(const char *program) {
    // Other platforms (offscreen, vnc, ...) are Qt's to open.
    if (IsSet("QT_QPA_PLATFORM"))
        return true;
    // Qt would pick Wayland by itself where both are set.
    if (IsSet("DISPLAY")) {
        // Set before the application object is made, because Qt reads the variable when it loads
        // its platform.
        qputenv("QT_QPA_PLATFORM", "xcb");
        return true;
    }
    if (IsSet("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "wayland");
        return true;
    }
    std::fprintf(stderr,
                 "%s: cannot open a display: neither DISPLAY (X11) nor WAYLAND_DISPLAY (Wayland) is set\n",
                 ProgramName(program));
    return false;
}

void SayWhatTheWindowSystemCannotGive(const char *program) {
    // Asks for the platform Qt actually loaded, so a user's own QT_QPA_PLATFORM=wayland gets the
    // line as well.
    if (!IsWayland(QGuiApplication::platformName().toUtf8()))
        return;
    std::fprintf(
        stderr,
        "%s: on Wayland the compositor places the window and may give it a taskbar button; it opens "
        "at its own place without one only on X11 (DISPLAY, or QT_QPA_PLATFORM=xcb under Xwayland)\n",
        ProgramName(program));
    std::fflush(stderr);
}

namespace {

// The category is copied into owned bytes so the later replay does not lean on the original
// context's pointer.
struct HeldWarning {
    QtMsgType type;
    QByteArray category;
    QString text;
};

enum class Failure { None, X11Display, WaylandDisplay, WaylandPlugin };

const char *reportingFor = nullptr;
QtMessageHandler passedOn = nullptr;
Failure failure = Failure::None;
std::vector<HeldWarning> held;

// What Qt says before it gives up, by platform.
Failure FailureTold(const QByteArray &category, const QString &text) {
    // The X11 case needs its category; the Wayland display case is matched by text from any
    // category.
    if (category == "qt.qpa.xcb" && text.startsWith(QStringLiteral("could not connect to display")))
        return Failure::X11Display;
    if (text.startsWith(QStringLiteral("Failed to create wl_display")))
        return Failure::WaylandDisplay;
    // A missing plugin counts only when Wayland was asked for; any other missing plugin is left to
    // Qt's own message.
    if (category == "qt.qpa.plugin" &&
        text.startsWith(QStringLiteral("Could not find the Qt platform plugin")) && IsWayland(PlatformName()))
        return Failure::WaylandPlugin;
    return Failure::None;
}

[[noreturn]] void ReportFailure() {
    const char *program = ProgramName(reportingFor);
    switch (failure) {
    case Failure::X11Display:
        // Under a Wayland desktop the X display is Xwayland's.
        std::fprintf(stderr, "%s: cannot open the X display \"%s\" named by the DISPLAY variable%s\n",
                     program, Value("DISPLAY"),
                     IsSet("WAYLAND_DISPLAY") ? "; QT_QPA_PLATFORM=wayland opens the window on Wayland" : "");
        break;
    case Failure::WaylandDisplay:
        std::fprintf(
            stderr,
            "%s: cannot connect to the Wayland display \"%s\" named by the WAYLAND_DISPLAY variable\n",
            program, IsSet("WAYLAND_DISPLAY") ? Value("WAYLAND_DISPLAY") : "wayland-0");
        break;
    case Failure::WaylandPlugin:
        std::fprintf(stderr,
                     "%s: Qt's Wayland platform plugin is not installed (Debian package qt6-wayland)\n",
                     program);
        break;
    case Failure::None:
        break;
    }
    // std::_Exit skips destructors, so held warnings are never replayed; and whether it flushes
    // streams is up to the implementation.
    std::fflush(stderr);
    std::_Exit(1);
}

void ReportDisplayFailure(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    const QByteArray category(context.category ? context.category : "");
    if (type != QtFatalMsg) {
        if (const Failure told = FailureTold(category, text); told != Failure::None)
            failure = told;
        // Once a failure is noted, every later non-fatal message is held, not only the qt.qpa.*
        // ones.
        if (category.startsWith("qt.qpa.") || failure != Failure::None) {
            held.push_back({type, category, text});
            return;
        }
    }
    if (type == QtFatalMsg && failure != Failure::None)
        ReportFailure();
    passedOn(type, context, text);
}

} // namespace

DisplayFailureReport::DisplayFailureReport(const char *program) {
    reportingFor = program;
    failure = Failure::None;
    held.clear();
    // The earlier handler is kept both to forward to and to restore.
    passedOn = qInstallMessageHandler(ReportDisplayFailure);
}

DisplayFailureReport::~DisplayFailureReport() {
    // Restored first, so the replayed warnings reach the earlier handler directly and are not held
    // again.
    qInstallMessageHandler(passedOn);
    for (const HeldWarning &warning : held) {
        // Only the category survives: file, line and function are null.
        const QMessageLogContext context(nullptr, 0, nullptr, warning.category.constData());
        passedOn(warning.type, context, warning.text);
    }
    held.clear();
}
