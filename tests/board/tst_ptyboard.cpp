// SPDX-License-Identifier: MIT
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <csignal>

#include "board/ptyboard.h"
#include "boardconsole.h"

// Drives a virtual board over a pseudo-terminal through the console's own connection, first as a
// PtyBoard inside the test process, then as the kerv-board program in a child process. The
// in-process tests set BoardOptions before the board is built, start it, connect a Console to its
// devicePath() and compare the bytes that come back, with signal spies showing how they were sent.
// The program tests learn the device from the ready line on stdout and read what the board did
// from its log on stderr. The slots ending in _data supply the rows for the slot of the same name.
class TestPtyBoard : public QObject {
    Q_OBJECT
private slots:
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
    // Seven bytes in pieces of at most three go out as 3 + 3 + 1, so the last piece is the single
    // byte checked below.
    QCOMPARE(written.count(), 3);
    QCOMPARE(written.at(0).at(0).toByteArray(), Saved.left(3));
    QCOMPARE(written.at(2).at(0).toByteArray(), Saved.right(1));
    // Two answers in a row keep their order.
    written.clear();
    QCOMPARE(console.comm().Output(Save + ReadArrived).error, LinkError::None);
    // Six pieces, not five: each 7-byte answer is cut by itself as 3 + 3 + 1, whereas 14 bytes cut
    // as one run would give 3 + 3 + 3 + 3 + 2. The pieces are polled for because Output() does not
    // hand back the answers.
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
    // Started only after the connection is up, so that time spent connecting cannot make up the
    // 200 ms.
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
    // The changed stop mode shows that a silent board still carries out a frame; only the answer
    // is held back.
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
    // Only the board at index 1, which has ID 5, took the stop mode; its neighbours keep the 1
    // they started with.
    QCOMPARE(board.board(0).parameters().motors[0].stopMode, quint8(1));
    QCOMPARE(board.board(1).parameters().motors[0].stopMode, quint8(2));
    QCOMPARE(board.board(2).parameters().motors[0].stopMode, quint8(1));
    // Nobody is 2: the first bytes that come back, sent with a frame for 5 after it, are 5's
    // answer alone (the boards take the frames in turn, so an answer for 2 would come first).
    QCOMPARE(console.ask(hex("ffaa02030e00000000bc") + hex("ffaa05030e00000000bf"), 7),
             hex("ffef05030e0000"));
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
    // Ten bits a character, with the start and stop bits: 17 * 10 * 1000 / 1200 is 141 in whole
    // milliseconds, rounded down as elapsed() is.
    QVERIFY2(timer.elapsed() >= (10 + 7) * 10 * 1000 / 1200, QByteArray::number(timer.elapsed()));
    // A paced answer is written one byte at a time, hence seven signals for seven bytes.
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
    // Skips the six characters of "ready " to leave the device path.
    Console console(QString::fromLocal8Bit(ready.mid(6)));
    QVERIFY(console.connect());

    // Eight bytes: the stray FF comes ahead of the 7-byte answer. The later question expects seven
    // bytes with no FF before them.
    QCOMPARE(console.ask(hex("ffaa07030e00000000c1"), 8), hex("ffef07030e0000").prepend('\xFF'));
    QCOMPARE(console.comm().Output(hex("1234") + Save).error, LinkError::None);  // not its address
    QCOMPARE(console.ask(hex("ffaa07000c05010000c2"), 7), hex("ffef07000c0000"));
    QByteArray log;
    // Each poll empties the stderr buffer, so the text is gathered in log; a line arriving in two
    // reads is still found. "LED on" belongs to the last frame sent, so the entries checked below
    // should be in the log by then.
    QTRY_VERIFY_WITH_TIMEOUT((log += program.readAllStandardError()).contains("LED on"), kPatience);
    QVERIFY2(log.contains("frame  ff aa 07 03 0e 00 00 00 00 c1"), log.constData());
    QVERIFY2(log.contains("answer ff ef 07 03 0e 00 00"), log.constData());
    QVERIFY2(log.contains("reject 12 34"), log.constData());
    QVERIFY2(log.contains("reject ff aa 01 03 0e"), log.constData());

    ::kill(pid_t(program.processId()), signal);
    QVERIFY(program.waitForFinished(kPatience));
    // A process that dies of the signal itself is reported as CrashExit, so this passes only when
    // the program handles the signal and exits by itself.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void TestPtyBoard::programRejectsBadOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << QByteArray("bogus");
    // 256 is the first number that does not fit the one-byte device ID.
    QTest::newRow("id too big") << QStringList{"--id", "256"} << QByteArray("--id");
    QTest::newRow("split 0") << QStringList{"--split", "0"} << QByteArray("--split");
    QTest::newRow("delay not a number") << QStringList{"--delay", "soon"} << QByteArray("--delay");
    QTest::newRow("positional") << QStringList{"extra"} << QByteArray("extra");
    QTest::newRow("ids twice the same") << QStringList{"--ids", "1,1"} << QByteArray("--ids");
    QTest::newRow("ids not numbers") << QStringList{"--ids", "1,x"} << QByteArray("--ids");
    // Either option would do alone; it is the pair that must be refused.
    QTest::newRow("id and ids") << QStringList{"--id", "1", "--ids", "2,3"} << QByteArray("--ids");
    QTest::newRow("baud 0") << QStringList{"--baud", "0"} << QByteArray("--baud");
    // The text looked for is not in the arguments, so a message that merely repeats "colour" does
    // not pass.
    QTest::newRow("ignore unknown") << QStringList{"--ignore", "colour"} << QByteArray("speed");
}

void TestPtyBoard::programRejectsBadOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    QProcess program;
    program.start(QStringLiteral(KERV_BOARD_PATH), arguments);
    QVERIFY(program.waitForFinished(kPatience));
    QCOMPARE(program.exitCode(), 2);
    // No ready line may appear, since whoever starts the program takes the device from it.
    QVERIFY(program.readAllStandardOutput().isEmpty());
    const QByteArray err = program.readAllStandardError();
    QVERIFY2(err.contains(message), err.constData());
}

QTEST_GUILESS_MAIN(TestPtyBoard)
#include "tst_ptyboard.moc"
