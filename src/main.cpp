// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QSettings>
#include <csignal>
#include <memory>
#include <optional>

#ifdef Q_OS_UNIX
#include "board/ptyboard.h"
#else
#include "inprocess/inprocessboard.h"
#endif
#include "console/fontcheck.h"
#include "console/monitorfrm.h"
#include "console/translations.h"
#include "link/portmap.h"
#include "link/serialcontrol.h"
#include "output.h"
#include "receive/capture.h"
#include "receive/record.h"
#include "startup.h"
#include "termination.h"

namespace {

struct Options {
    PortMap ports;
    bool demo = false;
    QString trace;
};

// What the command line answers in place of starting the window: help or the version on
// standard output, why a command line is bad on standard error, and the exit code.
struct Answer {
    QString text;
    bool error = false;
    int exitCode = 0;
};

Answer badCommandLine(const QString& why) {
    return {why + QStringLiteral("\nTry --help.\n"), true, 2};
}

// Reads the command line into `options`; an answer when the window is not to start.
std::optional<Answer> parseCommandLine(const QStringList& arguments, Options& options) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Commissioning console for a two-axis stepper controller board on an RS485 "
                       "line.\nQt's own options (-platform, -display, -style, -geometry...) are "
                       "passed to Qt."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Port number N opens DEVICE (repeatable), e.g. --port 1=%1.")
            .arg(exampleDevice()),
        QStringLiteral("N=DEVICE"));
    const QCommandLineOption demoOption(
        QStringLiteral("demo"),
        QStringLiteral("Start the built-in virtual board and give it port number 1."));
    const QCommandLineOption traceOption(
        QStringLiteral("trace"),
        QStringLiteral("Append every frame sent, every answer and every link event to FILE as "
                       "they happen, one tab-separated line each; a FILE ending in .pcapng "
                       "gets them as a pcapng capture, one packet each."),
        QStringLiteral("FILE"));
    parser.addOption(portOption);
    parser.addOption(demoOption);
    parser.addOption(traceOption);

    QString qtOptionError;
    const QStringList ours = withoutQtOptions(arguments, &qtOptionError);
    if (!qtOptionError.isEmpty()) {
        return badCommandLine(qtOptionError);
    }
    if (!parser.parse(ours)) {
        return badCommandLine(parser.errorText());
    }
    if (parser.isSet(QStringLiteral("help-all"))) {
        return Answer{parser.helpText() + QLatin1Char('\n') + qtOptionsHelp()};
    }
    if (parser.isSet(QStringLiteral("help"))) {
        return Answer{parser.helpText()};
    }
    if (parser.isSet(QStringLiteral("version"))) {
        return Answer{QCoreApplication::applicationName() + QLatin1Char(' ') +
                      QCoreApplication::applicationVersion() + QLatin1Char('\n')};
    }
    if (!parser.positionalArguments().isEmpty()) {
        return badCommandLine(QStringLiteral("Unexpected argument: ") +
                              parser.positionalArguments().constFirst());
    }
    for (const QString& value : parser.values(portOption)) {
        const auto port = PortMap::parseOption(value);
        if (!port) {
            return badCommandLine(QStringLiteral("Bad --port value '%1': expected N=DEVICE, "
                                                 "e.g. 1=%2.")
                                      .arg(value, exampleDevice()));
        }
        options.ports.setDevice(port->first, port->second);
    }
    options.demo = parser.isSet(demoOption);
    options.trace = parser.value(traceOption);
    return std::nullopt;
}

// Prints the answer; a Windows program started from neither a console nor a script shows
// it in a message box instead.
void tell(const Answer& answer) {
    Output::tell(answer.error ? Output::Stream::Err : Output::Stream::Out, answer.text);
}

// Qt's own texts (buttons of message boxes, context menus, dialogs) in Chinese, as the rest.
void loadTranslations(QApplication& app) {
    if (!installQtTranslations(app)) {
        Output::print(Output::Stream::Err,
                      QStringLiteral("Qt's Chinese translations (qt6-translations-l10n) are not "
                                     "installed: Qt's own texts stay in English.\n"));
    }
}

// --trace FILE: opened before any window, so that a file that cannot be written is said at
// once, not found out at the end of a long run; said as a bad command line is.
std::optional<Answer> openTrace(const QString& path, Receive::TraceFile& trace,
                                Receive::CaptureFile& capture) {
    QString error;
    if (path.isEmpty()) {
        return std::nullopt;
    }
    const QString application =
        QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion();
    if (Receive::isCapturePath(path) ? capture.open(path, application, &error)
                                     : trace.open(path, &error)) {
        return std::nullopt;
    }
    return Answer{QStringLiteral("kerv-console：无法打开记录文件 %1：%2\n")
                      .arg(QDir::toNativeSeparators(path), error),
                  true, 2};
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
        if (const auto answer = parseCommandLine(arguments, options)) {
            tell(*answer);
            return answer->exitCode;
        }
    }
#ifdef Q_OS_UNIX
    // A trace into a pipe whose reader has gone is a failed write to report, not the end.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    Receive::TraceFile trace;
    Receive::CaptureFile capture;
    if (const auto answer = openTrace(options.trace, trace, capture)) {
        tell(*answer);
        return answer->exitCode;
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
            Output::print(Output::Stream::Err,
                          QStringLiteral("Cannot start the virtual board: %1\n").arg(error));
            return 1;
        }
        options.ports.setDemoDevice(1, board->devicePath());
    }
#else
    // No pseudo-terminals here: the virtual board is served inside the program, on a line whose
    // host end port number 1 opens in place of a serial port.
    std::unique_ptr<InProcessBoard> board;
    if (options.demo && !options.ports.overrides().contains(1)) {
        board = std::make_unique<InProcessBoard>(kDemoDevice);
        QString error;
        if (!board->start(&error)) {
            tell({QStringLiteral("Cannot start the virtual board: %1\n").arg(error), true, 1});
            return 1;
        }
        options.ports.setDemoDevice(1, board->device());
        board->addTo(options.ports);
    }
#endif

    SerialControl comm(options.ports);
    // The platform's own place for a user's settings: ~/.config/kerv-console/ (the
    // XDG_CONFIG_HOME), on Windows the registry under HKEY_CURRENT_USER\Software\kerv-console.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                       QStringLiteral("kerv-console"), QStringLiteral("kerv-console"));
    Monitorfrm window(comm);
    window.remember(settings);
    // Also for whoever reads the console's output of an unattended run.
    const auto tellFailure = [&options](const QString& why) {
        Output::print(Output::Stream::Err, QStringLiteral("kerv-console：%1\n")
                                               .arg(Receive::traceFailureText(options.trace, why)));
    };
    if (Receive::isCapturePath(options.trace)) {
        window.followCapture(capture);
        QObject::connect(&capture, &Receive::CaptureFile::failed, &app, tellFailure);
    } else if (!options.trace.isEmpty()) {
        window.followTrace(trace);
        QObject::connect(&trace, &Receive::TraceFile::failed, &app, tellFailure);
    }
    window.show();
#ifdef Q_OS_LINUX
    // Elsewhere the system brings the window's font.
    warnIfChineseCannotBeDrawn(window);
#endif
    if (!quitOnTerminationRequests(app)) {
        Output::print(Output::Stream::Err,
                      QStringLiteral("Cannot install the signal handlers: a signal ends the "
                                     "console without closing the port.\n"));
    }
    return QApplication::exec();
}
