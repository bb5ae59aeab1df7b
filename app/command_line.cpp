#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

namespace {

const char *ProgramName(const char *program) {
    const char *slash = std::strrchr(program, '/');
    return slash ? slash + 1 : program;
}

struct HeldWarning {
    QtMsgType type;
    QByteArray category;
    QString text;
};

const char *reportingFor = nullptr;
QtMessageHandler passedOn = nullptr;
bool displayFailed = false;
std::vector<HeldWarning> held;

void ReportDisplayFailure(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    const QByteArray category(context.category ? context.category : "");
    if (category.startsWith("qt.qpa.") && type != QtFatalMsg) {
        if (category == "qt.qpa.xcb" && text.startsWith(QStringLiteral("could not connect to display")))
            displayFailed = true;
        held.push_back({type, category, text});
        return;
    }
    if (type == QtFatalMsg && displayFailed) {
        const char *display = std::getenv("DISPLAY");
        std::fprintf(stderr, "%s: cannot open the X display \"%s\" named by the DISPLAY variable\n",
                     ProgramName(reportingFor), display ? display : "");
        std::fflush(stderr);
        std::_Exit(1);
    }
    passedOn(type, context, text);
}

} // namespace

bool WindowSystemNamed(const char *program) {
    // Other platforms (offscreen, wayland) are Qt's to open.
    if (PlatformName() != "xcb")
        return true;
    const char *display = std::getenv("DISPLAY");
    if (display && *display)
        return true;
    std::fprintf(stderr, "%s: cannot open the X display: the DISPLAY variable is not set\n",
                 ProgramName(program));
    return false;
}

DisplayFailureReport::DisplayFailureReport(const char *program) {
    reportingFor = program;
    displayFailed = false;
    held.clear();
    passedOn = qInstallMessageHandler(ReportDisplayFailure);
}

DisplayFailureReport::~DisplayFailureReport() {
    qInstallMessageHandler(passedOn);
    for (const HeldWarning &warning : held) {
        const QMessageLogContext context(nullptr, 0, nullptr, warning.category.constData());
        passedOn(warning.type, context, warning.text);
    }
    held.clear();
}
