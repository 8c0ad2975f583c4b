// SPDX-License-Identifier: MIT
// The real kerv-console on an X server of the test's own, driven by pointer and keys as an
// operator drives it, on a virtual board; checked by what the window shows.
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <optional>

#include "board/ptyboard.h"
#include "consolewindow.h"
#include "lockfile.h"
#include "receive/record.h"
#include "smalldisk.h"

namespace {

constexpr int kPatience = 15000;

QByteArray describe(const VirtualBoard::Motor& m) {
    return QStringLiteral(
               "microsteps %1, step angle %2, distance %3, direction %4, start %5, "
               "acc %6, speed %7, modes %8 %9 %10 %11")
        .arg(m.microsteps)
        .arg(m.stepAngle100)
        .arg(m.distance)
        .arg(m.direction)
        .arg(m.startFreq)
        .arg(m.accFreq)
        .arg(m.speed)
        .arg(m.runMode)
        .arg(m.stopMode)
        .arg(m.homing)
        .arg(m.mode5Type)
        .toLatin1();
}

// One kerv-console process and its window. An unprivileged console runs, when the test
// runs as root, as the user nobody: root may open a device that another program holds in
// exclusive mode, an operator may not.
class Console : public ConsoleWindow {
public:
    explicit Console(Desktop& desktop, bool unprivileged = false)
        : ConsoleWindow(desktop), m_unprivileged(unprivileged && ::geteuid() == 0) {
        m_process.setProcessEnvironment(desktop.environment());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The console meets the signals as a terminal sends them, whatever this test inherited.
        m_process.setChildProcessModifier([] {
            for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
                ::signal(signal, SIG_DFL);
            }
        });
    }
    ~Console() {
        // Ended as an operator ends it, so that its port's lock file goes with it.
        stopProcess(m_process);
    }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Starts the program and waits until its window stands painted on the screen.
    bool start(const QStringList& arguments) {
        if (m_unprivileged) {
            // A copy where that user may run it.
            const QString program = m_binDir.filePath(QStringLiteral("kerv-console"));
            if (!m_binDir.isValid() ||
                (!QFile::exists(program) &&
                 !QFile::copy(QStringLiteral(KERV_CONSOLE_PATH), program)) ||
                ::chmod(QFile::encodeName(m_binDir.path()).constData(), 0755) != 0) {
                return false;
            }
            m_process.start(
                QStringLiteral("setpriv"),
                QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                            QStringLiteral("--clear-groups"), QStringLiteral("--"), program} +
                    arguments);
        } else {
            m_process.start(QStringLiteral(KERV_CONSOLE_PATH), arguments);
        }
        if (!m_process.waitForStarted(kPatience)) {
            return false;
        }
        return waitFound(m_process, kPatience);
    }

    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
    QProcess& process() { return m_process; }

    // True once the window alone is shown: no warning box.
    bool onlyTheWindow() const { return m_desktop.windows(pid(), kConsoleTitle).size() == 1; }

private:
    bool m_unprivileged;
    QTemporaryDir m_binDir;
    QProcess m_process;
};

}  // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void demoBoardAnswers();
    void acknowledgementColours();
    void parameterRoundTrip();
    void inputIndicators();
    void readAndSetId();
    void survivesTheBoardsDeath();
    void signalClosesThePort_data();
    void signalClosesThePort();
    void killedConsoleLeavesNoBlock();
    void traceFile();
    void traceAsKervCtlWritesIt();
    void traceOnAFullDisk();
    void remembersThePort();

private:
    // A board in this process on a fresh pseudo-terminal, and a console on it, connected.
    bool startOnBoard(BoardOptions options = {});
    // A board in this process that an unprivileged console may open too.
    bool startOpenBoard();
    // A console started anew on the board, connected, whose frame reaches the board.
    void connectsAndSends(Console& console);

    Desktop m_desktop;
    std::unique_ptr<PtyBoard> m_board;
    std::unique_ptr<Console> m_console;
};

void TestEndToEnd::initTestCase() {
    QString error;
    QVERIFY2(m_desktop.start(&error), qPrintable(error));
}

void TestEndToEnd::init() {
    m_console = std::make_unique<Console>(m_desktop);
}

void TestEndToEnd::cleanup() {
    m_console.reset();
    m_board.reset();
}

bool TestEndToEnd::startOnBoard(BoardOptions options) {
    m_board = std::make_unique<PtyBoard>(options);
    QString error;
    if (!m_board->start(&error)) {
        qWarning("No virtual board: %s", qPrintable(error));
        return false;
    }
    return m_console->start(
               {QStringLiteral("--port"), QStringLiteral("1=") + m_board->devicePath()}) &&
           m_console->click(Control::Command1);
}

bool TestEndToEnd::startOpenBoard() {
    m_board = std::make_unique<PtyBoard>();
    QString error;
    if (!m_board->start(&error)) {
        qWarning("No virtual board: %s", qPrintable(error));
        return false;
    }
    // A lock file by this device's name was left by a program on an earlier pseudo-terminal
    // of that number (a killed one run as root, which no other user may remove).
    if (const QString lock = lockFileOf(m_board->devicePath()); !lock.isEmpty()) {
        QFile::remove(lock);
    }
    return ::chmod(QFile::encodeName(m_board->devicePath()).constData(), 0666) == 0;
}

void TestEndToEnd::connectsAndSends(Console& console) {
    QVERIFY(
        console.start({QStringLiteral("--port"), QStringLiteral("1=") + m_board->devicePath()}));
    QSignalSpy accepted(&m_board->board(), &VirtualBoard::frameAccepted);
    QVERIFY(console.click(Control::Command1));
    QVERIFY(console.click(Control::Command25));
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, kPatience);
    QVERIFY(console.onlyTheWindow());
    const QString lock = lockFileOf(m_board->devicePath());
    QVERIFY2(!lock.isEmpty(), "no lock file while the port is open");
    QCOMPARE(lockHolder(lock), console.pid());
}

void TestEndToEnd::demoBoardAnswers() {
    QVERIFY(m_console->start({QStringLiteral("--demo")}));
    QVERIFY(m_console->setField(Control::Text9, QStringLiteral("9")));
    QVERIFY(m_console->click(Control::Command1));
    QVERIFY(m_console->click(Control::Command25));
    QTRY_COMPARE_WITH_TIMEOUT(m_console->field(Control::Text9), QStringLiteral("1"), kPatience);
    QVERIFY(m_console->click(Control::Command8));
    QTRY_COMPARE_WITH_TIMEOUT(colourName(m_console->colour(Control::Command8)), colourName(kGreen),
                              kPatience);
}

void TestEndToEnd::acknowledgementColours() {
    BoardOptions options;
    options.silent = true;
    QVERIFY(startOnBoard(options));
    QSignalSpy accepted(&m_board->board(), &VirtualBoard::frameAccepted);
    for (const Control button : {Control::Command8, Control::Command34}) {
        const Control name = button;
        QCOMPARE(colourName(m_console->colour(name)), colourName(kGreen));
        // Unanswered: red, and red it stays.
        QVERIFY(m_console->click(name));
        QTRY_COMPARE_WITH_TIMEOUT(colourName(m_console->colour(name)), colourName(kRed), kPatience);
    }
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 2, kPatience);
    QCOMPARE(colourName(m_console->colour(Control::Command8)), colourName(kRed));
    QCOMPARE(m_console->field(Control::Text6), QStringLiteral("1600"));

    m_board->setSilent(false);
    for (const Control button : {Control::Command8, Control::Command34}) {
        const Control name = button;
        QVERIFY(m_console->click(name));
        QTRY_COMPARE_WITH_TIMEOUT(colourName(m_console->colour(name)), colourName(kGreen),
                                  kPatience);
    }
}

void TestEndToEnd::parameterRoundTrip() {
    QVERIFY(startOnBoard());
    VirtualBoard& board = m_board->board();
    const struct {
        Control field;
        const char* text;
        std::optional<Control>
            button;  // pressed after the field, when the field is the last it needs
    } entries[] = {
        {Control::Text3, "16", std::nullopt},       {Control::Text1, "0.9", Control::Command16},
        {Control::Text10, "100", std::nullopt},     {Control::Text6, "100000", Control::Command8},
        {Control::Text7, "1000", std::nullopt},     {Control::Text11, "300", Control::Command15},
        {Control::Text13, "4", Control::Command29}, {Control::Text14, "2", Control::Command28},
        {Control::Text12, "1", Control::Command27}, {Control::Text15, "1", Control::Command30},
    };
    for (const auto& entry : entries) {
        QVERIFY(m_console->setField(entry.field, QString::fromLatin1(entry.text)));
        if (entry.button) {
            QVERIFY(m_console->click(*entry.button));
        }
    }
    // The direction from the list: down to its last entry, then up to its first, "反向".
    QVERIFY(m_desktop.click(m_console->at(Control::Combo5, 0.3),
                            {QStringLiteral("Down"), QStringLiteral("Up")}));
    QVERIFY(m_console->click(Control::Command26));

    VirtualBoard::Motor expected;
    expected.microsteps = 16;
    expected.stepAngle100 = 90;
    expected.distance = 100000;
    expected.direction = 0;
    expected.startFreq = 100;
    expected.accFreq = 300;
    expected.speed = 1000;
    expected.runMode = 4;
    expected.stopMode = 2;
    expected.homing = 1;
    expected.mode5Type = 1;
    QTRY_VERIFY2_WITH_TIMEOUT(board.parameters().motors[0] == expected,
                              describe(board.parameters().motors[0]).constData(), kPatience);
    QVERIFY(board.parameters().motors[1] == VirtualBoard::Motor{});

    QVERIFY(m_console->click(Control::Command34));
    QTRY_VERIFY_WITH_TIMEOUT(board.savedParameters() == board.parameters(), kPatience);
    QTRY_COMPARE_WITH_TIMEOUT(colourName(m_console->colour(Control::Command34)), colourName(kGreen),
                              kPatience);

    // A change that is not saved is gone after the board's power-up.
    QVERIFY(m_console->setField(Control::Text6, QStringLiteral("555")));
    QVERIFY(m_console->click(Control::Command8));
    QTRY_COMPARE_WITH_TIMEOUT(board.parameters().motors[0].distance, 555u, kPatience);
    board.powerCycle();
    for (const Control field : {Control::Text3, Control::Text1, Control::Text10, Control::Text7,
                                Control::Text11, Control::Text13, Control::Text14}) {
        QVERIFY(m_console->setField(field, QStringLiteral("7")));
    }
    QVERIFY(m_console->click(Control::Command36));
    const struct {
        Control field;
        const char* text;
    } shown[] = {
        {Control::Text3, "16"},   {Control::Text1, "0.9"},  {Control::Text6, "100000"},
        {Control::Text10, "100"}, {Control::Text11, "300"}, {Control::Text7, "1000"},
        {Control::Text13, "4"},   {Control::Text14, "2"},   {Control::Text12, "1"},
        {Control::Text15, "1"},   {Control::Text9, "1"},
    };
    for (const auto& s : shown) {
        QTRY_COMPARE_WITH_TIMEOUT(m_console->field(s.field), QString::fromUtf8(s.text), kPatience);
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_console->field(Control::Combo5), QStringLiteral("反向"), kPatience);

    // Motor 2 still holds what it had from the start.
    QVERIFY(m_console->setField(Control::Text17, QStringLiteral("2")));
    QVERIFY(m_console->click(Control::Command36));
    QTRY_COMPARE_WITH_TIMEOUT(m_console->field(Control::Text6), QStringLiteral("1600"), kPatience);
    QCOMPARE(m_console->field(Control::Combo5), QStringLiteral("正向"));
    QCOMPARE(m_console->field(Control::Text1), QStringLiteral("1.8"));
}

void TestEndToEnd::inputIndicators() {
    QVERIFY(startOnBoard());
    VirtualBoard& board = m_board->board();
    board.setInput(1, true);
    QVERIFY(m_console->click(Control::Command35));
    QTRY_COMPARE_WITH_TIMEOUT(colourName(m_console->colour(Control::Shape4)), colourName(kRed),
                              kPatience);
    QCOMPARE(colourName(m_console->colour(Control::Shape3)), colourName(kWhite));

    // Forward runs until IN3 becomes active; reverse until IN4, leaving IN3.
    const struct {
        Control button;
        int limit;
        QRgb in3;
        QRgb in4;
    } runs[] = {{Control::Command22, 3, kRed, kWhite}, {Control::Command23, 4, kWhite, kRed}};
    for (const auto& run : runs) {
        QVERIFY(m_console->click(run.button));
        QTRY_VERIFY_WITH_TIMEOUT(board.input(run.limit), kPatience);
        QVERIFY(m_console->click(Control::Command19));
        QTRY_COMPARE_WITH_TIMEOUT(colourName(m_console->colour(Control::Shape1)),
                                  colourName(run.in3), kPatience);
        QTRY_COMPARE_WITH_TIMEOUT(colourName(m_console->colour(Control::Shape2)),
                                  colourName(run.in4), kPatience);
    }
    QCOMPARE(colourName(m_console->colour(Control::Shape4)), colourName(kRed));
}

void TestEndToEnd::readAndSetId() {
    QVERIFY(startOnBoard());
    VirtualBoard& board = m_board->board();
    QVERIFY(m_console->setField(Control::Text9, QStringLiteral("7")));
    QVERIFY(m_console->click(Control::Command24));
    QTRY_COMPARE_WITH_TIMEOUT(board.deviceId(), quint8(7), kPatience);

    QVERIFY(m_console->setField(Control::Text9, QStringLiteral("0")));
    QVERIFY(m_console->click(Control::Command25));
    QTRY_COMPARE_WITH_TIMEOUT(m_console->field(Control::Text9), QStringLiteral("7"), kPatience);
    // Frames now reach the board at its new address.
    QVERIFY(m_console->click(Control::Command11));
    QTRY_VERIFY_WITH_TIMEOUT(board.led(), kPatience);
}

// The board is the kerv-board program here, killed by its pid while the console is on it.
// It answers in pieces and puts a stray 0xFF before its first answer, which the console's
// first-chunk fix-up takes out: the acknowledgement still turns the button green.
void TestEndToEnd::survivesTheBoardsDeath() {
    QProcess program;
    program.start(QStringLiteral(KERV_BOARD_PATH),
                  {QStringLiteral("--stray-ff"), QStringLiteral("--split"), QStringLiteral("3")});
    QVERIFY(program.waitForStarted(kPatience));
    QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), kPatience);
    const QByteArray ready = program.readLine().trimmed();
    QVERIFY2(ready.startsWith("ready "), ready.constData());
    QVERIFY(m_console->start(
        {QStringLiteral("--port"), QStringLiteral("1=") + QString::fromLocal8Bit(ready.mid(6))}));
    QVERIFY(m_console->click(Control::Command1));
    QVERIFY(m_console->click(Control::Command8));
    QTRY_COMPARE_WITH_TIMEOUT(colourName(m_console->colour(Control::Command8)), colourName(kGreen),
                              kPatience);

    ::kill(pid_t(program.processId()), SIGKILL);
    QVERIFY(program.waitForFinished(kPatience));
    // The console says the link is lost, once, and goes on.
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop.windows(m_console->pid(), kConsoleTitle).size(), 2,
                              kPatience);
    QVERIFY(m_console->running());
    const QList<qulonglong> windows = m_desktop.windows(m_console->pid(), kConsoleTitle);
    const qulonglong main = m_desktop.findWindow(m_console->pid(), kConsoleTitle, kConsoleSize);
    const qulonglong warning = windows.first() == main ? windows.last() : windows.first();
    QVERIFY(m_desktop.run(
        QStringLiteral("xdotool"),
        {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(warning)}));
    QVERIFY(m_desktop.key(QStringLiteral("Return")));
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop.windows(m_console->pid(), kConsoleTitle).size(), 1,
                              kPatience);

    QVERIFY(m_console->setField(Control::Text6, QStringLiteral("4321")));
    QTRY_COMPARE_WITH_TIMEOUT(m_console->field(Control::Text6), QStringLiteral("4321"), kPatience);
    // A command on the closed port is refused with a warning, not sent into the void.
    QVERIFY(m_console->click(Control::Command8));
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop.windows(m_console->pid(), kConsoleTitle).size(), 2,
                              kPatience);
    QVERIFY(m_console->running());
}

void TestEndToEnd::signalClosesThePort_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// A console ended by a signal closes its port on the way out: no lock file stays behind, and
// the next console opens the port.
void TestEndToEnd::signalClosesThePort() {
    QFETCH(int, signal);
    QVERIFY(startOpenBoard());
    Console first(m_desktop, true);
    connectsAndSends(first);
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(::kill(pid_t(first.pid()), signal), 0);
    QVERIFY(first.process().waitForFinished(kPatience));
    QCOMPARE(first.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.process().exitCode(), 0);
    QCOMPARE(lockFileOf(m_board->devicePath()), QString());

    Console second(m_desktop, true);
    connectsAndSends(second);
}

// A console killed outright closes nothing; the lock file it leaves names a process that is
// gone, and the device is still in the exclusive mode it set. Neither keeps the next console
// from the port.
void TestEndToEnd::killedConsoleLeavesNoBlock() {
    QVERIFY(startOpenBoard());
    Console first(m_desktop, true);
    connectsAndSends(first);
    if (QTest::currentTestFailed()) {
        return;
    }
    const qint64 killed = first.pid();
    QCOMPARE(::kill(pid_t(killed), SIGKILL), 0);
    QVERIFY(first.process().waitForFinished(kPatience));
    const QString lock = lockFileOf(m_board->devicePath());
    QVERIFY2(!lock.isEmpty(), "a killed console removes no lock file");
    QCOMPARE(lockHolder(lock), killed);

    Console second(m_desktop, true);
    connectsAndSends(second);
}

// --trace FILE with the kerv-board program: each frame, answer and link event is in the file
// while the console runs, in the record's line format.
void TestEndToEnd::traceFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("trace.txt"));
    QProcess program;
    program.start(QStringLiteral(KERV_BOARD_PATH), QStringList{});
    QVERIFY(program.waitForStarted(kPatience));
    QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), kPatience);
    const QString device = QString::fromLocal8Bit(program.readLine().trimmed().mid(6));
    QVERIFY(m_console->start({QStringLiteral("--port"), QStringLiteral("1=") + device,
                              QStringLiteral("--trace"), path}));
    QVERIFY(m_console->click(Control::Command1));
    QVERIFY(m_console->click(Control::Command8));
    const auto lines = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n')
                                              : QStringList();
    };
    QTRY_COMPARE_WITH_TIMEOUT(lines().size(), 5, kPatience);
    QStringList got = lines();
    QVERIFY2(got[0].startsWith(QStringLiteral("时间（")) &&
                 got[0].endsWith(QStringLiteral("）\t方向\t字节（十六进制）\t含义")),
             qPrintable(got[0]));
    const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\t"));
    const QStringList rows{QStringLiteral("\t—\t\t已连接：串口 1 → ") + device,
                           QStringLiteral("\t发送\tFF AA 01 03 03 40 06 00 00 "
                                          "F6\t运行距离设定：设备 1，电机1，运行距离 1600 脉冲"),
                           QStringLiteral("\t接收\tFF EF 01 03 03 00 00\t确认：运行距离设定")};
    for (int i = 0; i < rows.size(); ++i) {
        QVERIFY2(got[i + 1].contains(time) && got[i + 1].endsWith(rows[i]), qPrintable(got[i + 1]));
    }
    ::kill(pid_t(program.processId()), SIGKILL);
    QVERIFY(program.waitForFinished(kPatience));
    QTRY_COMPARE_WITH_TIMEOUT(lines().size(), 6, kPatience);
    got = lines();
    QVERIFY2(got[4].contains(QStringLiteral("\t—\t\t连接已断开：串口 1 → ") + device),
             qPrintable(got[4]));
    QVERIFY(m_console->running());
}

// The console's trace and kerv-ctl's for the same exchange with a board (a frame it answers,
// and one to an address where no board is) hold the same rows, in the same words, but for the
// times, kerv-ctl's port column and the console's row for the port it connected.
void TestEndToEnd::traceAsKervCtlWritesIt() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    m_board = std::make_unique<PtyBoard>();
    QString error;
    QVERIFY2(m_board->start(&error), qPrintable(error));
    const QString device = m_board->devicePath();
    const auto rows = [](const QString& path, bool withPort) {
        QFile file(path);
        QStringList found;
        if (!file.open(QIODevice::ReadOnly)) {
            return found;
        }
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            QStringList fields = line.split(u'\t');
            if (line.isEmpty() || line.startsWith(QStringLiteral("时间（"))) {
                continue;
            }
            fields.removeFirst();
            if (withPort) {
                fields.removeFirst();
            }
            found << fields.join(u'\t');
        }
        return found;
    };

    const QString ctlPath = dir.filePath(QStringLiteral("kerv-ctl.tsv"));
    for (const auto& [id, status] : {std::pair{"1", 0}, std::pair{"2", 3}}) {
        QProcess ctl;
        ctl.start(QStringLiteral(KERV_CTL_PATH), {"--port", device, "--id", id, "--trace", ctlPath,
                                                  "set", "distance=1600", "--no-verify"});
        // The board answers from this test's event loop.
        QTRY_COMPARE_WITH_TIMEOUT(ctl.state(), QProcess::NotRunning, kPatience);
        QCOMPARE(ctl.exitCode(), status);
    }
    const QStringList ctlRows = rows(ctlPath, true);
    QCOMPARE(ctlRows.size(), 4);

    const QString consolePath = dir.filePath(QStringLiteral("kerv-console.tsv"));
    QVERIFY(m_console->start(
        {QStringLiteral("--port"), QStringLiteral("1=") + device, "--trace", consolePath}));
    QVERIFY(m_console->setField(Control::Text2, QStringLiteral("1")));
    QVERIFY(m_console->click(Control::Command1));
    QVERIFY(m_console->click(Control::Command8));
    QTRY_COMPARE_WITH_TIMEOUT(rows(consolePath, false).size(), 3, kPatience);
    QVERIFY(m_console->setField(Control::Text9, QStringLiteral("2")));
    QVERIFY(m_console->click(Control::Command8));
    QTRY_COMPARE_WITH_TIMEOUT(rows(consolePath, false).size(), 5, kPatience);
    QStringList consoleRows = rows(consolePath, false);
    QCOMPARE(consoleRows.takeFirst(), QStringLiteral("—\t\t已连接：串口 1 → ") + device);
    QCOMPARE(consoleRows, ctlRows);
    QVERIFY2(ctlRows.last().contains(QStringLiteral("无应答：运行距离设定：设备 2")),
             qPrintable(ctlRows.last()));
}

// --trace onto a disk that is full but for the header's room: the console says at once, on
// standard error, that the trace ended, keeps the file's whole lines, and goes on.
void TestEndToEnd::traceOnAFullDisk() {
    SmallDisk disk;
    if (!disk.ok()) {
        QSKIP(qPrintable(disk.why()));
    }
    const QString path = disk.filePath(QStringLiteral("trace.txt"));
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    const QByteArray before(::sysconf(_SC_PAGESIZE) - 80, 'x');
    QCOMPARE(earlier.write(before + '\n'), before.size() + 1);
    earlier.close();
    QVERIFY(disk.fill());
    m_board = std::make_unique<PtyBoard>();
    QString error;
    QVERIFY2(m_board->start(&error), qPrintable(error));
    m_console->process().setProcessChannelMode(QProcess::SeparateChannels);
    QVERIFY(
        m_console->start({QStringLiteral("--port"), QStringLiteral("1=") + m_board->devicePath(),
                          QStringLiteral("--trace"), path}));
    QVERIFY(m_console->click(Control::Command1));
    QString said;
    QTRY_VERIFY_WITH_TIMEOUT(
        (said += QString::fromUtf8(m_console->process().readAllStandardError()),
         said.contains(QStringLiteral("写入失败"))),
        kPatience);
    QVERIFY2(
        said.contains(
            QStringLiteral("kerv-console：记录文件 %1 写入失败：磁盘已满（系统信息：").arg(path)) &&
            said.contains(QStringLiteral("此后的通信不再写入该文件")),
        qPrintable(said));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray kept = file.readAll();
    QVERIFY(kept.startsWith(before + '\n'));
    QCOMPARE(QString::fromUtf8(kept.mid(before.size() + 1)),
             Receive::recordHeader(QDate::currentDate()) + u'\n');
    // The console goes on: its frame reaches the board.
    QSignalSpy accepted(&m_board->board(), &VirtualBoard::frameAccepted);
    QVERIFY(m_console->click(Control::Command25));
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, kPatience);
    QVERIFY(m_console->running());
}

// The port number last connected is kept where the platform keeps a user's settings
// (XDG_CONFIG_HOME, the test's own folder here) and shown by the next start; a start without
// that file shows 1, as always.
void TestEndToEnd::remembersThePort() {
    const QString file = m_desktop.configHome() + QStringLiteral("/kerv-console/kerv-console.conf");
    QFile::remove(file);
    m_board = std::make_unique<PtyBoard>();
    QString error;
    QVERIFY2(m_board->start(&error), qPrintable(error));
    const QStringList arguments{QStringLiteral("--port"),
                                QStringLiteral("2=") + m_board->devicePath()};
    QVERIFY(m_console->start(arguments));
    QCOMPARE(m_console->field(Control::Text2), QStringLiteral("1"));
    QVERIFY(m_console->setField(Control::Text2, QStringLiteral("2")));
    QSignalSpy accepted(&m_board->board(), &VirtualBoard::frameAccepted);
    QVERIFY(m_console->click(Control::Command1));
    QVERIFY(m_console->click(Control::Command25));
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, kPatience);
    stopProcess(m_console->process());
    QFile settings(file);
    QVERIFY2(settings.open(QIODevice::ReadOnly), qPrintable(file));
    QVERIFY2(settings.readAll().contains("port=2"), qPrintable(file));

    Console next(m_desktop);
    QVERIFY(next.start(arguments));
    QCOMPARE(next.field(Control::Text2), QStringLiteral("2"));
    stopProcess(next.process());
    QFile::remove(file);
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
