// SPDX-License-Identifier: MIT
// The Windows build of kerv-console and kerv-ctl under Wine, on an X server of the test's own,
// on a virtual board served from this process on a pseudo-terminal that Wine maps as COM1, or
// on the board the console serves itself with --demo. The console is driven by pointer and
// keys as an operator drives it.
//
// The shipped programs are checked on the board's side: Wine 8 never completes the wait for
// received bytes that Qt Serial Port starts, so they send but never see an answer. The
// receiving copy (the same programs beside a Qt Serial Port with a test-only Wine workaround)
// is checked by what its window and kerv-ctl's output show of the board's answers. The demo
// does not go through Qt Serial Port: the shipped program shows its board's answers.
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <iterator>
#include <memory>

#include "board/ptyboard.h"
#include "consolewindow.h"

namespace {

constexpr int kPatience = 15000;

// The Windows program under Wine and its window. Wine gives the window the pid of the Unix
// process that runs the program.
class WineConsole : public ConsoleWindow {
public:
    WineConsole(Desktop& desktop, const QString& exe, const QStringList& arguments = {})
        : ConsoleWindow(desktop) {
        m_process.setProcessEnvironment(desktop.environment());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("wine"), QStringList{exe} + arguments);
    }
    ~WineConsole() {
        m_process.kill();
        m_process.waitForFinished(kPatience);
    }
    WineConsole(const WineConsole&) = delete;
    WineConsole& operator=(const WineConsole&) = delete;

    // Waits until the window stands painted on the screen.
    bool shown() { return waitFound(m_process, kPatience * 4); }

private:
    QProcess m_process;
};

// What scripts/windows hands over: the unpacked zip's program and the receiving copy.
QString programFrom(const char* variable) {
    return qEnvironmentVariable(variable);
}

// kerv-ctl.exe beside the console of `variable`.
QString ctlFrom(const char* variable) {
    return QFileInfo(programFrom(variable)).dir().filePath(QStringLiteral("kerv-ctl.exe"));
}

// One run of a program to its end, its output and status as a script sees them.
struct ProgramRun {
    bool finished = false;
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// The board in this process answers meanwhile: the event loop runs while the program does.
ProgramRun runToEnd(
    const QString& exe, const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral("wine"), QStringList{exe} + arguments);
    QDeadlineTimer deadline(kPatience * 4);
    while (program.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QTest::qWait(20);
    }
    ProgramRun run;
    run.finished =
        program.state() == QProcess::NotRunning && program.exitStatus() == QProcess::NormalExit;
    run.status = program.exitCode();
    run.out = program.readAllStandardOutput();
    run.err = program.readAllStandardError();
    return run;
}

QByteArray described(const ProgramRun& run) {
    return "status " + QByteArray::number(run.status) + "\nout: " + run.out + "\nerr: " + run.err;
}

// Runs a Wine tool to its end; true when it succeeded.
bool runWine(const QStringList& arguments) {
    QProcess wine;
    wine.setProcessChannelMode(QProcess::ForwardedChannels);
    wine.start(QStringLiteral("wine"), arguments);
    return wine.waitForFinished(kPatience * 4) && wine.exitStatus() == QProcess::NormalExit &&
           wine.exitCode() == 0;
}

bool stopWineServer() {
    QProcess server;
    server.start(QStringLiteral("wineserver"), {QStringLiteral("-k")});
    if (!server.waitForFinished(kPatience)) {
        return false;
    }
    server.start(QStringLiteral("wineserver"), {QStringLiteral("-w")});
    return server.waitForFinished(kPatience * 2);
}

// COM1 of the prefix leads to `device`: Wine's registry names it, and the restarted server
// writes dosdevices/com1 from there.
bool mapCom1(const QString& device) {
    return runWine({QStringLiteral("reg"), QStringLiteral("add"),
                    QStringLiteral("HKLM\\Software\\Wine\\Ports"), QStringLiteral("/v"),
                    QStringLiteral("COM1"), QStringLiteral("/d"), device, QStringLiteral("/f")}) &&
           stopWineServer();
}

QString com1Link() {
    return QFileInfo(qEnvironmentVariable("WINEPREFIX") + QStringLiteral("/dosdevices/com1"))
        .symLinkTarget();
}

}  // namespace

class TestWine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void commandLine_data();
    void commandLine();
    void helpHasNoLinuxWords();
    void shippedProgramSendsTheFrames();
    void receivingCopyShowsTheAnswers();
    void demoAnswersInTheShippedProgram();
    void consoleShowsTheText_data();
    void consoleShowsTheText();
    void ctlDrivesTheBoard();
    void ctlStopsOnCtrlC();
    void ctlKeepsEveryBoard();

private:
    bool startBoard();
    bool startConsole(const QString& exe);

    Desktop m_desktop;
    std::unique_ptr<PtyBoard> m_board;
    std::unique_ptr<WineConsole> m_console;
};

void TestWine::initTestCase() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("WINEPREFIX"), "WINEPREFIX names no prefix");
    QString error;
    QVERIFY2(m_desktop.start(&error), qPrintable(error));
}

void TestWine::cleanup() {
    m_console.reset();
    QVERIFY(stopWineServer());
    m_board.reset();
}

void TestWine::cleanupTestCase() {
    stopWineServer();
}

// Each program answers on the handles a script started it with: the console, which has no
// console window of its own, with no message box that waits for a click, and kerv-ctl.exe in
// UTF-8 as on Linux. A command line that is refused sends nothing.
void TestWine::commandLine_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    const QString console = QStringLiteral("kerv-console");
    const QString ctl = QStringLiteral("kerv-ctl");
    QTest::newRow("console version")
        << console << QStringList{"--version"} << 0
        << QByteArray("kerv-console " KERV_VERSION "\r\n") << QByteArray();
    QTest::newRow("console help") << console << QStringList{"--help"} << 0
                                  << QByteArray("--port <N=DEVICE>") << QByteArray();
    QTest::newRow("console unknown option")
        << console << QStringList{"--bogus"} << 2 << QByteArray()
        << QStringLiteral("未知的选项：--bogus").toUtf8();
    QTest::newRow("console bad port")
        << console << QStringList{"--port", "COM3"} << 2 << QByteArray()
        << QStringLiteral(
               "--port COM3 无效：应为 N=DEVICE，N 为 1 到 32767 之间的串口号，如 1=COM3")
               .toUtf8();
    QTest::newRow("kerv-ctl version")
        << ctl << QStringList{"--version"} << 0 << QByteArray("kerv-ctl " KERV_VERSION "\r\n")
        << QByteArray();
    QTest::newRow("kerv-ctl help") << ctl << QStringList{"--help"} << 0
                                   << QStringLiteral("用法：kerv-ctl").toUtf8() << QByteArray();
    QTest::newRow("kerv-ctl help names COM ports")
        << ctl << QStringList{"--help"} << 0
        << QStringLiteral("串口：设备（如 COM3），或控制台所用的串口号（1 即 COM1，3 即 COM3）")
               .toUtf8()
        << QByteArray();
    QTest::newRow("kerv-ctl test help lists the steps")
        << ctl << QStringList{"test", "--help"} << 0 << QByteArray("\r\n  apply     file")
        << QByteArray();
    QTest::newRow("kerv-ctl port number 0")
        << ctl << QStringList{"--port", "0", "params"} << 2 << QByteArray()
        << QStringLiteral("--port 0 无效：串口号：请输入 1 到 32767 之间的数").toUtf8();
    QTest::newRow("kerv-ctl bad value")
        << ctl << QStringList{"--port", "1", "set", "speed=abc"} << 2 << QByteArray()
        << QStringLiteral("运行速度：请输入 0 到 32767 之间的数").toUtf8();
}

void TestWine::commandLine() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QVERIFY(startBoard());
    QSignalSpy accepted(&m_board->board(), &VirtualBoard::frameAccepted);
    QSignalSpy rejected(&m_board->board(), &VirtualBoard::frameRejected);
    const QString exe = program == QLatin1String("kerv-ctl") ? ctlFrom("KERV_WINE_SHIPPED")
                                                             : programFrom("KERV_WINE_SHIPPED");
    const ProgramRun run = runToEnd(exe, arguments);
    QVERIFY2(run.finished, described(run).constData());
    QCOMPARE(run.status, status);
    if (status == 0) {
        QVERIFY2(run.out.contains(out), described(run).constData());
        QVERIFY2(run.out.endsWith("\r\n"), described(run).constData());
    } else {
        QVERIFY2(run.out.isEmpty(), described(run).constData());
        QVERIFY2(run.err.contains(err), described(run).constData());
    }
    QTest::qWait(200);
    QCOMPARE(accepted.count() + rejected.count(), 0);
}

// The help speaks of Windows: no Linux folder or program where Windows has none.
void TestWine::helpHasNoLinuxWords() {
    for (const QStringList& arguments :
         {QStringList{"--help"}, QStringList{"watch", "--help"}, QStringList{"ports", "--help"}}) {
        const ProgramRun run = runToEnd(ctlFrom("KERV_WINE_SHIPPED"), arguments);
        QVERIFY2(run.finished && run.status == 0, described(run).constData());
        for (const char* word : {"/dev/", "head"}) {
            QVERIFY2(!run.out.contains(word), described(run).constData());
        }
    }
}

// The virtual board on a pseudo-terminal that Wine maps as COM1.
bool TestWine::startBoard() {
    m_board = std::make_unique<PtyBoard>();
    QString error;
    if (!m_board->start(&error)) {
        qWarning("No virtual board: %s", qPrintable(error));
        return false;
    }
    return mapCom1(m_board->devicePath());
}

bool TestWine::startConsole(const QString& exe) {
    if (!QFileInfo(exe).isFile()) {
        qWarning("No program at '%s'", qPrintable(exe));
        return false;
    }
    if (!startBoard()) {
        return false;
    }
    // Port 1 is COM1: no --port on the command line.
    m_console = std::make_unique<WineConsole>(m_desktop, exe);
    if (!m_console->shown()) {
        return false;
    }
    if (com1Link() != m_board->devicePath()) {
        qWarning("dosdevices/com1 leads to '%s'", qPrintable(com1Link()));
        return false;
    }
    return m_console->click(Control::Command1);
}

void TestWine::shippedProgramSendsTheFrames() {
    QVERIFY(startConsole(programFrom("KERV_WINE_SHIPPED")));
    QSignalSpy accepted(&m_board->board(), &VirtualBoard::frameAccepted);
    const struct {
        Control button;
        const char* frame;
    } presses[] = {
        {Control::Command11, "ffaa01000c05010000bc"},  // LED on
        {Control::Command8, "ffaa01030340060000f6"},   // run distance 1600
        {Control::Command22, "ffaa01030700000000b4"},  // forward
        {Control::Command25, "ffaabe00000000000067"},  // read ID
        {Control::Command34, "ffaa01030e00000000bb"},  // save
    };
    for (const auto& press : presses) {
        QVERIFY(m_console->click(press.button));
        QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), int(&press - presses) + 1, kPatience);
        QCOMPARE(accepted.last().first().toByteArray().toHex(), QByteArray(press.frame));
    }
    // Typed text reaches the frame: device ID 7 is set, then frames carry address 7.
    QVERIFY(m_console->setField(Control::Text9, QStringLiteral("7")));
    QVERIFY(m_console->click(Control::Command24));
    QTRY_COMPARE_WITH_TIMEOUT(m_board->board().deviceId(), quint8(7), kPatience);
    QCOMPARE(accepted.last().first().toByteArray().toHex(), QByteArray("ffaabd0700000000006d"));
    QVERIFY(m_console->click(Control::Command10));
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), int(std::size(presses)) + 2, kPatience);
    QCOMPARE(accepted.last().first().toByteArray().toHex(), QByteArray("ffaa07000c05000000c1"));
    QVERIFY(!m_board->board().led());
}

void TestWine::receivingCopyShowsTheAnswers() {
    QVERIFY(startConsole(programFrom("KERV_WINE_RECEIVING")));
    VirtualBoard& board = m_board->board();

    // An acknowledgement turns the button green.
    QVERIFY(m_console->setField(Control::Text6, QStringLiteral("100000")));
    QVERIFY(m_console->click(Control::Command8));
    QTRY_COMPARE_WITH_TIMEOUT(board.parameters().motors[0].distance, 100000u, kPatience);
    QTRY_COMPARE_WITH_TIMEOUT(colourName(m_console->colour(Control::Command8)), colourName(kGreen),
                              kPatience);

    // The input states paint the indicators.
    board.setInput(2, true);
    QVERIFY(m_console->click(Control::Command35));
    QTRY_COMPARE_WITH_TIMEOUT(colourName(m_console->colour(Control::Shape3)), colourName(kRed),
                              kPatience);
    QCOMPARE(colourName(m_console->colour(Control::Shape4)), colourName(kWhite));

    // The readout (67 bytes) fills the fields of the selected motor.
    for (const Control field : {Control::Text6, Control::Text7, Control::Text3}) {
        QVERIFY(m_console->setField(field, QStringLiteral("7")));
    }
    QVERIFY(m_console->click(Control::Command36));
    QTRY_COMPARE_WITH_TIMEOUT(m_console->field(Control::Text6), QStringLiteral("100000"),
                              kPatience);
    QCOMPARE(m_console->field(Control::Text7), QStringLiteral("200"));
    QCOMPARE(m_console->field(Control::Text3), QStringLiteral("8"));

    // The device-ID answer fills its field.
    QVERIFY(m_console->setField(Control::Text9, QStringLiteral("0")));
    QVERIFY(m_console->click(Control::Command25));
    QTRY_COMPARE_WITH_TIMEOUT(m_console->field(Control::Text9), QStringLiteral("1"), kPatience);
}

// --demo serves the virtual board inside the program, where Windows has no pseudo-terminals:
// port 1 reaches it without Qt Serial Port, so the shipped program sees its answers.
void TestWine::demoAnswersInTheShippedProgram() {
    m_console = std::make_unique<WineConsole>(m_desktop, programFrom("KERV_WINE_SHIPPED"),
                                              QStringList{QStringLiteral("--demo")});
    QVERIFY(m_console->shown());
    QVERIFY(m_console->click(Control::Command1));

    QVERIFY(m_console->setField(Control::Text9, QStringLiteral("0")));
    QVERIFY(m_console->click(Control::Command25));
    QTRY_COMPARE_WITH_TIMEOUT(m_console->field(Control::Text9), QStringLiteral("1"), kPatience);
    // The readout brings the board's distance back into the field.
    QVERIFY(m_console->setField(Control::Text6, QStringLiteral("7")));
    QVERIFY(m_console->click(Control::Command36));
    QTRY_COMPARE_WITH_TIMEOUT(m_console->field(Control::Text6), QStringLiteral("1600"), kPatience);
}

// Typed into a console (cmd, PowerShell, Windows Terminal): both programs print into it, the
// console program and the window program alike, whether they inherited the console's handles
// or attach to their parent's console, and the console holds the Chinese as its characters.
// Read back from the console by tests/wine/consoleprobe.cpp.
void TestWine::consoleShowsTheText_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("shown");
    const QString console = QStringLiteral("kerv-console.exe");
    const QString ctl = QStringLiteral("kerv-ctl.exe");
    for (const QString& how : {QStringLiteral("handles"), QStringLiteral("attach")}) {
        const auto row = [&how](const char* name) -> QTestData& {
            return QTest::addRow("%s, %s", name, qPrintable(how));
        };
        row("console version") << console << how << QStringList{"--version"} << "0"
                               << "\nkerv-console " KERV_VERSION "\n";
        row("console help") << console << how << QStringList{"--help"} << "0"
                            << QStringLiteral("--port <N=DEVICE>     串口号 N 打开设备 DEVICE");
        row("console bad option") << console << how << QStringList{"--bogus"} << "2"
                                  << QStringLiteral(
                                         "未知的选项：--bogus\n用 kerv-console --help 查看用法。");
        row("kerv-ctl help") << ctl << how << QStringList{"--help"} << "0"
                             << QStringLiteral("用法：kerv-ctl");
        row("kerv-ctl bad value") << ctl << how << QStringList{"--port", "1", "set", "speed=abc"}
                                  << "2" << QStringLiteral("运行速度：请输入 0 到 32767 之间的数");
    }
}

void TestWine::consoleShowsTheText() {
    QFETCH(QString, program);
    QFETCH(QString, how);
    QFETCH(QStringList, arguments);
    QFETCH(QString, status);
    QFETCH(QString, shown);
    const QString probe = qEnvironmentVariable("KERV_WINE_PROBE");
    QVERIFY2(QFileInfo(probe).isFile(), "KERV_WINE_PROBE names no consoleprobe.exe");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString report = dir.filePath(QStringLiteral("console.txt"));
    const QString exe = QFileInfo(programFrom("KERV_WINE_SHIPPED")).dir().filePath(program);
    // Wine's console shows on the test's display.
    const ProgramRun run =
        runToEnd(probe, QStringList{QStringLiteral("Z:") + report, how, exe} + arguments,
                 m_desktop.environment());
    QVERIFY2(run.finished && run.status == 0, described(run).constData());
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY2(text.startsWith(QStringLiteral("status %1\n").arg(status)), qPrintable(text));
    QVERIFY2(text.contains(shown), qPrintable(text));
}

// The receiving copy's kerv-ctl.exe on COM1, port number 1 as on the console: a value set,
// and the parameters read back from the board's answers.
void TestWine::ctlDrivesTheBoard() {
    QVERIFY(startBoard());
    const ProgramRun set =
        runToEnd(ctlFrom("KERV_WINE_RECEIVING"), {"--port", "1", "set", "speed=300"});
    QVERIFY2(set.finished && set.status == 0, described(set).constData());
    QCOMPARE(m_board->board().parameters().motors[0].speed, quint16(300));

    const ProgramRun params =
        runToEnd(ctlFrom("KERV_WINE_RECEIVING"), {"--port", "1", "--json", "params"});
    QVERIFY2(params.finished && params.status == 0, described(params).constData());
    const QJsonObject readBack = QJsonDocument::fromJson(params.out).object();
    QVERIFY2(readBack.value("ok").toBool(), described(params).constData());
    QCOMPARE(readBack.value("motors").toObject().value("1").toObject().value("speed").toInt(), 300);
    // Port number 1 is named as Windows names it, in the results as in the records.
    QCOMPARE(readBack.value("port").toString(), QStringLiteral("COM1"));
}

// Ctrl+C (Wine hands SIGINT to the program as the console's Ctrl+C) ends a command that waits
// for an answer: the port is let go and the script hears that it was interrupted.
void TestWine::ctlStopsOnCtrlC() {
    QVERIFY(startBoard());
    m_board->setSilent(true);
    QSignalSpy accepted(&m_board->board(), &VirtualBoard::frameAccepted);
    QProcess ctl;
    ctl.start(QStringLiteral("wine"),
              {ctlFrom("KERV_WINE_SHIPPED"), "--port", "1", "--timeout", "60000", "inputs"});
    QVERIFY(ctl.waitForStarted(kPatience));
    QTRY_VERIFY_WITH_TIMEOUT(accepted.count() >= 1, kPatience * 2);
    ::kill(pid_t(ctl.processId()), SIGINT);
    QVERIFY(ctl.waitForFinished(kPatience));
    QCOMPARE(ctl.exitStatus(), QProcess::NormalExit);
    const QByteArray err = ctl.readAllStandardError();
    QCOMPARE(ctl.exitCode(), 130);
    QVERIFY2(err.contains(QStringLiteral("已中断").toUtf8()), err.constData());
}

QTEST_GUILESS_MAIN(TestWine)
// A board tested through the receiving copy is in the station's store, which the shipped
// kerv-ctl.exe reads back with Qt's SQLite driver from its own folder.
void TestWine::ctlKeepsEveryBoard() {
    QVERIFY(startBoard());
    QTemporaryDir dir;
    const auto windowsPath = [&dir](const QString& name) {
        return QDir::toNativeSeparators(QStringLiteral("Z:") + dir.filePath(name));
    };
    QFile plan(dir.filePath(QStringLiteral("plan.toml")));
    QVERIFY(plan.open(QIODevice::WriteOnly));
    plan.write("[[step]]\nname = \"ID\"\ndo = \"id\"\nexpect = 1\n");
    plan.close();
    const QString db = windowsPath(QStringLiteral("results.sqlite"));
    const ProgramRun test =
        runToEnd(ctlFrom("KERV_WINE_RECEIVING"),
                 {"--port", "1", "test", windowsPath("plan.toml"), "--serial", "W1", "--db", db});
    QVERIFY2(test.finished && test.status == 0, described(test).constData());
    const ProgramRun history =
        runToEnd(ctlFrom("KERV_WINE_SHIPPED"), {"results", "history", "W1", "--db", db, "--json"});
    QVERIFY2(history.finished && history.status == 0, described(history).constData());
    const QJsonArray attempts =
        QJsonDocument::fromJson(history.out).object().value("attempts").toArray();
    QCOMPARE(attempts.size(), 1);
    QCOMPARE(attempts.at(0).toObject().value("verdict").toString(), QStringLiteral("PASS"));
}

#include "tst_wine.moc"
