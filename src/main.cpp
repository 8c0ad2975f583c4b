// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMap>
#include <QScreen>
#include <QSettings>
#include <csignal>
#include <memory>
#include <optional>
#include <vector>

#ifdef Q_OS_UNIX
#include "board/ptyboard.h"
#else
#include "inprocess/inprocessboard.h"
#endif
#include "commandline.h"
#include "console/fontcheck.h"
#include "console/monitorfrm.h"
#include "console/translations.h"
#include "ctl/stationfile.h"
#include "link/portmap.h"
#include "link/serialcontrol.h"
#include "output.h"
#include "receive/record.h"
#include "receive/recordsink.h"
#include "startup.h"
#include "station/stationwindow.h"
#include "termination.h"

namespace {

struct Options {
    PortMap ports;
    bool demo = false;
    QString trace;
    QString station;
};

// What the command line answers in place of starting the window: help or the version on
// standard output, why a command line is bad on standard error, and the exit code.
struct Answer {
    QString text;
    bool error = false;
    int exitCode = 0;
};

Answer badCommandLine(const QString& why) {
    return {QStringLiteral("kerv-console：%1\n用 kerv-console --help 查看用法。\n").arg(why), true,
            2};
}

// The options, as --help lists them and the parser reads them.
const std::vector<OptionText>& optionTexts() {
    static const std::vector<OptionText> options{
        {{QStringLiteral("port")},
         "N=DEVICE",
         "串口号 N 打开设备 DEVICE（如 --port 1=%1）；可重复，每个串口号只能给一次"},
        {{QStringLiteral("demo")}, nullptr, "启动内置的虚拟板子，串口号为 1"},
        {{QStringLiteral("trace")},
         "FILE",
         "把发出的每一帧、每个应答和每次连接的变化随时逐行追加到文件 FILE（以制表符分隔）；"
         "文件名以 .pcapng 结尾时写成 pcapng 抓包，每项一个包"},
        {{QStringLiteral("station")},
         "FILE",
         "打开工位文件 FILE 的测试工位窗口：每个插座一格，扫描序列号即开始测试；"
         "窗口里的“调试界面”打开调试窗口"},
        {{QStringLiteral("h"), QStringLiteral("help")}, nullptr, "显示本帮助并退出"},
        {{QStringLiteral("help-all")}, nullptr, "显示本帮助和交给 Qt 的选项并退出"},
        {{QStringLiteral("v"), QStringLiteral("version")}, nullptr, "显示版本并退出"},
    };
    return options;
}

QString describe(const OptionText& option) {
    const QString text = QString::fromUtf8(option.description);
    return text.contains(QLatin1String("%1")) ? text.arg(exampleDevice()) : text;
}

QString helpText() {
    QString text = QStringLiteral(
        "用法：kerv-console [--port N=DEVICE]... [--demo] [--trace FILE] [--station FILE] "
        "[Qt 的选项]\n"
        "通过 RS485 串口调试和测试两轴步进电机控制板的窗口程序。\n\n选项：\n");
    for (const OptionText& option : optionTexts()) {
        const QString left = optionNames(option);
        text += QStringLiteral("  %1  %2\n").arg(left, -20).arg(describe(option));
    }
    text += QStringLiteral(
        "\nQt 自己的选项（-platform、-display、-style、-geometry 等）交给 Qt，"
        "--help-all 列出它们。\n");
    return text;
}

// Reads the command line into `options`; an answer when the window is not to start.
std::optional<Answer> parseCommandLine(const QStringList& arguments, Options& options) {
    QCommandLineParser parser;
    // Qt's own options take one dash before a word ("-platform"): so does an unknown one here,
    // which is then named whole rather than letter by letter.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionText& option : optionTexts()) {
        parser.addOption(parserOption(option, describe(option)));
    }

    QString qtOptionError;
    const QStringList ours = withoutQtOptions(arguments, &qtOptionError);
    if (!qtOptionError.isEmpty()) {
        return badCommandLine(qtOptionError);
    }
    if (!parser.parse(ours)) {
        return badCommandLine(parserError(parser));
    }
    if (parser.isSet(QStringLiteral("help-all"))) {
        return Answer{helpText() + QLatin1Char('\n') + qtOptionsHelp()};
    }
    if (parser.isSet(QStringLiteral("help"))) {
        return Answer{helpText()};
    }
    if (parser.isSet(QStringLiteral("version"))) {
        return Answer{QCoreApplication::applicationName() + QLatin1Char(' ') +
                      QCoreApplication::applicationVersion() + QLatin1Char('\n')};
    }
    if (!parser.positionalArguments().isEmpty()) {
        return badCommandLine(QStringLiteral("多余的参数：%1（串口用 --port N=DEVICE 给出）")
                                  .arg(parser.positionalArguments().constFirst()));
    }
    QMap<int, QString> given;
    for (const QString& value : parser.values(QStringLiteral("port"))) {
        const auto port = PortMap::parseOption(value);
        if (!port) {
            return badCommandLine(
                QStringLiteral("--port %1 无效：应为 N=DEVICE，N 为 1 到 32767 之间的串口号，如 "
                               "1=%2")
                    .arg(value, exampleDevice()));
        }
        if (given.contains(port->first)) {
            return badCommandLine(
                QStringLiteral("串口号 %1 的 --port 给出了两次：%2 和 %3")
                    .arg(QString::number(port->first), given.value(port->first), value));
        }
        given.insert(port->first, value);
        options.ports.setDevice(port->first, port->second);
    }
    options.demo = parser.isSet(QStringLiteral("demo"));
    options.trace = parser.value(QStringLiteral("trace"));
    options.station = parser.value(QStringLiteral("station"));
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
        Output::print(
            Output::Stream::Err,
            QStringLiteral("kerv-console：没有安装 Qt 的中文翻译（qt6-translations-l10n），"
                           "Qt 自己的文字（对话框的按钮、右键菜单）仍是英文。\n"));
    }
}

// --trace FILE: opened before any window, so that a file that cannot be written is said at
// once, not found out at the end of a long run; said as a bad command line is.
std::optional<Answer> openTrace(const QString& path, std::unique_ptr<Receive::RecordSink>& trace) {
    QString error;
    if (path.isEmpty()) {
        return std::nullopt;
    }
    trace = Receive::openRecordSink(path, false, &error);
    if (trace) {
        return std::nullopt;
    }
    return Answer{QStringLiteral("kerv-console：无法打开记录文件 %1：%2\n")
                      .arg(QDir::toNativeSeparators(path), error),
                  true, 2};
}

// --station FILE: read and checked, with its plan, before the window application exists, so
// that a file that does not validate is said as a bad command line is, and nothing opens.
std::optional<Answer> readStation(const QString& path, std::optional<Ctl::StationFile>& station) {
    if (path.isEmpty()) {
        return std::nullopt;
    }
    Ctl::StationFileRead read = Ctl::readStationFile(path);
    if (read.station) {
        station = std::move(read.station);
        return std::nullopt;
    }
    return Answer{QStringLiteral("kerv-console：工位文件无效：%1\n").arg(read.error), true, 2};
}

// The station window in place of the commissioning form, which its "调试界面" opens (once,
// then brought to the front). Closing the window or a request to end runs every running
// socket's end section first, then ends the program.
int runStation(Ctl::StationFile file, SerialControl& comm, QSettings& settings,
               Receive::RecordSink* trace) {
    Station::StationWindow window(std::move(file));
    if (QString error; !window.open(&error)) {
        tell({QStringLiteral("kerv-console：%1\n").arg(error), true, 2});
        return 2;
    }
    std::unique_ptr<Monitorfrm> form;
    window.setCommissioning([&] {
        if (!form) {
            form = std::make_unique<Monitorfrm>(comm);
            form->remember(settings);
            if (trace) {
                form->followTrace(*trace);
            }
        }
        form->show();
        form->raise();
        form->activateWindow();
    });
    QObject::connect(&window, &Station::StationWindow::closed, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    TerminationRequests requests;
    QObject::connect(&requests, &TerminationRequests::requested, &window, &QWidget::close);
    if (!requests.install()) {
        Output::print(Output::Stream::Err,
                      QStringLiteral("kerv-console：无法接管终止信号：收到信号时程序会直接结束，"
                                     "不会先执行结束步骤。\n"));
    }
    // The whole screen, also where no window manager maximizes it (a kiosk session).
    window.setGeometry(window.screen()->availableGeometry());
    window.showMaximized();
#ifdef Q_OS_LINUX
    warnIfChineseCannotBeDrawn(window);
#endif
    return QApplication::exec();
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
    std::optional<Ctl::StationFile> station;
    if (const auto answer = readStation(options.station, station)) {
        tell(*answer);
        return answer->exitCode;
    }
    std::unique_ptr<Receive::RecordSink> trace;
    if (const auto answer = openTrace(options.trace, trace)) {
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
                          QStringLiteral("kerv-console：无法启动虚拟板子：%1\n").arg(error));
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
            tell({QStringLiteral("kerv-console：无法启动虚拟板子：%1\n").arg(error), true, 1});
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
    if (station) {
        return runStation(std::move(*station), comm, settings, trace.get());
    }
    Monitorfrm window(comm);
    window.remember(settings);
    // Also for whoever reads the console's output of an unattended run.
    const auto tellFailure = [&options](const QString& why) {
        Output::print(Output::Stream::Err, QStringLiteral("kerv-console：%1\n")
                                               .arg(Receive::traceFailureText(options.trace, why)));
    };
    if (trace) {
        window.followTrace(*trace);
        QObject::connect(trace.get(), &Receive::RecordSink::failed, &app, tellFailure);
    }
    window.show();
#ifdef Q_OS_LINUX
    // Elsewhere the system brings the window's font.
    warnIfChineseCannotBeDrawn(window);
#endif
    if (!quitOnTerminationRequests(app)) {
        Output::print(Output::Stream::Err,
                      QStringLiteral("kerv-console：无法接管终止信号：收到信号时程序会直接结束，"
                                     "不会先关闭串口。\n"));
    }
    return QApplication::exec();
}
