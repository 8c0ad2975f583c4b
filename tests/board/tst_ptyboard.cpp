// SPDX-License-Identifier: MIT
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <csignal>

#include "board/ptyboard.h"
#include "link/serialcontrol.h"

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

constexpr int kPatience = 5000;

// The console's end of the line: the real serial control on the board's device, with
// every receive event's bytes gathered.
class Console {
public:
    explicit Console(const QString& device) : m_comm(portsFor(device)) {
        SetPortDefaults(m_comm, 7);
        QObject::connect(&m_comm, &SerialControl::OnComm, [this] {
            if (m_comm.CommEvent() == CommControl::kComEvReceive) {
                m_received += m_comm.Input();
                ++m_events;
            }
        });
    }

    bool connect() { return ConnectPort(m_comm, 1).ok(); }
    SerialControl& comm() { return m_comm; }
    int events() const { return m_events; }

    // Sends a frame and waits for `count` bytes of answer.
    QByteArray ask(const QByteArray& frame, int count) {
        m_received.clear();
        if (m_comm.Output(frame).error != LinkError::None) {
            return {};
        }
        QElapsedTimer timer;
        timer.start();
        while (m_received.size() < count && timer.elapsed() < kPatience) {
            QTest::qWait(5);
        }
        return m_received;
    }

private:
    static PortMap portsFor(const QString& device) {
        PortMap ports;
        ports.setDevice(1, device);
        return ports;
    }

    SerialControl m_comm;
    QByteArray m_received;
    int m_events = 0;
};

const QByteArray ReadArrived = hex("ffaa01030200000000af");
const QByteArray Save = hex("ffaa01030e00000000bb");
const QByteArray Saved = hex("ffef01030e0000");

}  // namespace

class TestPtyBoard : public QObject {
    Q_OBJECT
private slots:
    void servesTheSerialControl();
    void outlivesTheConsolesCloseAndOpen();
    void runsInRealTime();
    void strayFfBeforeTheFirstAnswerOnly();
    void splitsAnswers();
    void delaysAnswers();
    void silentTakesFramesButAnswersNothing();
    void severalBoardsShareTheLine();
    void pacedAtTheLinesSpeed();
    void programServesAndStopsOnSignal_data();
    void programServesAndStopsOnSignal();
    void programRejectsBadOptions_data();
    void programRejectsBadOptions();
};

void TestPtyBoard::servesTheSerialControl() {
    PtyBoard board;
    QString error;
    QVERIFY2(board.start(&error), qPrintable(error));
    QVERIFY(board.devicePath().startsWith(QLatin1String("/dev/")));
    Console console(board.devicePath());
    QVERIFY(console.connect());

    // Distance 0x13110D carries bytes a cooked line would eat or turn round; they come
    // back unchanged in the readout.
    QCOMPARE(console.ask(hex("ffaa0103030d111300e1"), 7), hex("ffef0103030000"));
    console.comm().SetRThreshold(67);
    const QByteArray readout = console.ask(hex("ffaa01030f00000000bc"), 67);
    QCOMPARE(readout.size(), 67);
    QCOMPARE(readout.left(5), hex("ffef01030f"));
    QCOMPARE(readout.mid(14, 3), hex("0d1113"));
    QCOMPARE(console.events(), 2);
}

void TestPtyBoard::outlivesTheConsolesCloseAndOpen() {
    PtyBoard board;
    QVERIFY(board.start(nullptr));
    {
        Console first(board.devicePath());
        QVERIFY(first.connect());
        QCOMPARE(first.ask(Save, 7), Saved);
    }
    Console second(board.devicePath());
    QVERIFY(second.connect());
    QCOMPARE(second.ask(Save, 7), Saved);
    QVERIFY(second.comm().SetPortOpen(false).ok());
    QVERIFY(second.connect());
    QCOMPARE(second.ask(Save, 7), Saved);
}

void TestPtyBoard::runsInRealTime() {
    PtyBoard board;
    QVERIFY(board.start(nullptr));
    Console console(board.devicePath());
    QVERIFY(console.connect());
    QSignalSpy motion(&board.board(), &VirtualBoard::motionChanged);
    QCOMPARE(console.ask(hex("ffaa01030700000000b4"), 7), hex("ffef0103070000"));
    QCOMPARE(console.ask(ReadArrived, 7), hex("ffef0103020000"));
    // 1600 pulses take 300 ms; ask until the board says it has arrived.
    QTRY_COMPARE_WITH_TIMEOUT(console.ask(ReadArrived, 7), hex("ffef0103020100"), kPatience);
    QCOMPARE(motion.count(), 2);
    QCOMPARE(console.ask(hex("ffaa01000c05080000c3"), 7), hex("ffef01000c080f"));
}

void TestPtyBoard::strayFfBeforeTheFirstAnswerOnly() {
    BoardOptions options;
    options.strayFf = true;
    PtyBoard board(options);
    QVERIFY(board.start(nullptr));
    Console console(board.devicePath());
    QVERIFY(console.connect());
    QCOMPARE(console.ask(Save, 8), hex("ff") + Saved);
    QCOMPARE(console.ask(Save, 7), Saved);
}

void TestPtyBoard::splitsAnswers() {
    BoardOptions options;
    options.splitBytes = 3;
    PtyBoard board(options);
    QVERIFY(board.start(nullptr));
    QSignalSpy written(&board, &PtyBoard::written);
    Console console(board.devicePath());
    QVERIFY(console.connect());
    console.comm().SetRThreshold(1);
    QCOMPARE(console.ask(Save, 7), Saved);
    QCOMPARE(written.count(), 3);
    QCOMPARE(written.at(0).at(0).toByteArray(), Saved.left(3));
    QCOMPARE(written.at(2).at(0).toByteArray(), Saved.right(1));
    // Two answers in a row keep their order.
    written.clear();
    QCOMPARE(console.comm().Output(Save + ReadArrived).error, LinkError::None);
    QTRY_COMPARE_WITH_TIMEOUT(written.count(), 6, kPatience);
    QByteArray both;
    for (const QList<QVariant>& piece : written) {
        both += piece.at(0).toByteArray();
    }
    QCOMPARE(both, Saved + hex("ffef0103020100"));
}

void TestPtyBoard::delaysAnswers() {
    BoardOptions options;
    options.delayMs = 200;
    PtyBoard board(options);
    QVERIFY(board.start(nullptr));
    Console console(board.devicePath());
    QVERIFY(console.connect());
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(console.ask(Save, 7), Saved);
    QVERIFY2(timer.elapsed() >= 200, QByteArray::number(timer.elapsed()));
}

void TestPtyBoard::silentTakesFramesButAnswersNothing() {
    BoardOptions options;
    options.silent = true;
    PtyBoard board(options);
    QVERIFY(board.start(nullptr));
    QSignalSpy accepted(&board.board(), &VirtualBoard::frameAccepted);
    Console console(board.devicePath());
    QVERIFY(console.connect());
    QCOMPARE(console.comm().Output(hex("ffaa01030b02000000ba")).error, LinkError::None);
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, kPatience);
    QCOMPARE(board.board().parameters().motors[0].stopMode, quint8(2));
    // Once it speaks again, the first bytes on the line are the answer to the next frame.
    board.setSilent(false);
    QCOMPARE(console.ask(Save, 7), Saved);
}

// Each board answers what is addressed to it; the device-ID frames reach all of them, and
// their answers overlap into bytes that are no answer.
void TestPtyBoard::severalBoardsShareTheLine() {
    BoardOptions options;
    options.deviceIds = {1, 5, 9};
    PtyBoard board(options);
    QVERIFY(board.start(nullptr));
    QCOMPARE(board.boardCount(), size_t(3));
    QSignalSpy overlapped(&board, &PtyBoard::overlapped);
    Console console(board.devicePath());
    QVERIFY(console.connect());
    console.comm().SetRThreshold(1);
    QCOMPARE(console.ask(hex("ffaa05030e00000000bf"), 7), hex("ffef05030e0000"));
    QCOMPARE(console.ask(hex("ffaa09030e00000000c3"), 7), hex("ffef09030e0000"));
    QCOMPARE(console.ask(hex("ffaa05030b02000000be"), 7), hex("ffef05030b0000"));
    QCOMPARE(board.board(0).parameters().motors[0].stopMode, quint8(1));
    QCOMPARE(board.board(1).parameters().motors[0].stopMode, quint8(2));
    QCOMPARE(board.board(2).parameters().motors[0].stopMode, quint8(1));
    // Nobody is 2.
    QCOMPARE(console.ask(hex("ffaa02030e00000000bc"), 1), QByteArray());
    // FF EF BE 01, FF EF BE 05 and FF EF BE 09, each a character after the other, 0 bits
    // winning.
    QCOMPARE(console.ask(hex("ffaabe00000000000067"), 9), hex("ffefae000000000000"));
    QCOMPARE(overlapped.count(), 1);
    QCOMPARE(overlapped.first().at(1).toInt(), 3);
    // Every board takes the new ID.
    console.ask(hex("ffaabd0700000000006d"), 9);
    for (size_t i = 0; i < board.boardCount(); ++i) {
        QCOMPARE(board.board(i).deviceId(), quint8(7));
    }
}

// At 1200 baud the ten bytes of a frame and the seven of its answer take 142 ms on the line;
// the answer's last byte comes no sooner, and in order.
void TestPtyBoard::pacedAtTheLinesSpeed() {
    BoardOptions options;
    options.baud = 1200;
    PtyBoard board(options);
    QVERIFY(board.start(nullptr));
    QSignalSpy written(&board, &PtyBoard::written);
    Console console(board.devicePath());
    QVERIFY(console.connect());
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(console.ask(Save, 7), Saved);
    QVERIFY2(timer.elapsed() >= (10 + 7) * 10 * 1000 / 1200, QByteArray::number(timer.elapsed()));
    QCOMPARE(written.count(), 7);
}

void TestPtyBoard::programServesAndStopsOnSignal_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestPtyBoard::programServesAndStopsOnSignal() {
    QFETCH(int, signal);
    QProcess program;
    program.start(QStringLiteral(KERV_BOARD_PATH),
                  {QStringLiteral("--id"), QStringLiteral("7"), QStringLiteral("--stray-ff")});
    QVERIFY(program.waitForStarted(kPatience));
    QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), kPatience);
    const QByteArray ready = program.readLine().trimmed();
    QVERIFY2(ready.startsWith("ready /dev/"), ready.constData());
    Console console(QString::fromLocal8Bit(ready.mid(6)));
    QVERIFY(console.connect());

    QCOMPARE(console.ask(hex("ffaa07030e00000000c1"), 8), hex("ffef07030e0000").prepend('\xFF'));
    QCOMPARE(console.comm().Output(hex("1234") + Save).error, LinkError::None);  // not its address
    QCOMPARE(console.ask(hex("ffaa07000c05010000c2"), 7), hex("ffef07000c0000"));
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT((log += program.readAllStandardError()).contains("LED on"), kPatience);
    QVERIFY2(log.contains("frame  ff aa 07 03 0e 00 00 00 00 c1"), log.constData());
    QVERIFY2(log.contains("answer ff ef 07 03 0e 00 00"), log.constData());
    QVERIFY2(log.contains("reject 12 34"), log.constData());
    QVERIFY2(log.contains("reject ff aa 01 03 0e"), log.constData());

    ::kill(pid_t(program.processId()), signal);
    QVERIFY(program.waitForFinished(kPatience));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void TestPtyBoard::programRejectsBadOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << QByteArray("bogus");
    QTest::newRow("id too big") << QStringList{"--id", "256"} << QByteArray("--id");
    QTest::newRow("split 0") << QStringList{"--split", "0"} << QByteArray("--split");
    QTest::newRow("delay not a number") << QStringList{"--delay", "soon"} << QByteArray("--delay");
    QTest::newRow("positional") << QStringList{"extra"} << QByteArray("extra");
    QTest::newRow("ids twice the same") << QStringList{"--ids", "1,1"} << QByteArray("--ids");
    QTest::newRow("ids not numbers") << QStringList{"--ids", "1,x"} << QByteArray("--ids");
    QTest::newRow("id and ids") << QStringList{"--id", "1", "--ids", "2,3"} << QByteArray("--ids");
    QTest::newRow("baud 0") << QStringList{"--baud", "0"} << QByteArray("--baud");
    QTest::newRow("ignore unknown") << QStringList{"--ignore", "colour"} << QByteArray("speed");
}

void TestPtyBoard::programRejectsBadOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    QProcess program;
    program.start(QStringLiteral(KERV_BOARD_PATH), arguments);
    QVERIFY(program.waitForFinished(kPatience));
    QCOMPARE(program.exitCode(), 2);
    QVERIFY(program.readAllStandardOutput().isEmpty());
    const QByteArray err = program.readAllStandardError();
    QVERIFY2(err.contains(message), err.constData());
}

QTEST_GUILESS_MAIN(TestPtyBoard)
#include "tst_ptyboard.moc"
