// SPDX-License-Identifier: MIT
// kerv-board: the virtual board on a pseudo-terminal, for trying the console without
// hardware and for driving it from tests. Prints "ready <device>" once it serves, logs
// every frame and answer on stderr, and ends cleanly on SIGINT or SIGTERM.
#include <sys/socket.h>
#include <unistd.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <csignal>
#include <optional>

#include "board/ptyboard.h"

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM reach the event loop through a socket pair, where quitting is safe.
bool installSignalBridge(QObject* parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        return false;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [notifier] {
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
}

std::optional<int> intValue(const QString& text, int min, int max) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// Reads the command line into `options`; on a bad option prints why and returns false.
bool parseCommandLine(const QStringList& arguments, BoardOptions& options) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Virtual two-axis stepper controller board on a pseudo-terminal."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption idOption(
        QStringLiteral("id"), QStringLiteral("Device ID at power-up, 0 to 255 (default 1)."),
        QStringLiteral("ID"));
    const QCommandLineOption strayOption(
        QStringLiteral("stray-ff"), QStringLiteral("Send one stray 0xFF before the first answer."));
    const QCommandLineOption splitOption(
        QStringLiteral("split"), QStringLiteral("Send answers in pieces of N bytes, 20 ms apart."),
        QStringLiteral("N"));
    const QCommandLineOption delayOption(QStringLiteral("delay"),
                                         QStringLiteral("Answer MS milliseconds after each frame."),
                                         QStringLiteral("MS"));
    const QCommandLineOption silentOption(QStringLiteral("silent"),
                                          QStringLiteral("Take frames but never answer."));
    parser.addOptions({idOption, strayOption, splitOption, delayOption, silentOption});

    QTextStream err(stderr);
    if (!parser.parse(arguments)) {
        err << parser.errorText() << "\nTry --help.\n";
        return false;
    }
    // The board has no options of Qt's beyond its own: --help-all shows the same help.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        parser.showHelp(0);
    }
    if (parser.isSet(QStringLiteral("version"))) {
        parser.showVersion();
    }
    if (!parser.positionalArguments().isEmpty()) {
        err << "Unexpected argument: " << parser.positionalArguments().constFirst()
            << "\nTry --help.\n";
        return false;
    }
    int deviceId = options.deviceId;
    const struct {
        const QCommandLineOption& option;
        int min;
        int max;
        int* target;
    } numbers[] = {
        {splitOption, 1, 67, &options.splitBytes},
        {delayOption, 0, 60000, &options.delayMs},
        {idOption, 0, 255, &deviceId},
    };
    for (const auto& n : numbers) {
        if (!parser.isSet(n.option)) {
            continue;
        }
        const auto value = intValue(parser.value(n.option), n.min, n.max);
        if (!value) {
            err << "Bad --" << n.option.names().constFirst() << " value '" << parser.value(n.option)
                << "': expected a number from " << n.min << " to " << n.max << ".\n";
            return false;
        }
        *n.target = *value;
    }
    options.deviceId = quint8(deviceId);
    options.strayFf = parser.isSet(strayOption);
    options.silent = parser.isSet(silentOption);
    return true;
}

QString hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' '));
}

void logTraffic(PtyBoard& pty) {
    auto log = [](const QString& line) {
        QTextStream err(stderr);
        err << line << Qt::endl;
    };
    VirtualBoard& board = pty.board();
    QObject::connect(&board, &VirtualBoard::frameAccepted, &pty, [log](const QByteArray& frame) {
        log(QStringLiteral("frame  ") + hex(frame));
    });
    QObject::connect(&board, &VirtualBoard::frameRejected, &pty,
                     [log](const QByteArray& bytes, const QString& reason) {
                         log(QStringLiteral("reject ") + hex(bytes) + QStringLiteral(" (") +
                             reason + QStringLiteral(")"));
                     });
    QObject::connect(
        &board, &VirtualBoard::answerReady, &pty, [log, &pty](const QByteArray& answer) {
            log(QStringLiteral("answer ") + hex(answer) +
                (pty.options().silent ? QStringLiteral(" (withheld: silent)") : QString()));
        });
    QObject::connect(&board, &VirtualBoard::ledChanged, &pty, [log](bool on) {
        log(on ? QStringLiteral("LED on") : QStringLiteral("LED off"));
    });
    QObject::connect(&board, &VirtualBoard::outputChanged, &pty, [log](int number, bool on) {
        log(QStringLiteral("OC%1 %2").arg(number).arg(on ? QStringLiteral("on")
                                                         : QStringLiteral("off")));
    });
    QObject::connect(&board, &VirtualBoard::inputChanged, &pty, [log](int number, bool active) {
        log(QStringLiteral("IN%1 %2").arg(number).arg(active ? QStringLiteral("active")
                                                             : QStringLiteral("inactive")));
    });
    QObject::connect(&board, &VirtualBoard::motionChanged, &pty, [log](bool moving) {
        log(moving ? QStringLiteral("motion started") : QStringLiteral("motion ended"));
    });
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kerv-board"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KERV_VERSION));

    BoardOptions options;
    if (!parseCommandLine(QCoreApplication::arguments(), options)) {
        return 2;
    }
    if (!installSignalBridge(&app)) {
        QTextStream(stderr) << "Cannot install the signal handlers.\n";
        return 1;
    }
    PtyBoard pty(options);
    logTraffic(pty);
    QString error;
    if (!pty.start(&error)) {
        QTextStream(stderr) << "Cannot open a pseudo-terminal: " << error << "\n";
        return 1;
    }
    QTextStream(stdout) << "ready " << pty.devicePath() << Qt::endl;
    return QCoreApplication::exec();
}
