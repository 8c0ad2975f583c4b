// SPDX-License-Identifier: MIT
// The real kerv-ctl against the real kerv-board on pseudo-terminals: what each command puts
// on the line (the board's own log of the frames it took), what it prints and the status it
// exits with, when the board answers, falls silent, ignores a value or shares its line.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "boardprocess.h"
#include "checksum.h"
#include "ctlprocess.h"
#include "lockfile.h"
#include "pty.h"
#include "smalldisk.h"

namespace {

constexpr int kPatience = 10000;

QStringList on(const BoardProcess& board, QStringList arguments) {
    return QStringList{QStringLiteral("--port"), board.device()} + arguments;
}

const QByteArray kReadData = frame("ffaa01030f00000000");
const QByteArray kSave = frame("ffaa01030e00000000");

}  // namespace

Q_DECLARE_METATYPE(QList<QByteArray>)

class TestCtl : public QObject {
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void badCommandLinesSendNothing_data();
    void badCommandLinesSendNothing();
    void silentBoard();
    void noisyLineEndsByTimeout_data();
    void noisyLineEndsByTimeout();
    void lateAnswersStayTheirs_data();
    void lateAnswersStayTheirs();
    void scanFindsWhatAnswers_data();
    void scanFindsWhatAnswers();
    void everyByteRecorded_data();
    void everyByteRecorded();
    void cutAnswerRecorded_data();
    void cutAnswerRecorded();
    void shortReadCodeBeforeReadout_data();
    void shortReadCodeBeforeReadout();
    void portsThatFail();
    void applyCopiesAndVerifies();
    void applyRefusesBadSets_data();
    void applyRefusesBadSets();
    void applyCheckSendsNothing();
    void applyPerPort();
    void applyInterrupted();
    void setVerifies();
    void jsonForEveryFailure();
    void manyPortsAtOnce();
    void sharedLine();
    void watchAndTrace();
    void traceOnAFullDisk();
    void traceRefusedAtItsStart();
    void traceIntoAPipe();
    void traceSaysAFailedOpen();
    void filesItCannotOpen_data();
    void filesItCannotOpen();
    void watchEndsWithItsReader();
    void watchAcrossAnUnplug();
    void portsListsEverySerialPort();
    void commandHelp();
    void echoingAdapter_data();
    void echoingAdapter();
    void statsAgainstADelay();
    void waitRunsFromTheEcho();
};

// A silent board on a line that is never quiet: kerv-ctl still ends by its timeout, the test
// playing the line on a pseudo-terminal.
void TestCtl::noisyLineEndsByTimeout_data() {
    QTest::addColumn<QByteArray>("noise");
    QTest::addColumn<int>("everyMs");
    QTest::addColumn<QStringList>("arguments");
    const QStringList inputs{"--timeout", "500", "inputs"};
    const QStringList scan{"--timeout", "100", "scan", "--ids", "1-5"};
    for (const auto& [name, arguments] :
         {std::make_pair("inputs", inputs), std::make_pair("scan", scan)}) {
        QTest::addRow("%s, a lone FF every 100 ms", name)
            << QByteArray::fromHex("ff") << 100 << arguments;
        QTest::addRow("%s, endless FF EF 0F", name)
            << QByteArray::fromHex("ffef0f") << 3 << arguments;
        QTest::addRow("%s, another board's answers every 450 ms", name)
            << QByteArray::fromHex("ffef0503030000") << 450 << arguments;
    }
}

void TestCtl::noisyLineEndsByTimeout() {
    QFETCH(QByteArray, noise);
    QFETCH(int, everyMs);
    QFETCH(QStringList, arguments);
    PtyPair pair;
    QVERIFY(pair.ok());
    QProcess process;
    process.start(QStringLiteral(KERV_CTL_PATH),
                  QStringList{QStringLiteral("--port"), pair.slavePath()} + arguments);
    QVERIFY(process.waitForStarted());
    QElapsedTimer running;
    running.start();
    QTimer chatter;
    connect(&chatter, &QTimer::timeout, this, [&] {
        pair.write(noise);
        pair.drain(0);
    });
    chatter.start(everyMs);
    // Before, the wait never ended while bytes came; 15 s is far beyond any timeout here.
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 15000);
    chatter.stop();
    QCOMPARE(process.exitCode(), 3);
    QVERIFY2(running.elapsed() < 15000, qPrintable(QString::number(running.elapsed())));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("无应答")) || err.contains(QStringLiteral("都没有应答")),
             qPrintable(err));
}

// Boards 1, 5 and 9 on a 9600-baud line, probed with timeouts shorter than the line's round
// trip or than the board's answer: an answer is credited to the address it answers, or named
// late for it, never taken for the next address's.
void TestCtl::lateAnswersStayTheirs_data() {
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<bool>("raised");
    QTest::newRow("12 ms, raised to the round trip") << QStringList() << "12" << true;
    QTest::newRow("a board slower than the timeout")
        << QStringList{"--delay", "30"} << "40" << false;
}

void TestCtl::lateAnswersStayTheirs() {
    QFETCH(QStringList, board);
    QFETCH(QString, timeout);
    QFETCH(bool, raised);
    BoardProcess boards(QStringList{"--ids", "1,5,9", "--baud", "9600"} + board);
    QVERIFY(!boards.device().isEmpty());
    const CtlRun run = ctl(on(boards, {"--json", "--timeout", timeout, "scan", "--ids", "0-12"}));
    // Where every answer came late, no address answered in time: status 3.
    QVERIFY2(run.status == 0 || run.status == 3, qPrintable(described(run)));
    QCOMPARE(run.err.contains(QStringLiteral("按 40 毫秒等待")), raised);
    const QJsonObject result = jsonLines(run.out).value(0);
    QSet<int> credited;
    for (const char* key : {"ids", "late"}) {
        for (const QJsonValue id : result.value(QLatin1String(key)).toArray()) {
            QVERIFY2(QSet<int>({1, 5, 9}).contains(id.toInt()), qPrintable(described(run)));
            credited << id.toInt();
        }
    }
    QCOMPARE(credited, QSet<int>({1, 5, 9}));
}

// Boards that answer at once on a pseudo-terminal, found where they are whatever the timeout;
// a board slower than the timeout is never found at the next address. Every address reported
// was probed twice (the board's own log).
void TestCtl::scanFindsWhatAnswers_data() {
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<QString>("ids");
    QTest::addColumn<QJsonArray>("found");
    QTest::addColumn<QJsonArray>("late");
    QTest::addColumn<int>("status");
    const QStringList three{"--ids", "1,5,9"};
    for (const char* timeout : {"60", "100", "500"}) {
        QTest::addRow("boards 1, 5, 9, %s ms", timeout)
            << three << timeout << "1-12" << QJsonArray{1, 5, 9} << QJsonArray() << 0;
    }
    QTest::newRow("answering in 5 ms") << QStringList{"--id", "1", "--delay", "5"} << "40"
                                       << "0-3" << QJsonArray{1} << QJsonArray() << 0;
    for (const int id : {0, 128, 254}) {
        QTest::addRow("board %d", id) << QStringList{"--id", QString::number(id)} << "100"
                                      << QStringLiteral("%1-%2").arg(qMax(0, id - 1)).arg(id + 1)
                                      << QJsonArray{id} << QJsonArray() << 0;
    }
    QTest::newRow("slower than the timeout") << QStringList{"--id", "1", "--delay", "200"} << "100"
                                             << "1-4" << QJsonArray() << QJsonArray{1} << 3;
}

void TestCtl::scanFindsWhatAnswers() {
    QFETCH(QStringList, board);
    QFETCH(QString, timeout);
    QFETCH(QString, ids);
    QFETCH(QJsonArray, found);
    QFETCH(QJsonArray, late);
    QFETCH(int, status);
    BoardProcess boards(board);
    QVERIFY(!boards.device().isEmpty());
    const CtlRun run = ctl(on(boards, {"--json", "--timeout", timeout, "scan", "--ids", ids}));
    QVERIFY2(run.status == status, qPrintable(described(run)));
    const QJsonObject result = jsonLines(run.out).value(0);
    QCOMPARE(result.value("ids").toArray(), found);
    QCOMPARE(result.value("late").toArray(), late);
    QMap<int, int> probes;
    for (const QByteArray& frame : boards.framesOnceQuiet()) {
        ++probes[quint8(frame.at(2))];
    }
    for (const QJsonArray& reported : {found, late}) {
        for (const QJsonValue id : reported) {
            QVERIFY2(probes.value(id.toInt()) >= 2, qPrintable(described(run)));
        }
    }
}

// Every byte that came before kerv-ctl closes its port is in its trace and its statistics: the
// board's answer to a command the protocol defines none for, at the line's own pace, and the
// stray FF before the first answer.
void TestCtl::everyByteRecorded_data() {
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("skipped");
    const QStringList paced{"--baud", "9600"};
    QTest::newRow("arrived at 9600 baud")
        << paced << QStringList{"arrived"} << "FF EF 01 03 02 01 00\t应答：读是否运行到位" << 0;
    QTest::newRow("run at 9600 baud")
        << paced << QStringList{"run"} << "FF EF 01 03 09 00 00\t应答：运行" << 0;
    QTest::newRow("LED at 9600 baud")
        << paced << QStringList{"led", "on"} << "FF EF 01 00 0C 00 00\t应答：LED点亮" << 0;
    QTest::newRow("a stray FF") << QStringList{"--stray-ff"} << QStringList{"inputs"}
                                << "\tFF\t未识别：1 字节，不是应答" << 1;
}

void TestCtl::everyByteRecorded() {
    QFETCH(QStringList, board);
    QFETCH(QStringList, command);
    QFETCH(QString, row);
    QFETCH(int, skipped);
    QTemporaryDir dir;
    BoardProcess boards(board);
    QVERIFY(!boards.device().isEmpty());
    const QString path = dir.filePath(QStringLiteral("trace.tsv"));
    const CtlRun run = ctl(on(boards, QStringList{"--json", "--stats", "--trace", path} + command));
    QVERIFY2(run.status == 0, qPrintable(described(run)));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString trace = QString::fromUtf8(file.readAll());
    QVERIFY2(trace.contains(row), qPrintable(trace));
    const QJsonObject stats = jsonLines(run.out).value(0).value("stats").toObject();
    QCOMPARE(stats.value("skipped_bytes").toInt(), skipped);
}

// An answer cut short, still incomplete when the wait ends: its bytes are in the trace and the
// statistics, and what kerv-ctl says names what came, the test playing the board on the line.
void TestCtl::cutAnswerRecorded_data() {
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("says");
    QTest::newRow("inputs") << QStringList{"inputs"}
                            << QStringLiteral("只收到了不完整的应答（5 字节：FF EF 01 00 0C）");
    QTest::newRow("scan") << QStringList{"scan", "--ids", "1-1"}
                          << QStringLiteral(
                                 "地址 1：只收到了不完整的应答（5 字节：FF EF 01 00 0C）");
}

void TestCtl::cutAnswerRecorded() {
    QFETCH(QStringList, command);
    QFETCH(QString, says);
    QTemporaryDir dir;
    PtyPair pair;
    QVERIFY(pair.ok());
    const QString path = dir.filePath(QStringLiteral("trace.tsv"));
    QProcess process;
    process.start(QStringLiteral(KERV_CTL_PATH),
                  QStringList{"--port", pair.slavePath(), "--json", "--stats", "--trace", path,
                              "--timeout", "200"} +
                      command);
    QVERIFY(process.waitForStarted());
    QCOMPARE(pair.read(10, kPatience).size(), 10);
    QVERIFY(pair.write(QByteArray::fromHex("ffef01000c")));
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, kPatience);
    QCOMPARE(process.exitCode(), 3);
    const QJsonObject result =
        jsonLines(QString::fromUtf8(process.readAllStandardOutput())).value(0);
    const QString said =
        result.value("error").toString() + QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(said.contains(says) && !said.contains(QStringLiteral("两块板子")), qPrintable(said));
    QCOMPARE(result.value("stats").toObject().value("dropped_bytes").toInt(), 5);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString trace = QString::fromUtf8(file.readAll());
    QVERIFY2(trace.contains(QStringLiteral("\tFF EF 01 00 0C\t")), qPrintable(trace));
}

// params, the test answering on a pseudo-terminal: a 7-byte answer with the readout's code
// before the readout is no readout, and a readout that may be such an answer and a readout is
// refused rather than reported.
void TestCtl::shortReadCodeBeforeReadout_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    // Motor 1: microsteps 1234, device ID 7; motor 2 all zero.
    QByteArray readout(67, '\0');
    readout.replace(0, 7, QByteArray::fromHex("ffef01030f0000"));
    readout.replace(7, 2, QByteArray::fromHex("d204"));
    readout[31] = 7;
    QByteArray mayBeTwo = readout;
    mayBeTwo.replace(7, 5, QByteArray::fromHex("ffef09030f"));
    QTest::newRow("short answer, then the readout")
        << QByteArray::fromHex("ffef01000f0000") + readout << 0 << "电机1：细分数 1234";
    QTest::newRow("a readout that may be two") << mayBeTwo << 1 << "读出的参数可疑";
}

void TestCtl::shortReadCodeBeforeReadout() {
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(QString, says);
    PtyPair pair;
    QVERIFY(pair.ok());
    QProcess process;
    process.start(QStringLiteral(KERV_CTL_PATH),
                  {QStringLiteral("--port"), pair.slavePath(), QStringLiteral("params")});
    QVERIFY(process.waitForStarted());
    QCOMPARE(pair.read(10, kPatience), kReadData);
    QVERIFY(pair.write(answer));
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, kPatience);
    const QString out = QString::fromUtf8(process.readAllStandardOutput()) +
                        QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), status);
    QVERIFY2(out.contains(says), qPrintable(out));
}

// Each command's frames as the board took them, its exit status and what it says.
void TestCtl::commands_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QString>("says");

    const auto row = [](const char* name, QStringList arguments, QList<QByteArray> frames,
                        const char* says) {
        QTest::newRow(name) << arguments << frames << QString::fromUtf8(says);
    };
    row("id", {"id"}, {frame("ffaabe000000000000")}, "设备ID：1");
    // set-id reads the ID first, then reads it back and reads the inputs at the new address.
    row("set-id", {"set-id", "7"},
        {frame("ffaabe000000000000"), frame("ffaabd070000000000"), frame("ffaabe000000000000"),
         frame("ffaa07000c05090000")},
        "设备ID已设为 7");
    row("params", {"params"}, {kReadData}, "电机1：细分数 8，步进角 1.8");
    row("params motor 2", {"--motor", "2", "params"}, {frame("ffaa01040f00000000")}, "设备ID：1");
    // set reads the motor's values back: its last frame is a readout.
    row("set both of a frame", {"set", "microsteps=16", "angle=0.9"},
        {frame("ffaa01030110005a00"), kReadData}, "细分数 16，步进角 0.9");
    row("set one of a frame", {"set", "speed=300"},
        {kReadData, frame("ffaa01030514002c01"), kReadData}, "加减频率 20 HZ，运行速度 300 RPM");
    row("set direction and distance", {"set", "direction=反向", "start=60", "distance=100000"},
        {frame("ffaa010304003c0000"), frame("ffaa010303a0860100"), kReadData}, "读回核对无误");
    row("set direction in English", {"set", "direction=reverse", "start=60"},
        {frame("ffaa010304003c0000"), kReadData}, "运行方向 反向");
    row("set without the read-back", {"set", "speed=300", "--no-verify"},
        {kReadData, frame("ffaa01030514002c01")}, "运行速度 300 RPM");
    row("set motor 2", {"--motor", "2", "set", "accel=300", "speed=1000"},
        {frame("ffaa0104052c01e803"), frame("ffaa01040f00000000")}, "电机2");
    row("run", {"run"}, {frame("ffaa01030900000000")}, "运行：设备 1，电机1");
    row("stop", {"stop"}, {frame("ffaa01030600000000")}, "停止");
    row("forward", {"forward"}, {frame("ffaa01030700000000")}, "正转");
    row("reverse", {"reverse"}, {frame("ffaa01030800000000")}, "反转");
    row("homing", {"homing", "1"}, {frame("ffaa01030c01000000")}, "回零 1");
    row("run-mode", {"run-mode", "2"}, {frame("ffaa01030a02000000")}, "运行模式 2");
    row("stop-mode", {"stop-mode", "2"}, {frame("ffaa01030b02000000")}, "停止模式 2");
    row("mode5", {"mode5", "1"}, {frame("ffaa01030d01000000")}, "模式5触发方式 1");
    row("save", {"save"}, {kSave}, "确认：数据保存");
    row("led on", {"led", "on"}, {frame("ffaa01000c05010000")}, "LED点亮");
    row("led off", {"led", "off"}, {frame("ffaa01000c05000000")}, "LED熄灭");
    row("oc1 on", {"oc1", "on"}, {frame("ffaa01000c05020000")}, "OC1_ON");
    row("oc1 off", {"oc1", "off"}, {frame("ffaa01000c05030000")}, "OC1_OFF");
    row("inputs", {"inputs"}, {frame("ffaa01000c05090000"), frame("ffaa01000c05080000")},
        "IN1 无效，IN2 无效；IN3 无效，IN4 无效");
    row("arrived", {"arrived"}, {frame("ffaa01030200000000")}, "读是否运行到位");
    row("address 9", {"--id", "9", "--motor", "2", "stop"}, {frame("ffaa09040600000000")},
        "设备 9，电机2");
}

void TestCtl::commands() {
    QFETCH(QStringList, arguments);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QString, says);
    const bool nine = arguments.first() == QLatin1String("--id");
    BoardProcess board(nine ? QStringList{"--id", "9"} : QStringList{});
    QVERIFY(!board.device().isEmpty());
    const CtlRun run = ctl(on(board, arguments));
    QVERIFY2(run.status == 0, qPrintable(described(run)));
    QVERIFY2(run.out.contains(says), qPrintable(described(run)));
    QVERIFY2(run.err.isEmpty(), qPrintable(described(run)));
    QTRY_COMPARE_WITH_TIMEOUT(board.frames(), frames, kPatience);
}

// A command line or value that cannot be read is status 2 and puts nothing on the line: the
// first frame the board takes is the one of the good command run after it.
void TestCtl::badCommandLinesSendNothing_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");
    const auto row = [](const char* name, QStringList arguments, const char* says) {
        QTest::newRow(name) << arguments << QString::fromUtf8(says);
    };
    row("letters for a number", {"set", "speed=abc"}, "运行速度：请输入 0 到 32767 之间的数");
    row("number and letters", {"set", "microsteps=12abc"}, "microsteps=12abc");
    row("speed too high", {"set", "speed=32768"}, "speed=32768");
    row("fractional speed", {"set", "speed=200.5"}, "speed=200.5");
    row("angle past 2.55", {"set", "angle=2.56"}, "步进角");
    row("angle between hundredths", {"set", "angle=1.805"}, "angle=1.805");
    row("distance too far", {"set", "distance=16777216"}, "distance");
    row("unknown key", {"set", "sped=300"}, "sped=300");
    row("mode key in set", {"set", "run_mode=1"}, "run_mode=1");
    row("direction word", {"set", "direction=up"}, "正向、反向、forward 或 reverse");
    row("distance a hundredth short", {"set", "distance=16777214.99"},
        "distance=16777214.99 无效：不是整数");
    row("speed a tiny fraction", {"set", "speed=0.0000000001"},
        "speed=0.0000000001 无效：不是整数");
    row("speed below the doubles", {"set", "speed=1e-400"}, "speed=1e-400 无效：不是整数");
    row("angle between hundredths", {"set", "angle=1.234"}, "不是 0.01 的整数倍");
    row("speed out of range", {"set", "speed=-1"}, "speed=-1 无效：超出范围");
    row("good then bad", {"set", "speed=300", "accel=-1"}, "accel=-1");
    row("key twice", {"set", "speed=1", "speed=2"}, "speed");
    row("homing 256", {"homing", "256"}, "homing 256 无效：超出范围（回零设定：请输入 0 到 255");
    row("homing between units", {"homing", "1.5"}, "homing 1.5 无效：不是整数");
    row("led maybe", {"led", "maybe"}, "on 或 off");
    row("set-id missing", {"set-id"}, "set-id");
    row("id 256", {"--id", "256", "run"}, "--id 256");
    row("id on the set-ID marker", {"--id", "189", "run"}, "设定ID");
    row("new ID on the read-ID marker", {"set-id", "190"}, "读取ID");
    // Digits typed with a Chinese input method, with a hint to type them half-width.
    row("full-width speed", {"set", "speed=１６００"},
        "speed=１６００ 无效：用的是全角字符，请用半角数字");
    row("full stop after a value", {"homing", "1。"},
        "homing 1。 无效：用的是全角字符，请用半角数字");
    row("full-width timeout", {"--timeout", "１００", "params"},
        "--timeout １００ 无效：用的是全角字符，请用半角数字");
    row("full-width port number", {"--port", "１", "run"},
        "--port １ 无效：用的是全角字符，请用半角数字");
    row("motor 3", {"--motor", "3", "params"}, "--motor 3");
    row("timeout 0", {"--timeout", "0", "params"}, "--timeout 0");
    row("port number 0", {"--port", "0", "run"},
        "--port 0 无效：串口号：请输入 1 到 32767 之间的数");
    row("port number 32768", {"--port", "32768", "run"}, "--port 32768");
    row("scan without ids", {"scan"}, "--ids");
    row("scan backwards", {"scan", "--ids", "9-1"}, "9-1");
    row("save without apply", {"--save", "params"}, "apply");
    row("check without apply", {"--check", "save"}, "--check");
    row("no-verify without set", {"--no-verify", "save"}, "--no-verify 只用于 set");
    row("unknown option", {"--colour", "params"}, "未知的选项：--colour");
    row("option without its value", {"params", "--timeout"}, "选项 --timeout 缺少值");
    row("unknown command", {"jump"}, "jump");
    row("no command", {}, "命令");
    row("extra argument", {"run", "fast"}, "run");
}

void TestCtl::badCommandLinesSendNothing() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    const CtlRun run = ctl(on(board, arguments));
    QCOMPARE(run.status, 2);
    QVERIFY2(run.out.isEmpty(), qPrintable(described(run)));
    QVERIFY2(run.err.contains(says), qPrintable(described(run)));
    QCOMPARE(ctl(on(board, {"save"})).status, 0);
    QTRY_COMPARE_WITH_TIMEOUT(board.frames(), QList<QByteArray>{kSave}, kPatience);
}

// Commands whose answer the protocol defines wait for it in vain: status 3; the others are
// done once their frame is out.
void TestCtl::silentBoard() {
    BoardProcess board({"--silent"});
    QVERIFY(!board.device().isEmpty());
    // Each says how long it waited: the readout 100 ms more than the others.
    for (const auto& [command, waited] : {std::pair("params", "200"), std::pair("save", "100"),
                                          std::pair("id", "100"), std::pair("inputs", "100")}) {
        const CtlRun run = ctl(on(board, {"--timeout", "100", QString::fromLatin1(command)}));
        QVERIFY2(run.status == 3, qPrintable(described(run)));
        QVERIFY2(run.err.contains(QStringLiteral("无应答：%1 毫秒内").arg(waited)),
                 qPrintable(described(run)));
    }
    QCOMPARE(ctl(on(board, {"run"})).status, 0);
    const CtlRun json = ctl(on(board, {"--json", "--timeout", "100", "save"}));
    QCOMPARE(json.status, 3);
    const QJsonObject result = jsonLines(json.out).value(0);
    QCOMPARE(result.value("ok").toBool(true), false);
    QCOMPARE(result.value("status").toInt(), 3);
    QVERIFY(result.value("error").toString().contains(QStringLiteral("数据保存")));
}

// A port that cannot be opened, or that goes away while an answer is awaited, is status 4.
void TestCtl::portsThatFail() {
    const CtlRun missing = ctl({"--port", "/dev/kerv-no-such-device", "params"});
    QCOMPARE(missing.status, 4);
    QVERIFY2(missing.err.contains(QStringLiteral("找不到该设备")), qPrintable(described(missing)));
    // The highest port number is a port like any other (a device that is not there).
    QCOMPARE(ctl({"--port", "32767", "run"}).status, 4);

    auto board = std::make_unique<BoardProcess>(QStringList{"--delay", "5000"});
    QVERIFY(!board->device().isEmpty());
    QProcess process;
    process.start(QStringLiteral(KERV_CTL_PATH),
                  {"--port", board->device(), "--timeout", "20000", "params"});
    QVERIFY(process.waitForStarted(kPatience));
    QTRY_COMPARE_WITH_TIMEOUT(board->frames().size(), 1, kPatience);
    board->kill();
    QVERIFY(process.waitForFinished(kPatience));
    QCOMPARE(process.exitCode(), 4);
    QVERIFY(QString::fromUtf8(process.readAllStandardError()).contains(QStringLiteral("断开")));
}

// A set read from one board, written to another and read back; saved only when asked; a board
// that acknowledges a value without keeping it fails the check and is not saved.
void TestCtl::applyCopiesAndVerifies() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    BoardProcess source({"--id", "3"});
    QVERIFY(!source.device().isEmpty());
    QCOMPARE(
        ctl(on(source, {"--id", "3", "set", "speed=1234", "accel=56", "distance=70000"})).status,
        0);
    QCOMPARE(
        ctl(on(source, {"--id", "3", "--motor", "2", "set", "microsteps=32", "angle=0.9"})).status,
        0);
    QCOMPARE(ctl(on(source, {"--id", "3", "--motor", "2", "stop-mode", "2"})).status, 0);
    const CtlRun read = ctl(on(source, {"--id", "3", "--json", "params"}));
    QCOMPARE(read.status, 0);
    const QJsonObject set = jsonLines(read.out).value(0);
    QCOMPARE(set.value("port").toString(), source.device());
    QCOMPARE(set.value("id").toInt(), 3);
    QCOMPARE(set.value("ok").toBool(), true);
    QVERIFY(set.value("error").isNull());
    const QJsonObject motor1 = set.value("motors").toObject().value("1").toObject();
    QCOMPARE(motor1.value("speed").toInt(), 1234);
    QCOMPARE(motor1.value("direction").toString(), QStringLiteral("forward"));
    QCOMPARE(set.value("motors").toObject().value("2").toObject().value("angle").toDouble(), 0.9);
    const QString file = dir.filePath(QStringLiteral("set.json"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(read.out.toUtf8());
    out.close();

    BoardProcess target;
    QVERIFY(!target.device().isEmpty());
    const CtlRun applied = ctl(on(target, {"apply", file}));
    QVERIFY2(applied.status == 0, qPrintable(described(applied)));
    // Eight frames a motor and the read-back, no save.
    QTRY_COMPARE_WITH_TIMEOUT(target.frames().size(), 17, kPatience);
    QVERIFY(!target.frames().contains(kSave));
    // The ID stays 1 without --with-id.
    const CtlRun copy = ctl(on(target, {"--json", "params"}));
    QCOMPARE(jsonLines(copy.out).value(0).value("motors"), set.value("motors"));
    QCOMPARE(jsonLines(copy.out).value(0).value("id").toInt(), 1);

    const CtlRun withId = ctl(on(target, {"apply", file, "--with-id", "--save"}));
    QVERIFY2(withId.status == 0, qPrintable(described(withId)));
    QVERIFY(withId.out.contains(QStringLiteral("已在板子上保存")));
    QTRY_COMPARE_WITH_TIMEOUT(target.frames().size(), 18 + 17 + 3, kPatience);
    QCOMPARE(target.frames().mid(18 + 17 - 1),
             (QList<QByteArray>{frame("ffaabd030000000000"), frame("ffaa03030f00000000"),
                                frame("ffaa03030e00000000"), frame("ffaa03040e00000000")}));

    BoardProcess faulty({"--ignore", "speed"});
    QVERIFY(!faulty.device().isEmpty());
    const CtlRun failed = ctl(on(faulty, {"apply", file, "--save"}));
    QVERIFY2(failed.status == 1, qPrintable(described(failed)));
    QVERIFY2(failed.err.contains(QStringLiteral("电机1的运行速度 为 200，应为 1234")),
             qPrintable(described(failed)));
    QTRY_COMPARE_WITH_TIMEOUT(faulty.frames().size(), 17, kPatience);
    QVERIFY(!faulty.frames().contains(kSave));
    // One motor of the set: only its frames go out, and only it is compared.
    const CtlRun motor2 = ctl(on(faulty, {"apply", file, "--motor", "2"}));
    QVERIFY2(motor2.status == 0, qPrintable(described(motor2)));
}

// A set that is not one, refused by name before anything is sent.
void TestCtl::applyRefusesBadSets_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("says");
    const QByteArray motor =
        R"({"microsteps":8,"angle":1.8,"distance":1600,"direction":"forward","start":50,)"
        R"("accel":20,"speed":200,"run_mode":0,"stop_mode":1,"homing":0,"mode5":0})";
    const auto set = [&](const QByteArray& one, const QByteArray& two) {
        return R"({"port":"x","ok":true,"status":0,"error":null,"id":4,"motors":{"1":)" + one +
               R"(,"2":)" + two + "}}";
    };
    const auto motor1 = [&](const char* from, const char* to) {
        return set(QByteArray(motor).replace(from, to), motor);
    };
    const auto row = [](const char* name, const QByteArray& json, const char* says,
                        QStringList options = {}) {
        QTest::newRow(name) << json << options << QString::fromUtf8(says);
    };
    row("unknown key", motor1("\"speed\"", "\"sped\""), "motors.1.sped");
    row("unknown top key", QByteArray(R"({"colour":1,"motors":{}})"), "colour");
    row("missing key", set(motor, QByteArray(motor).replace("\"homing\":0,", "")),
        "motors.2.homing");
    row("out of range", motor1("\"speed\":200", "\"speed\":40000"),
        "motors.1.speed 的值 40000 无效：超出范围（运行速度：请输入 0 到 32767 之间的数）");
    row("text for a number", motor1("\"speed\":200", "\"speed\":\"300\""),
        "motors.1.speed 的值 \"300\" 是字符串，应为数字");
    row("true for a number", motor1("\"start\":50", "\"start\":true"),
        "motors.1.start 的值应为数字");
    row("angle between hundredths", motor1("\"angle\":1.8", "\"angle\":1.234"),
        "motors.1.angle 的值 1.234 无效：不是 0.01 的整数倍");
    row("distance a hundredth short", motor1("\"distance\":1600", "\"distance\":16777214.99"),
        "motors.1.distance 的值 16777214.99 无效：不是整数");
    row("speed a tiny fraction", motor1("\"speed\":200", "\"speed\":0.0000000001"), "不是整数");
    // Below the doubles, as Qt's JSON parser reads it (set takes it as a number, and refuses it
    // as no whole one).
    row("speed below the doubles", motor1("\"speed\":200", "\"speed\":1e-400"), "无效的数字");
    row("id between units", set(motor, motor).replace("\"id\":4", "\"id\":4.5"),
        "id 的值 4.5 无效：不是整数");
    row("bad direction", set(motor, QByteArray(motor).replace("forward", "up")),
        "motors.2.direction");
    // The value QJsonDocument would keep is good: the first one is never seen but by a scan of
    // the text itself.
    row("key twice", motor1("\"speed\":200", "\"speed\":99999,\"speed\":200"),
        "参数集中的键 motors.1.speed 出现了两次");
    row("key twice, once escaped", motor1("\"speed\":200", "\"speed\":99999,\"\\u0073peed\":200"),
        "motors.1.speed 出现了两次");
    row("motor twice",
        QByteArray(R"({"motors":{"1":)" + motor + R"(,"2":)" + motor + R"(,"1":)" + motor + "}}"),
        "motors.1 出现了两次");
    row("top key twice", QByteArray(R"({"id":4,"motors":{},"id":5})"), "键 id 出现了两次");
    row("duplicate inside an ignored key",
        motor1("\"speed\":200", "\"speed\":200")
            .replace("\"error\":null", R"("error":{"a":1,"a":2})"),
        "error.a 出现了两次");
    row("one motor missing", QByteArray(R"({"motors":{"1":)" + motor + "}}"), "motors.2");
    row("with-id without id", QByteArray(R"({"motors":{"1":)" + motor + "}}"), "id",
        {"--motor", "1", "--with-id"});
    row("not JSON", QByteArray("microsteps=8"), "参数集不是有效的 JSON：第 1 行第 1 列：无效的值");
    row("fault on the second line", set(motor, motor) + "\n{\"motors\": }\n",
        "第 2 行第 12 列：缺少值");
    row("cut short", set(motor, motor).chopped(2), "对象没有结束");
    row("empty", QByteArray("\n"), "参数集是空的");
    // Several sets, as params --json writes them for several ports: each port takes its own.
    row("no set for the port", set(motor, motor) + "\n" + set(motor, motor),
        "有 2 个参数集，但没有串口");
    row("the port's set is a failure",
        QByteArray(R"({"port":"x","ok":false,"status":4,"error":"找不到该设备"})"),
        "这是一次失败的读取，没有参数（找不到该设备）");
}

void TestCtl::applyRefusesBadSets() {
    QFETCH(QByteArray, json);
    QFETCH(QStringList, options);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("set.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(json);
    file.close();
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    const CtlRun run = ctl(on(board, QStringList{"apply", file.fileName()} + options));
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(says), qPrintable(described(run)));
    QCOMPARE(ctl(on(board, {"save"})).status, 0);
    QTRY_COMPARE_WITH_TIMEOUT(board.frames(), QList<QByteArray>{kSave}, kPatience);
}

// --check lists the frames apply would send, and sends none: no port is opened, not even one
// that does not exist; the frames listed are those a real apply then sends.
void TestCtl::applyCheckSendsNothing() {
    QTemporaryDir dir;
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    QVERIFY(ctl(on(board, {"set", "speed=300", "direction=正向"})).status == 0);
    const CtlRun read = ctl(on(board, {"--json", "params"}));
    const QString file = written(dir, QStringLiteral("set.json"), read.out.toUtf8());
    QVERIFY(!file.isEmpty());
    // The set's four frames and the readout.
    QTRY_COMPARE_WITH_TIMEOUT(board.frames().size(), 5, kPatience);
    const QList<QByteArray> before = board.frames();

    const CtlRun check = ctl(
        {"--port", "/dev/kerv-no-such-device", "apply", file, "--check", "--with-id", "--save"});
    QVERIFY2(check.status == 0, qPrintable(described(check)));
    QVERIFY2(check.out.contains(QStringLiteral("只检查")), qPrintable(described(check)));
    QProcess piped;
    piped.start(QStringLiteral(KERV_CTL_PATH),
                on(board, {"--json", "--motor", "2", "apply", "-", "--check"}));
    QVERIFY(piped.waitForStarted(kPatience));
    piped.write(read.out.toUtf8());
    piped.closeWriteChannel();
    QVERIFY(piped.waitForFinished(kPatience));
    QCOMPARE(piped.exitCode(), 0);
    QList<QByteArray> listed;
    for (const QJsonValue& each : jsonLines(QString::fromUtf8(piped.readAllStandardOutput()))
                                      .value(0)
                                      .value("frames")
                                      .toArray()) {
        listed << QByteArray::fromHex(each.toObject().value("hex").toString().toLatin1());
    }
    // Motor 2's eight frames and the read-back.
    QCOMPARE(listed.size(), 9);
    QCOMPARE(board.frames(), before);

    QVERIFY(ctl(on(board, {"--motor", "2", "apply", file})).status == 0);
    QTRY_COMPARE_WITH_TIMEOUT(board.frames().mid(before.size()), listed, kPatience);
    // The human text lists the same frames with --with-id and --save: the set-ID frame before
    // the read-back, a save for each motor after it.
    QCOMPARE(check.out.count(u'\n'), 1 + 16 + 1 + 1 + 2);
    QVERIFY2(check.out.contains(QStringLiteral("FF AA BD 01 00 00 00 00 00 67\t设定ID")),
             qPrintable(check.out));
}

// params --json of several ports, applied back as it is: each port takes the set read from it.
void TestCtl::applyPerPort() {
    QTemporaryDir dir;
    BoardProcess first;
    BoardProcess second;
    QVERIFY(!first.device().isEmpty() && !second.device().isEmpty());
    QVERIFY(ctl(on(first, {"set", "speed=111"})).status == 0);
    QVERIFY(ctl(on(second, {"set", "speed=222", "direction=reverse"})).status == 0);
    const QStringList both{"--port", first.device(), "--port", second.device()};
    const CtlRun read = ctl(both + QStringList{"--json", "params"});
    QCOMPARE(read.status, 0);
    const QString file = written(dir, QStringLiteral("sets.json"), read.out.toUtf8());

    QVERIFY(ctl(on(first, {"set", "speed=1"})).status == 0);
    QVERIFY(ctl(on(second, {"set", "speed=2", "direction=forward"})).status == 0);
    // The ports in the other order: the sets are taken by port, not by line.
    const CtlRun applied =
        ctl(QStringList{"--port", second.device(), "--port", first.device(), "apply", file});
    QVERIFY2(applied.status == 0, qPrintable(described(applied)));
    const CtlRun again = ctl(both + QStringList{"--json", "params"});
    QCOMPARE(jsonLines(again.out), jsonLines(read.out));

    // A port the file holds no set for is refused before anything is sent.
    BoardProcess third;
    QVERIFY(!third.device().isEmpty());
    const CtlRun missing = ctl(on(third, {"apply", file}));
    QCOMPARE(missing.status, 2);
    QVERIFY2(missing.err.contains(QStringLiteral("没有串口 %1 的").arg(third.device())),
             qPrintable(described(missing)));
    QCOMPARE(third.frames(), QList<QByteArray>{});
}

// An apply interrupted while the board holds back an acknowledgement says which frames went
// out and which did not.
void TestCtl::applyInterrupted() {
    QTemporaryDir dir;
    BoardProcess source;
    QVERIFY(!source.device().isEmpty());
    const QString file = written(dir, QStringLiteral("set.json"),
                                 ctl(on(source, {"--json", "params"})).out.toUtf8());
    BoardProcess board({"--delay", "60000"});
    QVERIFY(!board.device().isEmpty());
    QProcess process;
    process.start(QStringLiteral(KERV_CTL_PATH),
                  on(board, {"--timeout", "600000", "apply", file, "--save"}));
    QVERIFY(process.waitForStarted(kPatience));
    // The fourth frame, the run distance, waits for its acknowledgement.
    QTRY_COMPARE_WITH_TIMEOUT(board.frames().size(), 4, kPatience);
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(kPatience));
    QCOMPARE(process.exitCode(), 130);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("已发送 4 帧（步进角和细分数设定")), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("运行距离 1600 脉冲），最后一帧的应答还没有收到")),
             qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("未发送 15 帧（运行模式设定")), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("数据保存：设备 1，电机2）")), qPrintable(err));
}

// set reads back what it set: a board that acknowledges a value without keeping it is
// status 1, unless --no-verify.
void TestCtl::setVerifies() {
    BoardProcess board({"--ignore", "speed"});
    QVERIFY(!board.device().isEmpty());
    const CtlRun run = ctl(on(board, {"set", "speed=300", "accel=30"}));
    QVERIFY2(run.status == 1, qPrintable(described(run)));
    QVERIFY2(run.err.contains(
                 QStringLiteral("读回的参数与设定的不同：电机1的运行速度 为 200，应为 300")),
             qPrintable(described(run)));
    QVERIFY2(!run.err.contains(QStringLiteral("加减频率")), qPrintable(described(run)));
    QTRY_COMPARE_WITH_TIMEOUT(
        board.frames(), (QList<QByteArray>{frame("ffaa0103051e002c01"), kReadData}), kPatience);
    const CtlRun unchecked = ctl(on(board, {"set", "speed=300", "accel=30", "--no-verify"}));
    QVERIFY2(unchecked.status == 0, qPrintable(described(unchecked)));
    QTRY_COMPARE_WITH_TIMEOUT(board.frames().size(), 3, kPatience);
    QCOMPARE(ctl(on(board, {"set", "accel=40"})).status, 0);
}

// With --json every failure is one JSON object on standard output, those of the command line
// and of the trace file included.
void TestCtl::jsonForEveryFailure() {
    QTemporaryDir dir;
    const QString set = written(dir, QStringLiteral("set.json"), R"({"motors":{"1":{},"1":{}}})");
    const struct {
        QStringList arguments;
        int status;
        const char* error;
    } cases[] = {
        {{"--json", "jump"}, 2, "未知的命令：jump"},
        {{"--colour", "--json", "params"}, 2, "未知的选项：--colour"},
        {{"--json", "set", "speed=1.5"}, 2, "不是整数"},
        {{"--json", "apply", set}, 2, "motors.1 出现了两次"},
        {{"--json", "--trace", dir.filePath(QStringLiteral("no/such/dir")), "save"}, 2, "记录文件"},
        {{"--json", "--port", "/dev/kerv-no-such-device", "save"}, 4, "找不到该设备"},
    };
    for (const auto& each : cases) {
        const CtlRun run = ctl(each.arguments);
        QCOMPARE(run.status, each.status);
        const QList<QJsonObject> objects = jsonLines(run.out);
        QVERIFY2(objects.size() == 1, qPrintable(described(run)));
        QCOMPARE(objects[0].value("ok"), QJsonValue(false));
        QCOMPARE(objects[0].value("status").toInt(), each.status);
        QVERIFY2(objects[0].value("error").toString().contains(QString::fromUtf8(each.error)),
                 qPrintable(described(run)));
    }
    // What follows "--" is no option.
    QVERIFY(jsonLines(ctl({"jump", "--", "--json"}).out).isEmpty());
}

// Sixteen boards at once, one result each in the order of the ports; one port that fails
// gives its own result and the highest status.
void TestCtl::manyPortsAtOnce() {
    std::vector<std::unique_ptr<BoardProcess>> boards;
    QStringList arguments{"--json"};
    for (int i = 0; i < 16; ++i) {
        boards.push_back(std::make_unique<BoardProcess>(QStringList{"--baud", "9600"}));
        QVERIFY(!boards.back()->device().isEmpty());
        arguments << "--port" << boards.back()->device();
    }
    const CtlRun run = ctl(arguments + QStringList{"params"});
    QVERIFY2(run.status == 0, qPrintable(described(run)));
    const QList<QJsonObject> results = jsonLines(run.out);
    QCOMPARE(results.size(), 16);
    for (int i = 0; i < 16; ++i) {
        QCOMPARE(results[i].value("port").toString(), boards[size_t(i)]->device());
        QCOMPARE(results[i].value("ok").toBool(), true);
        QCOMPARE(results[i].value("motors").toObject().size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(boards[size_t(i)]->frames(), QList<QByteArray>{kReadData},
                                  kPatience);
    }

    const CtlRun mixed = ctl(arguments + QStringList{"--port", "/dev/kerv-no-such-device", "save"});
    QCOMPARE(mixed.status, 4);
    const QList<QJsonObject> saved = jsonLines(mixed.out);
    QCOMPARE(saved.size(), 17);
    QCOMPARE(saved.last().value("ok").toBool(true), false);
    QCOMPARE(saved.first().value("ok").toBool(), true);
}

// Three boards on one line: scan finds each address, and the ID frames, which all of them
// answer at once, are reported as such.
void TestCtl::sharedLine() {
    BoardProcess bus({"--ids", "1,5,9", "--baud", "9600"});
    QVERIFY(!bus.device().isEmpty());
    const CtlRun scan = ctl(on(bus, {"--json", "--timeout", "60", "scan", "--ids", "1-12"}));
    QVERIFY2(scan.status == 0, qPrintable(described(scan)));
    QCOMPARE(jsonLines(scan.out).value(0).value("ids").toArray(), (QJsonArray{1, 5, 9}));
    // Its JSON keys are the result's and the scan's: no single device address.
    QStringList keys = jsonLines(scan.out).value(0).keys();
    keys.sort();
    QCOMPARE(keys,
             (QStringList{"error", "garbled", "ids", "late", "ok", "port", "skipped", "status"}));
    // Its progress and notices go to standard error, its result alone to standard output.
    const CtlRun found = ctl(on(bus, {"--timeout", "60", "scan", "--ids", "4-5"}));
    QCOMPARE(found.status, 0);
    QCOMPARE(found.out, QStringLiteral("有应答的设备ID：5\n"));
    QVERIFY2(found.err.contains(QStringLiteral("探测设备ID 4 到 5")), qPrintable(described(found)));
    QVERIFY2(found.err.contains(QStringLiteral("设备ID 5 有应答")), qPrintable(described(found)));
    const CtlRun human = ctl(on(bus, {"--timeout", "60", "scan", "--ids", "2-4"}));
    QCOMPARE(human.status, 3);
    // The device-ID markers are no address: probing them would set every board's ID.
    const CtlRun markers = ctl(on(bus, {"--json", "--timeout", "60", "scan", "--ids", "188-191"}));
    QCOMPARE(markers.status, 3);
    QCOMPARE(jsonLines(markers.out).value(0).value("skipped").toArray(), (QJsonArray{189, 190}));
    QCOMPARE(
        jsonLines(ctl(on(bus, {"--json", "--id", "5", "params"})).out).value(0).value("id").toInt(),
        5);

    for (const QStringList& command : {QStringList{"id"}, QStringList{"set-id", "7"}}) {
        const CtlRun run = ctl(on(bus, QStringList{"--timeout", "200"} + command));
        QVERIFY2(run.status == 1, qPrintable(described(run)));
        QVERIFY2(run.err.contains(QStringLiteral("不止一块板子")), qPrintable(described(run)));
    }
    const CtlRun five = ctl(on(bus, {"--id", "7", "--json", "params"}));
    QCOMPARE(jsonLines(five.out).value(0).value("id").toInt(), 7);
}

// watch prints what crosses the line, frames of another master included, until Ctrl+C, and
// --trace records every frame and answer of a command.
void TestCtl::watchAndTrace() {
    PtyPair line;
    QVERIFY(line.ok());
    QProcess watch;
    watch.start(QStringLiteral(KERV_CTL_PATH), {"--port", line.slavePath(), "watch"});
    QVERIFY(watch.waitForStarted(kPatience));
    const QByteArray traffic =
        kSave + QByteArray::fromHex("ffef01030e0000") + QByteArray::fromHex("1234");
    QString seen;
    QTRY_VERIFY_WITH_TIMEOUT(
        (line.write(traffic), seen += QString::fromUtf8(watch.readAllStandardOutput()),
         seen.contains(QStringLiteral("确认：数据保存"))),
        kPatience);
    QVERIFY2(seen.contains(
                 QStringLiteral("\t接收\tFF AA 01 03 0E 00 00 00 00 BB\t数据保存：设备 1，电机1")),
             qPrintable(seen));
    ::kill(pid_t(watch.processId()), SIGINT);
    QVERIFY(watch.waitForFinished(kPatience));
    QCOMPARE(watch.exitCode(), 0);
    seen += QString::fromUtf8(watch.readAllStandardOutput());
    QVERIFY2(seen.contains(QStringLiteral("\t接收\t12 34\t")), qPrintable(seen));

    QTemporaryDir dir;
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    const QString path = dir.filePath(QStringLiteral("trace.tsv"));
    QCOMPARE(ctl(on(board, {"--trace", path, "save"})).status, 0);
    QFile trace(path);
    QVERIFY(trace.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(trace.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // The console's record format, with the port after the time.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("时间（%1）\t串口\t方向\t字节（十六进制）\t含义")
                           .arg(QDate::currentDate().toString(Qt::ISODate)));
    const QStringList sent = lines[1].split(u'\t');
    QCOMPARE(sent.mid(1),
             (QStringList{board.device(), QStringLiteral("发送"), "FF AA 01 03 0E 00 00 00 00 BB",
                          QStringLiteral("数据保存：设备 1，电机1")}));
    const QStringList answer = lines[2].split(u'\t');
    QCOMPARE(answer.mid(1),
             (QStringList{board.device(), QStringLiteral("接收"), "FF EF 01 03 0E 00 00",
                          QStringLiteral("确认：数据保存")}));
    const QTime sentAt = QTime::fromString(sent[0], u"HH:mm:ss.zzz");
    QVERIFY2(sentAt.isValid(), qPrintable(sent[0]));
    QVERIFY(QTime::fromString(answer[0], u"HH:mm:ss.zzz") >= sentAt);
}

// --trace onto a disk that is full but for the header's room: the failed write is said on
// standard error, the command runs to its end, and the exit status says the run was not
// whole (4, as for a port lost while it ran).
void TestCtl::traceOnAFullDisk() {
    SmallDisk disk;
    if (!disk.ok()) {
        QSKIP(qPrintable(disk.why()));
    }
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    const QString path = disk.filePath(QStringLiteral("trace.tsv"));
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    const QByteArray before(::sysconf(_SC_PAGESIZE) - 100, 'x');
    QCOMPARE(earlier.write(before + '\n'), before.size() + 1);
    earlier.close();
    QVERIFY(disk.fill());

    const CtlRun run = ctl(on(board, {"--trace", path, "params"}));
    QCOMPARE(run.status, 4);
    QVERIFY2(run.err.contains(
                 QStringLiteral("kerv-ctl：记录文件 %1 写入失败：磁盘已满（系统信息：").arg(path)),
             qPrintable(described(run)));
    QCOMPARE(run.err.count(QStringLiteral("写入失败")), 1);
    QVERIFY2(run.out.contains(QStringLiteral("电机2")), qPrintable(described(run)));
    QTRY_COMPARE_WITH_TIMEOUT(board.frames(), QList<QByteArray>{kReadData}, kPatience);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray kept = file.readAll();
    QVERIFY(kept.startsWith(before + '\n'));
    QCOMPARE(QString::fromUtf8(kept.mid(before.size() + 1)),
             QStringLiteral("时间（%1）\t串口\t方向\t字节（十六进制）\t含义\n")
                 .arg(QDate::currentDate().toString(Qt::ISODate)));

    // With --json, the failure is one more JSON object on standard output.
    file.close();
    QVERIFY(file.resize(before.size() + 1));
    const CtlRun json = ctl(on(board, {"--json", "--trace", path, "params"}));
    QCOMPARE(json.status, 4);
    const QList<QJsonObject> objects = jsonLines(json.out);
    QCOMPARE(objects.size(), 2);
    QCOMPARE(objects[0].value(QStringLiteral("status")).toInt(), 0);
    QCOMPARE(objects[1].value(QStringLiteral("status")).toInt(), 4);
    QVERIFY2(
        objects[1].value(QStringLiteral("error")).toString().contains(QStringLiteral("磁盘已满")),
        qPrintable(described(json)));

    // With room, the same run is whole.
    disk.empty();
    QCOMPARE(ctl(on(board, {"--trace", path, "params"})).status, 0);
}

// A trace that the disk has no room for at its start (its column line cut short) leaves the
// file as it was: the run is refused before anything is sent, and the trace stays readable, so
// the runs after it still decode and replay.
void TestCtl::traceRefusedAtItsStart() {
    SmallDisk disk;
    if (!disk.ok()) {
        QSKIP(qPrintable(disk.why()));
    }
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    const QString path = disk.filePath(QStringLiteral("trace.tsv"));
    QByteArray before = QStringLiteral(
                            "时间（2026-03-04）\t串口\t方向\t字节（十六进制）\t含义\n"
                            "10:00:00.000\t1\t—\t\t")
                            .toUtf8();
    // Twenty bytes of the page left: a part of the next column line fits, the rest does not.
    before += QByteArray(::sysconf(_SC_PAGESIZE) - 21 - before.size(), 'x') + '\n';
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    QCOMPARE(earlier.write(before), before.size());
    earlier.close();
    QVERIFY(disk.fill());

    const CtlRun refused = ctl(on(board, {"--trace", path, "params"}));
    QCOMPARE(refused.status, 2);
    QVERIFY2(refused.err.contains(QStringLiteral("磁盘已满")), qPrintable(described(refused)));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    file.close();

    disk.empty();
    QCOMPARE(ctl(on(board, {"--trace", path, "params"})).status, 0);
    const CtlRun decoded = ctl({"decode", path});
    QVERIFY2(decoded.status == 0, qPrintable(described(decoded)));
    QVERIFY2(decoded.out.contains(QStringLiteral("数据读取：设备 1，电机1")),
             qPrintable(described(decoded)));
}

void TestCtl::filesItCannotOpen_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    const QString missing = QStringLiteral("/nonexistent-kerv-folder/x");
    QTest::newRow("trace in a missing folder")
        << QStringList{"--trace", missing, "save"}
        << QStringLiteral("无法写入记录文件 %1：文件或文件夹不存在（系统信息：").arg(missing);
    QTest::newRow("trace onto a folder")
        << QStringList{"--trace", "/tmp", "save"}
        << QStringLiteral("无法写入记录文件 /tmp：这是一个文件夹，不是文件（系统信息：");
    QTest::newRow("parameter file missing")
        << QStringList{"apply", missing}
        << QStringLiteral("无法读取参数集 %1：文件或文件夹不存在（系统信息：").arg(missing);
    QTest::newRow("parameter file a folder")
        << QStringList{"apply", "/tmp"}
        << QStringLiteral("无法读取参数集 /tmp：这是一个文件夹，不是文件（系统信息：");
}

// A file kerv-ctl cannot open is named with the system's cause in Chinese; nothing is sent.
void TestCtl::filesItCannotOpen() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    const CtlRun run = ctl(on(board, arguments));
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(said), qPrintable(described(run)));
}

// A FIFO that no program reads is refused before anything is sent, where an open would wait
// for a reader without a word; standard error takes a trace as it did.
void TestCtl::traceIntoAPipe() {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("trace.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    CtlRun run = ctl(on(board, {"--trace", fifo, "save"}));
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(QStringLiteral("这是一个管道（FIFO），但没有程序在读它")),
             qPrintable(described(run)));

    run = ctl(on(board, {"--trace", "/dev/stderr", "save"}));
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.contains(QStringLiteral("\t发送\tFF AA 01 03 0E 00 00 00 00 BB\t")),
             qPrintable(described(run)));
}

// A port that cannot be opened is a row of the trace, in the record's words, and the message
// names the port as the row does.
void TestCtl::traceSaysAFailedOpen() {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("no-such-tty"));
    const QString path = dir.filePath(QStringLiteral("trace.tsv"));
    const CtlRun run = ctl({"--port", missing, "--trace", path, "save"});
    QCOMPARE(run.status, 4);
    QVERIFY2(run.err.contains(QStringLiteral("串口 1 → %1：找不到该设备").arg(missing)),
             qPrintable(described(run)));
    QFile trace(path);
    QVERIFY(trace.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(trace.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[1].contains(
                 QStringLiteral("\t%1\t—\t\t连接失败：串口 1 → %1（找不到该设备）").arg(missing)),
             qPrintable(lines[1]));
}

// A reader of watch's output that goes away (watch | head -n 1) ends watch as its output's
// end: status 0, and the port closed with its lock file gone.
void TestCtl::watchEndsWithItsReader() {
    PtyPair line;
    QVERIFY(line.ok());
    QProcess shell;
    shell.start(QStringLiteral("bash"),
                {"-c", R"("$0" --port "$1" watch | head -n 1; exit "${PIPESTATUS[0]}")",
                 QStringLiteral(KERV_CTL_PATH), line.slavePath()});
    QVERIFY(shell.waitForStarted(kPatience));
    QTRY_VERIFY_WITH_TIMEOUT(!lockFileOf(line.slavePath()).isEmpty(), kPatience);
    QTRY_VERIFY_WITH_TIMEOUT((line.write(kSave), shell.state() == QProcess::NotRunning), kPatience);
    QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
    QCOMPARE(shell.exitCode(), 0);
    QVERIFY(QString::fromUtf8(shell.readAllStandardOutput()).contains(QStringLiteral("数据保存")));
    QCOMPARE(lockFileOf(line.slavePath()), QString());
}

// watch reached through a link, as /dev/serial/by-id/ names an adapter: the line behind it goes
// and a new one comes under the same name; watch says both on stderr and prints what the new
// line carries, until Ctrl+C.
void TestCtl::watchAcrossAnUnplug() {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("usb-adapter-if00"));
    auto first = std::make_unique<PtyPair>();
    QVERIFY(QFile::link(first->slavePath(), link));
    QProcess watch;
    watch.start(QStringLiteral(KERV_CTL_PATH), {"--port", link, "--stats", "watch"});
    QVERIFY(watch.waitForStarted(kPatience));
    QString out;
    QString err;
    const auto read = [&] {
        out += QString::fromUtf8(watch.readAllStandardOutput());
        err += QString::fromUtf8(watch.readAllStandardError());
    };
    QTRY_VERIFY_WITH_TIMEOUT(
        (first->write(kSave), read(), out.contains(QStringLiteral("数据保存"))), kPatience);

    first.reset();
    QVERIFY(QFile::remove(link));
    QTRY_VERIFY_WITH_TIMEOUT((read(), err.contains(QStringLiteral("等待设备重新接入"))), kPatience);
    // One reason, in Chinese, without the system's words beside it.
    QVERIFY2(
        err.contains(QStringLiteral("：连接已断开（设备被拔出或对方已关闭），等待设备重新接入")) &&
            !err.contains(QStringLiteral("系统信息")),
        qPrintable(err));
    QCOMPARE(watch.state(), QProcess::Running);
    PtyPair second;
    QVERIFY(QFile::link(second.slavePath(), link));
    QTRY_VERIFY_WITH_TIMEOUT((read(), err.contains(QStringLiteral("已重新连接"))), kPatience);
    QTRY_VERIFY_WITH_TIMEOUT((second.write(QByteArray::fromHex("ffef01030e0000")), read(),
                              out.contains(QStringLiteral("确认：数据保存"))),
                             kPatience);
    ::kill(pid_t(watch.processId()), SIGINT);
    QVERIFY(watch.waitForFinished(kPatience));
    QCOMPARE(watch.exitCode(), 0);
    read();
    QVERIFY2(err.indexOf(QStringLiteral("连接已断开")) < err.indexOf(QStringLiteral("已重新连接")),
             qPrintable(err));
    // Its statistics count from the first opening, across the reopening: the frames of another
    // master seen before it are bytes that are no answer.
    QVERIFY2(err.contains(QStringLiteral("线路统计：回显 0 帧，不是应答的字节 ")) &&
                 !err.contains(QStringLiteral("不是应答的字节 0 个")),
             qPrintable(err));
}

// kerv-ctl COMMAND --help and kerv-ctl help COMMAND print the command's usage; test's lists
// every kind of step a plan may hold with the keys it takes, as the plan reader takes them: a
// step with a key of none of them is refused with the same list.
void TestCtl::commandHelp() {
    const CtlRun test = ctl({"test", "--help"});
    QCOMPARE(test.status, 0);
    QVERIFY2(test.out.startsWith(QStringLiteral("用法：kerv-ctl [选项] test PLAN")),
             qPrintable(test.out));
    QCOMPARE(ctl({"help", "test"}).out, test.out);
    QVERIFY2(test.out.contains(QStringLiteral("retry_delay")) &&
                 test.out.contains(QStringLiteral("retest_limit")),
             qPrintable(test.out));
    static const QRegularExpression stepRow(QStringLiteral("^  ([a-z0-9-]+) +(\\S+)$"),
                                            QRegularExpression::MultilineOption);
    QStringList kinds;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString plan = dir.filePath(QStringLiteral("plan.toml"));
    for (auto it = stepRow.globalMatch(test.out); it.hasNext();) {
        const QRegularExpressionMatch row = it.next();
        kinds << row.captured(1);
        QFile file(plan);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("[[step]]\nname = \"x\"\ndo = \"%1\"\nnot_a_key = 1\n")
                       .arg(row.captured(1))
                       .toUtf8());
        file.close();
        const CtlRun refused = ctl({"test", plan, "--serial", "SN1"});
        QCOMPARE(refused.status, 2);
        const QString keys =
            row.captured(2) == QStringLiteral("（无）")
                ? QStringLiteral("name、do、retry、retry_delay")
                : QStringLiteral("name、do、%1、retry、retry_delay").arg(row.captured(2));
        QVERIFY2(refused.err.contains(QStringLiteral("（可用：%1）").arg(keys)),
                 qPrintable(row.captured(0) + u'\n' + refused.err));
    }
    for (const char* kind : {"apply", "set", "run", "stop", "forward", "reverse", "led", "oc1",
                             "read", "inputs", "id", "wait", "prompt"}) {
        QVERIFY2(kinds.contains(QLatin1String(kind)), kind);
    }

    const CtlRun watch = ctl({"watch", "--help"});
    QCOMPARE(watch.status, 0);
    QVERIFY2(watch.out.startsWith(QStringLiteral("用法：kerv-ctl [选项] watch\n")),
             qPrintable(watch.out));
    const CtlRun unknown = ctl({"help", "nosuch"});
    QCOMPARE(unknown.status, 2);
    QVERIFY2(unknown.err.contains(QStringLiteral("未知的命令：nosuch")), qPrintable(unknown.err));
}

// ports lists the serial ports the system has, each by the name a --port takes, as lines and as
// JSON, and opens none; it takes no --port.
void TestCtl::portsListsEverySerialPort() {
    QStringList present;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        present << info.systemLocation();
    }
    const CtlRun lines = ctl({"ports"});
    QCOMPARE(lines.status, 0);
    if (present.isEmpty()) {
        QCOMPARE(lines.out, QStringLiteral("本机未发现串口\n"));
    }
    QStringList listed;
    for (const QString& line : lines.out.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(u'/')) {
            listed << line.section(QStringLiteral(" → "), 0, 0);
        }
    }
    QCOMPARE(listed, present);

    const CtlRun json = ctl({"--json", "ports"});
    QCOMPARE(json.status, 0);
    QStringList devices;
    for (const QJsonObject& object : jsonLines(json.out)) {
        devices << object.value(QStringLiteral("device")).toString();
        QVERIFY(object.contains(QStringLiteral("by_id")) && object.contains(QStringLiteral("vid")));
    }
    QCOMPARE(devices, present);
    QCOMPARE(ctl({"--port", "1", "ports"}).status, 2);
}

void TestCtl::echoingAdapter_data() {
    QTest::addColumn<QStringList>("adapter");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("says");
    // An adapter that hands echoes and answers over 120 ms late: the answer to a frame without a
    // defined answer comes while the next frame's echo is awaited.
    for (const auto& [adapter, hold] :
         {std::make_pair("", QStringList()),
          std::make_pair(", 120 ms late", QStringList{"--hold", "120"})}) {
        // 61439 is FF EF 00 in the distance frame's parameters: an answer header inside its echo.
        QTest::addRow("set a distance of FF EF, read back%s", adapter)
            << hold << QStringList{"set", "distance=61439"} << 2 << QStringLiteral("读回核对无误");
        QTest::addRow("params%s", adapter)
            << hold << QStringList{"params"} << 1 << QStringLiteral("设备ID：1");
        QTest::addRow("inputs%s", adapter)
            << hold << QStringList{"inputs"} << 2
            << QStringLiteral("IN1 无效，IN2 无效；IN3 无效，IN4 无效");
        QTest::addRow("set-id%s", adapter)
            << hold << QStringList{"set-id", "1"} << 4 << QStringLiteral("设备ID已设为 1");
        QTest::addRow("scan%s", adapter) << hold << QStringList{"--ids", "1-2", "scan"} << 3
                                         << QStringLiteral("有应答的设备ID：1");
    }
}

// Through an adapter that returns every frame: each command does as on a clean line, its trace
// has the echo of every frame as such, and no byte of it is taken for noise or an answer.
void TestCtl::echoingAdapter() {
    QFETCH(QStringList, adapter);
    QFETCH(QStringList, arguments);
    QFETCH(int, frames);
    QFETCH(QString, says);
    QTemporaryDir dir;
    BoardProcess board(QStringList{"--echo"} + adapter);
    QVERIFY(!board.device().isEmpty());
    const QString path = dir.filePath(QStringLiteral("trace.tsv"));
    const CtlRun run = ctl(on(board, QStringList{"--trace", path} + arguments));
    QVERIFY2(run.status == 0 && run.out.contains(says), qPrintable(described(run)));
    QVERIFY2(!run.err.contains(QStringLiteral("错误")), qPrintable(described(run)));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList trace = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QStringList sent;
    QStringList echoed;
    for (const QString& line : trace.mid(1)) {
        const QStringList fields = line.split(u'\t');
        QCOMPARE(fields.size(), 5);
        if (fields[2] == QStringLiteral("发送")) {
            sent << fields[3];
        } else if (fields[4].startsWith(QStringLiteral("回显："))) {
            echoed << fields[3];
        } else {
            QVERIFY2(!fields[4].contains(QStringLiteral("不是应答")) &&
                         !fields[4].contains(QStringLiteral("不完整")),
                     qPrintable(line));
        }
    }
    QCOMPARE(sent.size(), frames);
    QCOMPARE(echoed, sent);
}

// --stats against a board that answers 150 ms after each frame, through an echoing adapter: the
// counts, the echoes and round trips within a generous band around the delay (the board's timer
// may fire up to 5 % early, a loaded machine schedules both ends late), as words on standard
// error and as the JSON object's stats.
void TestCtl::statsAgainstADelay() {
    BoardProcess board({"--echo", "--delay", "150"});
    QVERIFY(!board.device().isEmpty());
    const CtlRun json = ctl(on(board, {"--json", "--stats", "inputs"}));
    QVERIFY2(json.status == 0, qPrintable(described(json)));
    const QList<QJsonObject> objects = jsonLines(json.out);
    QCOMPARE(objects.size(), 1);
    const QJsonObject stats = objects.first().value(QStringLiteral("stats")).toObject();
    QCOMPARE(stats.value(QStringLiteral("frames_sent")).toInt(), 2);
    QCOMPARE(stats.value(QStringLiteral("answers")).toInt(), 2);
    QCOMPARE(stats.value(QStringLiteral("echoes")).toInt(), 2);
    for (const char* none :
         {"late_answers", "stray_answers", "no_answer", "skipped_bytes", "dropped_bytes"}) {
        QCOMPARE(stats.value(QLatin1String(none)).toInt(-1), 0);
    }
    const QJsonObject roundTrip = stats.value(QStringLiteral("round_trip_ms")).toObject();
    const int median = roundTrip.value(QStringLiteral("median")).toInt(-1);
    const int longest = roundTrip.value(QStringLiteral("max")).toInt(-1);
    QVERIFY2(median >= 140 && median <= 450, qPrintable(described(json)));
    QVERIFY(roundTrip.value(QStringLiteral("p95")).toInt(-1) >= median);
    QVERIFY2(longest >= median && longest <= 600, qPrintable(described(json)));

    const CtlRun words = ctl(on(board, {"--stats", "save"}));
    QVERIFY2(words.status == 0 && words.out.contains(QStringLiteral("确认：数据保存")),
             qPrintable(described(words)));
    QVERIFY2(words.err.contains(QStringLiteral("线路统计：发送 1 帧，应答 1 个")) &&
                 words.err.contains(QStringLiteral("线路统计：回显 1 帧")) &&
                 words.err.contains(QStringLiteral("线路统计：适配器会回显")),
             qPrintable(described(words)));
    static const QRegularExpression median150(QStringLiteral("中位数 (\\d+) 毫秒"));
    const QRegularExpressionMatch said = median150.match(words.err);
    QVERIFY2(said.hasMatch(), qPrintable(described(words)));
    QVERIFY(said.captured(1).toInt() >= 140 && said.captured(1).toInt() <= 450);
    // watch has them at its end: what it heard, no request awaiting it.
    PtyPair line;
    QVERIFY(line.ok());
    QProcess watch;
    watch.start(QStringLiteral(KERV_CTL_PATH), {"--port", line.slavePath(), "--stats", "watch"});
    QVERIFY(watch.waitForStarted(kPatience));
    QString seen;
    QTRY_VERIFY_WITH_TIMEOUT((line.write(QByteArray::fromHex("ffef01030e0000")),
                              seen += QString::fromUtf8(watch.readAllStandardOutput()),
                              seen.contains(QStringLiteral("确认：数据保存"))),
                             kPatience);
    ::kill(pid_t(watch.processId()), SIGINT);
    QVERIFY(watch.waitForFinished(kPatience));
    QCOMPARE(watch.exitCode(), 0);
    const QString watched = QString::fromUtf8(watch.readAllStandardError());
    QVERIFY2(watched.contains(QStringLiteral("线路统计：发送 0 帧，应答 0 个，迟到的应答 0 个，"
                                             "无人等待的应答 ")),
             qPrintable(watched));
    QVERIFY2(!watched.contains(QStringLiteral("无人等待的应答 0 个")), qPrintable(watched));
    // No statistics unless asked for, and none of a port that did not open.
    QVERIFY(!ctl(on(board, {"--json", "id"})).out.contains(QStringLiteral("stats")));
    const CtlRun unopened = ctl({"--port", "/nonexistent/tty", "--json", "--stats", "id"});
    QCOMPARE(unopened.status, 4);
    QVERIFY2(unopened.out.contains(QStringLiteral("\"stats\":null")), qPrintable(unopened.out));
}

// On a slow line the echo itself takes the frame's time (167 ms at 600 baud) before the board
// can answer: the answer's wait runs from the echo, so a board that answers within the timeout
// of its frame's end is answered, though the round trip from the sending is longer (434 ms).
void TestCtl::waitRunsFromTheEcho() {
    BoardProcess board({"--echo", "--baud", "600", "--delay", "150"});
    QVERIFY(!board.device().isEmpty());
    const CtlRun run = ctl(on(board, {"--timeout", "400", "--stats", "save"}));
    QVERIFY2(run.status == 0 && run.out.contains(QStringLiteral("确认：数据保存")),
             qPrintable(described(run)));
    QVERIFY2(run.err.contains(QStringLiteral("线路统计：回显 1 帧")), qPrintable(described(run)));
}

QTEST_GUILESS_MAIN(TestCtl)
#include "tst_ctl.moc"
