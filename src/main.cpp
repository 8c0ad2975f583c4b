// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextStream>
#include <cstdlib>
#include <memory>

#ifdef Q_OS_UNIX
#include "board/ptyboard.h"
#endif
#include "console/fontcheck.h"
#include "console/monitorfrm.h"
#include "console/translations.h"
#include "link/portmap.h"
#include "link/serialcontrol.h"
#include "receive/record.h"
#include "startup.h"
#include "termination.h"

namespace {

struct Options {
    PortMap ports;
    bool demo = false;
    QString trace;
};

// Reads the command line into `options`; on a bad option prints why and returns false.
bool parseCommandLine(const QStringList& arguments, Options& options) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Commissioning console for a two-axis stepper controller board on an RS485 "
                       "line.\nQt's own options (-platform, -display, -style, -geometry...) are "
                       "passed to Qt."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Port number N opens DEVICE (repeatable), e.g. --port 1=/dev/ttyS0."),
        QStringLiteral("N=DEVICE"));
    const QCommandLineOption demoOption(
        QStringLiteral("demo"),
        QStringLiteral("Start the built-in virtual board and give it port number 1."));
    const QCommandLineOption traceOption(
        QStringLiteral("trace"),
        QStringLiteral("Append every frame sent, every answer and every link event to FILE as "
                       "they happen, one tab-separated line each."),
        QStringLiteral("FILE"));
    parser.addOption(portOption);
    parser.addOption(demoOption);
    parser.addOption(traceOption);

    QTextStream err(stderr);
    QString qtOptionError;
    const QStringList ours = withoutQtOptions(arguments, &qtOptionError);
    if (!qtOptionError.isEmpty()) {
        err << qtOptionError << "\n"
            << "Try --help.\n";
        return false;
    }
    if (!parser.parse(ours)) {
        err << parser.errorText() << "\n"
            << "Try --help.\n";
        return false;
    }
    if (parser.isSet(QStringLiteral("help-all"))) {
        QTextStream(stdout) << parser.helpText() << "\n" << qtOptionsHelp();
        std::exit(0);
    }
    if (parser.isSet(QStringLiteral("help"))) {
        parser.showHelp(0);
    }
    if (parser.isSet(QStringLiteral("version"))) {
        parser.showVersion();
    }
    if (!parser.positionalArguments().isEmpty()) {
        err << "Unexpected argument: " << parser.positionalArguments().constFirst() << "\n"
            << "Try --help.\n";
        return false;
    }
    for (const QString& value : parser.values(portOption)) {
        const auto port = PortMap::parseOption(value);
        if (!port) {
            err << "Bad --port value '" << value << "': expected N=DEVICE, e.g. 1=/dev/ttyUSB0.\n";
            return false;
        }
        options.ports.setDevice(port->first, port->second);
    }
    options.demo = parser.isSet(demoOption);
    options.trace = parser.value(traceOption);
    return true;
}

// Qt's own texts (buttons of message boxes, context menus, dialogs) in Chinese, as the rest.
void loadTranslations(QApplication& app) {
    if (!installQtTranslations(app)) {
        QTextStream(stderr) << "Qt's Chinese translations (qt6-translations-l10n) are not "
                               "installed: Qt's own texts stay in English.\n";
    }
}

// --trace FILE: opened before any window, so that a file that cannot be written is said at
// once, not found out at the end of a long run.
bool openTrace(const QString& path, Receive::TraceFile& trace) {
    QString error;
    if (path.isEmpty() || trace.open(path, &error)) {
        return true;
    }
    QTextStream(stderr) << "Cannot open the trace file '" << path << "': " << error << "\n";
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("kerv-console"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KERV_VERSION));

    // The command line is read before the window application exists, so --help, --version
    // and a bad option work without a display.
    Options options;
    QStringList arguments;
    {
        const QCoreApplication commandLine(argc, argv);
        arguments = QCoreApplication::arguments();
        if (!parseCommandLine(arguments, options)) {
            return 2;
        }
    }
    Receive::TraceFile trace;
    if (!openTrace(options.trace, trace)) {
        return 2;
    }

    auto windowSystemStart = std::make_unique<WindowSystemStart>(arguments);
    QApplication app(argc, argv);
    windowSystemStart.reset();
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kerv_console.KervConsole"));
    loadTranslations(app);

#ifdef Q_OS_UNIX
    std::unique_ptr<PtyBoard> board;
    if (options.demo && !options.ports.overrides().contains(1)) {
        board = std::make_unique<PtyBoard>();
        QString error;
        if (!board->start(&error)) {
            QTextStream(stderr) << "Cannot start the virtual board: " << error << "\n";
            return 1;
        }
        options.ports.setDevice(1, board->devicePath());
    }
#else
    // The virtual board lives on a pseudo-terminal, which this system does not have.
    if (options.demo && !options.ports.overrides().contains(1)) {
        QTextStream(stderr) << "--demo needs a system with pseudo-terminals.\n";
        return 1;
    }
#endif

    SerialControl comm(options.ports);
    Monitorfrm window(comm);
    if (!options.trace.isEmpty()) {
        trace.follow(window.record());
    }
    window.show();
#ifdef Q_OS_LINUX
    // Elsewhere the system brings the window's font.
    warnIfChineseCannotBeDrawn(window);
#endif
    if (!quitOnTerminationRequests(app)) {
        QTextStream(stderr) << "Cannot install the signal handlers: a signal ends the console "
                               "without closing the port.\n";
    }
    return QApplication::exec();
}
