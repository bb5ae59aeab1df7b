#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Print(std::FILE *stream, const QString &text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

// The platform Qt will load: the first of QT_QPA_PLATFORM's list, else the default of this build.
QByteArray PlatformName() {
    QByteArray name = qgetenv("QT_QPA_PLATFORM");
    if (const qsizetype end = name.indexOf(';'); end >= 0)
        name.truncate(end);
    if (const qsizetype end = name.indexOf(':'); end >= 0)
        name.truncate(end);
    return name.isEmpty() ? QByteArrayLiteral("xcb") : name;
}

} // namespace

std::optional<int> HandleCommandLine(int argc, char **argv) {
    // The parser takes the program's name from an application object; this one loads no window system
    // and is gone before the real one comes.
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(USERLOGIN_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Opens the login window: a user name and password, checked against table userinfo of the user "
        "database test.mdb beside the program's real path."));
    // Not addHelpOption(): its --help-all offers Qt's own options, which this program does not take.
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Displays this help.")});
    parser.addVersionOption();
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const bool parsed = parser.parse(QCoreApplication::arguments());
    if (parsed && parser.isSet(QStringLiteral("help"))) {
        Print(stdout, parser.helpText());
        return 0;
    }
    if (parsed && parser.isSet(QStringLiteral("version"))) {
        Print(stdout, program + u' ' + QCoreApplication::applicationVersion() + u'\n');
        return 0;
    }
    if (!parsed || !parser.positionalArguments().isEmpty()) {
        const QString problem = parsed ? QStringLiteral("takes no arguments") : parser.errorText();
        Print(stderr, program + QStringLiteral(": ") + problem + u'\n' + parser.helpText());
        return 2;
    }
    return std::nullopt;
}

bool WindowSystemReachable(const char *program) {
    // Other platforms (offscreen, wayland) are Qt's to open.
    if (PlatformName() != "xcb")
        return true;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error == 0)
        return true;
    const char *name = std::strrchr(program, '/') ? std::strrchr(program, '/') + 1 : program;
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display)
        std::fprintf(stderr, "%s: cannot open the X display: the DISPLAY variable is not set\n", name);
    else
        std::fprintf(stderr, "%s: cannot open the X display \"%s\" named by the DISPLAY variable\n", name,
                     display);
    return false;
}
