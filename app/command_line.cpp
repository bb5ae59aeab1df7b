#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

namespace {

void Print(std::FILE *stream, const QString &text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

std::optional<int> HandleCommandLine(int argc, char **argv) {
    // Nothing to read: no application object before the real one.
    if (argc <= 1)
        return std::nullopt;
    // The parser takes the program's name from an application object; this one loads no window system
    // and is gone before the real one comes.
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(USERLOGIN_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Opens the login window: a user name and password, checked against table userinfo of the user "
        "database test.mdb beside the program's real path. It opens on the X display DISPLAY names (Xwayland "
        "under a Wayland desktop), else on the Wayland display of WAYLAND_DISPLAY; QT_QPA_PLATFORM chooses "
        "otherwise."));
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
