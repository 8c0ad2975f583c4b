// SPDX-License-Identifier: MIT
// The virtual board through the real serial control, on each line this system can serve it on:
// the in-process line (as --demo serves it where there are no pseudo-terminals) and, on POSIX
// systems, a pseudo-terminal.
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "boardconsole.h"
#include "inprocess/inprocessboard.h"
#ifdef Q_OS_UNIX
#include "board/ptyboard.h"
#endif

namespace {

const QString kLineName = QStringLiteral("演示板（测试）");

// A board served on the line a test row names, and the device a port opens to reach it.
class ServedBoard {
public:
    ServedBoard([[maybe_unused]] const QString& line, BoardOptions options = {}) {
#ifdef Q_OS_UNIX
        if (line == QLatin1String("pty")) {
            m_pty = std::make_unique<PtyBoard>(options);
            m_started = m_pty->start(&m_error);
            m_device = m_pty->devicePath();
            return;
        }
#endif
        m_inProcess = std::make_unique<InProcessBoard>(kLineName, options);
        m_started = m_inProcess->start(&m_error);
        m_device = m_inProcess->device();
    }

    bool started() const {
        return m_started;
    }
    QString error() const {
        return m_error;
    }
    // Port 1 reaches the board.
    PortMap ports() {
        PortMap ports;
        ports.setDevice(1, m_device);
        if (m_inProcess) {
            m_inProcess->addTo(ports);
        }
        return ports;
    }
    BoardBus& bus() {
#ifdef Q_OS_UNIX
        if (m_pty) {
            return *m_pty;
        }
#endif
        return m_inProcess->board();
    }

private:
#ifdef Q_OS_UNIX
    std::unique_ptr<PtyBoard> m_pty;
#endif
    std::unique_ptr<InProcessBoard> m_inProcess;
    QString m_device;
    QString m_error;
    bool m_started = false;
};

void addLines() {
    QTest::addColumn<QString>("line");
    QTest::newRow("in-process line") << QStringLiteral("in-process");
#ifdef Q_OS_UNIX
    QTest::newRow("pseudo-terminal") << QStringLiteral("pty");
#endif
}

}  // namespace

class TestLineBoard : public QObject {
    Q_OBJECT
private slots:
    void servesTheSerialControl_data() { addLines(); }
    void servesTheSerialControl();
    void outlivesTheConsolesCloseAndOpen_data() { addLines(); }
    void outlivesTheConsolesCloseAndOpen();
    void runsInRealTime_data() { addLines(); }
    void runsInRealTime();
    void strayFfBeforeTheFirstAnswerOnly_data() { addLines(); }
    void strayFfBeforeTheFirstAnswerOnly();
};

void TestLineBoard::servesTheSerialControl() {
    QFETCH(QString, line);
    ServedBoard board(line);
    QVERIFY2(board.started(), qPrintable(board.error()));
    Console console(board.ports());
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

void TestLineBoard::outlivesTheConsolesCloseAndOpen() {
    QFETCH(QString, line);
    ServedBoard board(line);
    QVERIFY(board.started());
    {
        Console first(board.ports());
        QVERIFY(first.connect());
        QCOMPARE(first.ask(Save, 7), Saved);
    }
    Console second(board.ports());
    QVERIFY(second.connect());
    QCOMPARE(second.ask(Save, 7), Saved);
    QVERIFY(second.comm().SetPortOpen(false).ok());
    QVERIFY(second.connect());
    QCOMPARE(second.ask(Save, 7), Saved);
}

void TestLineBoard::runsInRealTime() {
    QFETCH(QString, line);
    ServedBoard board(line);
    QVERIFY(board.started());
    Console console(board.ports());
    QVERIFY(console.connect());
    QSignalSpy motion(&board.bus().board(), &VirtualBoard::motionChanged);
    QCOMPARE(console.ask(hex("ffaa01030700000000b4"), 7), hex("ffef0103070000"));
    QCOMPARE(console.ask(ReadArrived, 7), hex("ffef0103020000"));
    // 1600 pulses take 300 ms; ask until the board says it has arrived.
    QTRY_COMPARE_WITH_TIMEOUT(console.ask(ReadArrived, 7), hex("ffef0103020100"), kPatience);
    QCOMPARE(motion.count(), 2);
    QCOMPARE(console.ask(hex("ffaa01000c05080000c3"), 7), hex("ffef01000c080f"));
}

void TestLineBoard::strayFfBeforeTheFirstAnswerOnly() {
    QFETCH(QString, line);
    BoardOptions options;
    options.strayFf = true;
    ServedBoard board(line, options);
    QVERIFY(board.started());
    Console console(board.ports());
    QVERIFY(console.connect());
    QCOMPARE(console.ask(Save, 8), hex("ff") + Saved);
    QCOMPARE(console.ask(Save, 7), Saved);
}

QTEST_GUILESS_MAIN(TestLineBoard)
#include "tst_lineboard.moc"
