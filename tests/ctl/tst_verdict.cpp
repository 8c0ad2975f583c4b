// SPDX-License-Identifier: MIT
// kerv-ctl test against boards that do not back a PASS (silent, at another address, keeping
// old values, answering only what their documentation defines), the operator's yes and no on
// a real pseudo-terminal for two boards at once, set-id and save as steps and set-id on a line
// of three boards, the end section after an unplug, and the files the station reads and
// writes: each through the real binaries.
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "boardprocess.h"
#include "checksum.h"
#include "ctlprocess.h"
#include "pty.h"

namespace {

constexpr int kPatience = 20000;

const QByteArray kReadIn1In2 = frame("ffaa01000c05090000");
const QByteArray kLedOn = frame("ffaa01000c05010000");
const QList<QByteArray> kEndFrames{frame("ffaa01030600000000"), frame("ffaa01040600000000"),
                                   frame("ffaa01000c05000000"), frame("ffaa01000c05030000")};

// A run of kerv-ctl test with its --json lines split into steps and boards.
struct Run : CtlRun {
    QList<QJsonObject> steps;
    QList<QJsonObject> boards;

    QJsonObject step(const QString& name, const QString& serial = {}) const {
        for (const QJsonObject& each : steps) {
            if (each.value("name").toString() == name &&
                (serial.isEmpty() || each.value("serial").toString() == serial)) {
                return each;
            }
        }
        return {};
    }
};

Run withSteps(const CtlRun& whole) {
    Run run;
    static_cast<CtlRun&>(run) = whole;
    for (const QJsonObject& object : jsonLines(run.out)) {
        (object.contains(QLatin1String("verdict")) ? run.boards : run.steps) << object;
    }
    return run;
}

Run station(const QStringList& arguments, const QByteArray& input = {}) {
    return withSteps(ctl(arguments, input));
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QByteArray kRunWaitLed = R"([[step]]
name = "运行"
do = "run"

[[step]]
name = "等待"
do = "wait"
seconds = 0.2

[[step]]
name = "LED"
do = "led"
on = true
)";

// The board's answer to the frame `request`, from the checksum-less bytes given.
QByteArray answerOf(const char* hex) {
    return QByteArray::fromHex(hex);
}

// Plays a board on `line` that answers only what `answer` gives for a frame (nothing for an
// empty answer) until `process` ends; the frames it took, in order.
QList<QByteArray> playBoard(PtyPair& line, QProcess& process,
                            const std::function<QByteArray(const QByteArray&)>& answer) {
    QList<QByteArray> frames;
    QByteArray pending;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000) {
        pending += line.drain(20);
        while (pending.size() >= 10) {
            const QByteArray one = pending.left(10);
            pending.remove(0, 10);
            frames << one;
            if (const QByteArray reply = answer(one); !reply.isEmpty()) {
                line.write(reply);
            }
        }
        if (process.state() == QProcess::NotRunning) {
            break;
        }
    }
    return frames;
}

// kerv-ctl's run once playBoard has seen it end.
CtlRun ended(QProcess& process) {
    if (process.state() != QProcess::NotRunning) {
        return finished(process);
    }
    CtlRun run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

}  // namespace

class TestVerdict : public QObject {
    Q_OBJECT
private slots:
    void noPassWithoutTheBoard_data();
    void noPassWithoutTheBoard();
    void sentStepsConfirmedOnce();
    void judgeOnTwoBoards();
    void earlyEnterAnswersNothing();
    void longLineIsOneAnswer();
    void commissioningSteps();
    void setIdOnSeveralBoardsSendsNothing();
    void idTurnOnAScriptedLine_data();
    void idTurnOnAScriptedLine();
    void endSectionAfterUnplug_data();
    void endSectionAfterUnplug();
    void refusedWithNothingSent_data();
    void refusedWithNothingSent();
    void recordsWrittenThroughADevice();
    void waitsNeverShort();
    void logSafeAndShared();
    void recordsAreTraceable();
    void heldLimitInputs_data();
    void heldLimitInputs();
};

// A board that is not there, or is at another address, never gets a PASS; one that answers
// does, each step verified by its answer; --id after a --port is that port's own.
void TestVerdict::noPassWithoutTheBoard_data() {
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("verdict");
    const QByteArray id = "[[step]]\nname = \"ID\"\ndo = \"id\"\nexpect = [0, 255]\n\n";
    QTest::newRow("a silent board")
        << QStringList{"--silent"} << QStringList() << kRunWaitLed << 3 << "运行"
        << "ERROR"
        << "确认板子在线的请求"
        << "ERROR";
    QTest::newRow("a board at ID 7, frames to 1")
        << QStringList{"--id", "7"} << QStringList() << kRunWaitLed << 3 << "运行"
        << "ERROR"
        << "无应答"
        << "ERROR";
    QTest::newRow("an ID that is not the address")
        << QStringList{"--id", "7"} << QStringList() << id + kRunWaitLed << 3 << "ID"
        << "FAIL"
        << "板子的设备ID为 7，而计划的帧发往地址 1"
        << "FAIL";
    QTest::newRow("the port's own ID")
        << QStringList{"--id", "7"} << QStringList{"--id", "7"} << id + kRunWaitLed << 0 << "运行"
        << "PASS"
        << ""
        << "PASS";
}

void TestVerdict::noPassWithoutTheBoard() {
    QFETCH(QStringList, board);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, plan);
    QFETCH(int, status);
    QFETCH(QString, step);
    QFETCH(QString, outcome);
    QFETCH(QString, says);
    QFETCH(QString, verdict);
    BoardProcess line(board);
    QVERIFY(!line.device().isEmpty());
    QTemporaryDir dir;
    const QString log = dir.filePath("station.csv");
    const Run run = station(QStringList{"--timeout", "200", "--port", line.device()} + options +
                            QStringList{"--json", "test", written(dir, "plan.toml", plan),
                                        "--serial", "S1", "--log", log});
    QVERIFY2(run.status == status, qPrintable(described(run)));
    const QJsonObject found = run.step(step);
    QCOMPARE(found.value("outcome").toString(), outcome);
    QVERIFY2(found.value("message").toString().contains(says), qPrintable(described(run)));
    QCOMPARE(run.boards.value(0).value("verdict").toString(), verdict);
    QVERIFY2(readAll(log).contains("," + verdict.toUtf8() + ","), readAll(log).constData());
    if (status == 0) {
        QCOMPARE(found.value("evidence").toString(), QStringLiteral("verified"));
        QCOMPARE(run.boards[0].value("address").toInt(), 7);
    }
}

// A board that answers only what its documentation defines: the motion and LED steps pass as
// sent, each run of them confirmed by one IN1/IN2 read, and the records say so.
void TestVerdict::sentStepsConfirmedOnce() {
    PtyPair line;
    QVERIFY(line.ok());
    QTemporaryDir dir;
    const QString junit = dir.filePath("results.xml");
    QProcess process;
    process.start(QStringLiteral(KERV_CTL_PATH),
                  {"--port", line.slavePath(), "--json", "test",
                   written(dir, "plan.toml", kRunWaitLed), "--serial", "S1", "--junit", junit});
    QVERIFY(process.waitForStarted());
    const QList<QByteArray> frames = playBoard(line, process, [](const QByteArray& frame) {
        return frame == kReadIn1In2 ? answerOf("ffef01000c0900") : QByteArray();
    });
    const Run run = withSteps(ended(process));
    QVERIFY2(run.status == 0, qPrintable(described(run)));
    for (const char* name : {"运行", "LED", "停止电机1", "OC1断开"}) {
        QCOMPARE(run.step(name).value("outcome").toString(), QStringLiteral("PASS"));
        QCOMPARE(run.step(name).value("evidence").toString(), QStringLiteral("sent"));
    }
    QCOMPARE(run.boards[0].value("sent").toArray().size(), 6);
    // Once after the run step (a wait follows), once after LED, once after the end section.
    QCOMPARE(frames.count(kReadIn1In2), 3);
    QCOMPARE(frames.mid(frames.size() - 5, 4), kEndFrames);
    QVERIFY(readAll(junit).contains("仅发送"));
}

// Two boards ask "LED 亮了吗？" at once: one question is on screen at a time, naming its port
// and serial number, and the line typed answers it for that board; a line typed before its
// question was shown answers nothing.
void TestVerdict::judgeOnTwoBoards() {
    BoardProcess first;
    BoardProcess second;
    QVERIFY(!first.device().isEmpty() && !second.device().isEmpty());
    PtyPair terminal;
    QVERIFY(terminal.ok());
    QTemporaryDir dir;
    const QString plan = written(dir, "plan.toml", R"([[step]]
name = "等待"
do = "wait"
seconds = 1

[[step]]
name = "看LED"
do = "judge"
question = "LED 亮了吗？"
)");
    QProcess process;
    process.setStandardInputFile(terminal.slavePath());
    process.start(QStringLiteral(KERV_CTL_PATH),
                  {"--port", first.device(), "--port", second.device(), "--json", "test", plan,
                   "--serial", "A1", "--serial", "B2"});
    QVERIFY(process.waitForStarted());
    // Typed during the wait, before any question.
    QVERIFY(terminal.write("y\n"));
    QString err;
    const auto shown = [&](const QString& text) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kPatience && !err.contains(text)) {
            process.waitForReadyRead(50);
            err += QString::fromUtf8(process.readAllStandardError());
        }
        return err.contains(text);
    };
    QVERIFY2(shown(QStringLiteral("LED 亮了吗？")), qPrintable(err));
    const bool firstAsked = err.contains(
        QStringLiteral("串口 %1 序列号 A1：LED 亮了吗？（是/y 或 否/n").arg(first.device()));
    const QString asked = firstAsked ? QStringLiteral("A1") : QStringLiteral("B2");
    const QString other = firstAsked ? QStringLiteral("B2") : QStringLiteral("A1");
    QVERIFY2(firstAsked || err.contains(QStringLiteral("序列号 B2：LED 亮了吗？")),
             qPrintable(err));
    // Only one question is on screen, and the early "y" did not answer it.
    QTest::qWait(500);
    err += QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(err.count(QStringLiteral("LED 亮了吗？")), 1);
    QVERIFY(!QString::fromUtf8(process.readAllStandardOutput()).contains("看LED"));
    QVERIFY(terminal.write("是\n"));
    QVERIFY2(shown(QStringLiteral("序列号 %1：LED 亮了吗？").arg(other)), qPrintable(err));
    QVERIFY(terminal.write("maybe\n"));
    QVERIFY2(shown(QStringLiteral("请回答 是/y 或 否/n")), qPrintable(err));
    QVERIFY(terminal.write("n\n"));
    const Run run = withSteps(finished(process));
    QVERIFY2(run.status == 1, qPrintable(described(run)));
    QCOMPARE(run.step("看LED", asked).value("outcome").toString(), QStringLiteral("PASS"));
    QCOMPARE(run.step("看LED", asked).value("answer").toString(), QStringLiteral("yes"));
    QCOMPARE(run.step("看LED", other).value("outcome").toString(), QStringLiteral("FAIL"));
    QCOMPARE(run.step("看LED", other).value("answer").toString(), QStringLiteral("no"));
}

// An Enter that comes through a pipe during a wait, before the prompt is shown, does not pass
// the prompt; the one after it does.
void TestVerdict::earlyEnterAnswersNothing() {
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    QTemporaryDir dir;
    QProcess process;
    process.start(QStringLiteral(KERV_CTL_PATH),
                  {"--port", board.device(), "--json", "test", written(dir, "plan.toml", R"([[step]]
name = "等待"
do = "wait"
seconds = 1

[[step]]
name = "看LED"
do = "prompt"
text = "LED 亮了吗？"
)"),
                   "--serial", "E1"});
    QVERIFY(process.waitForStarted());
    process.write("\n");
    QString err;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kPatience && !err.contains(QStringLiteral("LED 亮了吗？"))) {
        process.waitForReadyRead(50);
        err += QString::fromUtf8(process.readAllStandardError());
    }
    QVERIFY2(err.contains(QStringLiteral("序列号 E1：LED 亮了吗？（按回车继续）")),
             qPrintable(err));
    QVERIFY(!process.waitForFinished(1000));
    process.write("\n");
    const Run run = withSteps(finished(process));
    QVERIFY2(run.status == 0, qPrintable(described(run)));
    QCOMPARE(run.step("看LED").value("outcome").toString(), QStringLiteral("PASS"));
}

// A line longer than any buffer is one answer: 2046 x and a y are no "yes", and the "n" typed
// after them answers the question.
void TestVerdict::longLineIsOneAnswer() {
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    QTemporaryDir dir;
    QProcess process;
    process.start(QStringLiteral(KERV_CTL_PATH),
                  {"--port", board.device(), "--json", "test", written(dir, "plan.toml", R"([[step]]
name = "看LED"
do = "judge"
question = "LED 亮了吗？"
)"),
                   "--serial", "L1"});
    QVERIFY(process.waitForStarted());
    QString err;
    const auto shown = [&](const QString& text) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kPatience && !err.contains(text)) {
            process.waitForReadyRead(50);
            err += QString::fromUtf8(process.readAllStandardError());
        }
        return err.contains(text);
    };
    QVERIFY2(shown(QStringLiteral("LED 亮了吗？")), qPrintable(err));
    process.write(QByteArray(2046, 'x') + "y\n");
    QVERIFY2(shown(QStringLiteral("请回答 是/y 或 否/n")), qPrintable(err));
    process.write("n\n");
    const Run run = withSteps(finished(process));
    QVERIFY2(run.status == 1, qPrintable(described(run)));
    QCOMPARE(run.step("看LED").value("outcome").toString(), QStringLiteral("FAIL"));
    QCOMPARE(run.step("看LED").value("answer").toString(), QStringLiteral("no"));
    QCOMPARE(err.count(QStringLiteral("请回答 是/y 或 否/n")), 1);
}

// set-id and save as steps, as the board took them: the ID frame, the frames after it at the
// new address, the save there; the ID markers are refused in the plan.
void TestVerdict::commissioningSteps() {
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    QTemporaryDir dir;
    const Run run =
        station({"--port", board.device(), "--json", "test", written(dir, "plan.toml", R"([[step]]
name = "新ID"
do = "set-id"
id = 7

[[step]]
name = "LED"
do = "led"
on = true

[[step]]
name = "保存"
do = "save"
)"),
                 "--serial", "C1"});
    QVERIFY2(run.status == 0, qPrintable(described(run)));
    QCOMPARE(run.boards[0].value("address").toInt(), 7);
    QCOMPARE(run.step("保存").value("evidence").toString(), QStringLiteral("verified"));
    const QList<QByteArray> frames = board.framesOnceQuiet();
    const qsizetype set = frames.indexOf(frame("ffaabd070000000000"));
    QVERIFY(set > 0);
    QCOMPARE(frames.first(), frame("ffaabe000000000000"));
    QVERIFY(frames.indexOf(frame("ffaa07000c05010000")) > set);
    QVERIFY(frames.indexOf(frame("ffaa07030e00000000")) > set);
    QCOMPARE(frames.last(), frame("ffaa07000c05030000"));

    const Run marker =
        station({"--port", board.device(), "test",
                 written(dir, "bad.toml", "[[step]]\nname = \"a\"\ndo = \"set-id\"\nid = 189\n"),
                 "--serial", "C1"});
    QVERIFY2(marker.status == 2 && marker.err.contains("设定ID和读取ID帧的标记"),
             qPrintable(described(marker)));
}

// On a line of three boards, kerv-ctl set-id and the station's set-id step read the ID, find
// more than one board and send no set-id frame.
void TestVerdict::setIdOnSeveralBoardsSendsNothing() {
    BoardProcess bus({"--ids", "1,5,9"});
    QVERIFY(!bus.device().isEmpty());
    const CtlRun cli = ctl({"--port", bus.device(), "--timeout", "200", "set-id", "7"});
    QVERIFY2(cli.status == 1 && cli.err.contains(QStringLiteral("线上每块板子都会改用新的ID")),
             qPrintable(described(cli)));
    QTemporaryDir dir;
    const Run step =
        station({"--port", bus.device(), "--timeout", "200", "--json", "test",
                 written(dir, "plan.toml", "[[step]]\nname = \"新ID\"\ndo = \"set-id\"\nid = 7\n"),
                 "--serial", "D1"});
    QVERIFY2(step.status == 1, qPrintable(described(step)));
    QCOMPARE(step.step("新ID").value("outcome").toString(), QStringLiteral("FAIL"));
    for (const QByteArray& each : bus.framesOnceQuiet()) {
        QVERIFY2(quint8(each[2]) != 0xBD, each.toHex().constData());
    }
}

// What a scripted line gives back to the read-ID frame: a cut echo or one with a wrong byte is
// no answer (status 3), a late answer of another command is no second board.
void TestVerdict::idTurnOnAScriptedLine_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    const QByteArray readId = frame("ffaabe000000000000");
    QByteArray wrong = readId;
    wrong[5] = '\x01';
    QTest::newRow("one board") << answerOf("ffefbe07000000") << 0 << "设备ID：7";
    QTest::newRow("a cut echo") << readId.left(5) << 3 << "无应答";
    QTest::newRow("an echo with a wrong byte") << wrong << 3 << "无应答";
    QTest::newRow("a late answer after it")
        << answerOf("ffefbe07000000") + answerOf("ffef01030e0000") << 0 << "设备ID：7";
    QTest::newRow("a second board")
        << answerOf("ffefbe07000000") + answerOf("ffefbe05000000") << 1 << "不止一块板子";
}

void TestVerdict::idTurnOnAScriptedLine() {
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    QFETCH(QString, says);
    PtyPair line;
    QVERIFY(line.ok());
    QProcess process;
    process.start(QStringLiteral(KERV_CTL_PATH),
                  {"--port", line.slavePath(), "--timeout", "200", "id"});
    QVERIFY(process.waitForStarted());
    playBoard(line, process, [reply](const QByteArray&) { return reply; });
    const CtlRun run = ended(process);
    QVERIFY2(run.status == status, qPrintable(described(run)));
    QVERIFY2((run.out + run.err).contains(says), qPrintable(described(run)));
}

// The adapter unplugged during a plan: back within the wait, the end section runs on the
// reopened port and its stop frames reach the board; not back (or back only after the
// --reconnect-wait given), the verdict is ERROR and says that the motors may still be running.
void TestVerdict::endSectionAfterUnplug_data() {
    QTest::addColumn<QString>("returnAfter");  // ms; empty: never
    QTest::addColumn<QString>("wait");         // --reconnect-wait
    QTest::addColumn<bool>("returns");         // within the wait
    QTest::newRow("back after 0.3 s") << "300"
                                      << "2" << true;
    QTest::newRow("never back") << QString() << "2" << false;
    QTest::newRow("back after 3 s, 1 s waited") << "3000"
                                                << "1" << false;
}

void TestVerdict::endSectionAfterUnplug() {
    QFETCH(QString, returnAfter);
    QFETCH(QString, wait);
    QFETCH(bool, returns);
    QTemporaryDir dir;
    const QString link = dir.filePath("adapter");
    QStringList options{"--link", link, "--vanish-after", "1500"};
    if (!returnAfter.isEmpty()) {
        options << "--return-after" << returnAfter;
    }
    BoardProcess board(options);
    QVERIFY(!board.device().isEmpty());
    const Run run = station({"--port", link, "--json", "test", written(dir, "plan.toml", R"([[step]]
name = "运行"
do = "run"

[[step]]
name = "等待"
do = "wait"
seconds = 600
)"),
                             "--serial", "U1", "--reconnect-wait", wait});
    QVERIFY2(run.status == 4, qPrintable(described(run)));
    QCOMPARE(run.step("等待").value("outcome").toString(), QStringLiteral("ERROR"));
    QCOMPARE(run.boards.value(0).value("verdict").toString(), QStringLiteral("ERROR"));
    const QJsonObject stop = run.step("停止电机1");
    const QList<QByteArray> frames = board.framesOnceQuiet();
    if (returns) {
        QCOMPARE(stop.value("outcome").toString(), QStringLiteral("PASS"));
        QVERIFY2(stop.value("message").toString().contains("在重新接入的串口上执行"),
                 qPrintable(described(run)));
        QCOMPARE(frames.mid(frames.size() - 4), kEndFrames);
    } else {
        QCOMPARE(stop.value("outcome").toString(), QStringLiteral("ERROR"));
        QVERIFY2(stop.value("message").toString().contains("电机可能仍在运行"),
                 qPrintable(described(run)));
        QVERIFY2(run.boards.value(0).value("error").toString().contains("电机可能仍在运行"),
                 qPrintable(described(run)));
        QVERIFY(!frames.contains(kEndFrames.first()));
    }
}

// Outputs that would destroy an input or each other, single-value options given twice, and
// inputs that are no plan: each refused with status 2, a message, and nothing on the line.
void TestVerdict::refusedWithNothingSent_data() {
    QTest::addColumn<QStringList>("arguments");  // PLAN, PARAMS, DIR stand for the test's files
    QTest::addColumn<QString>("says");
    const QStringList test{"test", "PLAN", "--serial", "S1"};
    QTest::newRow("--report names the plan")
        << test + QStringList{"--report", "PLAN"} << "测试计划";
    QTest::newRow("--junit names a parameter file")
        << test + QStringList{"--junit", "PARAMS"} << "参数集";
    QTest::newRow("--log names the plan") << test + QStringList{"--log", "PLAN"} << "测试计划";
    QTest::newRow("--trace names the plan") << QStringList{"--trace", "PLAN"} + test << "测试计划";
    QTest::newRow("--junit and --report one file")
        << test + QStringList{"--junit", "DIR/r", "--report", "DIR/r"} << "同一个文件";
    QTest::newRow("--report a FIFO")
        << test + QStringList{"--report", "DIR/fifo"} << "不是普通文件";
    QTest::newRow("--log a FIFO without reader")
        << test + QStringList{"--log", "DIR/fifo"} << "没有程序在读它";
    QTest::newRow("--trace twice")
        << QStringList{"--trace", "DIR/a", "--trace", "DIR/b"} + test << "--trace 给出了两次";
    QTest::newRow("--id twice") << QStringList{"--id", "2", "--id", "3"} + test
                                << "--id 给出了两次";
    QTest::newRow("--motor twice")
        << QStringList{"--motor", "1", "--motor", "2", "id"} << "--motor 给出了两次";
    QTest::newRow("--timeout twice")
        << QStringList{"--timeout", "100", "--timeout", "200", "id"} << "--timeout 给出了两次";
    QTest::newRow("a plan that is /dev/zero")
        << QStringList{"test", "/dev/zero", "--serial", "S1"} << "不是普通文件";
    QTest::newRow("a plan that is a FIFO")
        << QStringList{"test", "DIR/fifo", "--serial", "S1"} << "不是普通文件";
    QTest::newRow("a plan that is a serial device")
        << QStringList{"test", "DEVICE", "--serial", "S1"} << "不是普通文件";
    QTest::newRow("a huge plan") << QStringList{"test", "DIR/huge.toml", "--serial", "S1"}
                                 << "文件大于";
    QTest::newRow("300,000 levels deep")
        << QStringList{"test", "DIR/deep.toml", "--serial", "S1"} << "嵌套超过";
    QTest::newRow("300,000 dotted keys")
        << QStringList{"test", "DIR/dotted.toml", "--serial", "S1"} << "嵌套超过";
    QTest::newRow("a plan saved as GBK")
        << QStringList{"test", "DIR/gbk.toml", "--serial", "S1"} << "另存为”选择 UTF-8";
    QTest::newRow("a plan in UTF-16 without its mark")
        << QStringList{"test", "DIR/utf16.toml", "--serial", "S1"} << "另存为”选择 UTF-8";
    QTest::newRow("a parameter file that is /dev/zero")
        << QStringList{"test", "DIR/zero.toml", "--serial", "S1"} << "不是普通文件";
}

void TestVerdict::refusedWithNothingSent() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    QTemporaryDir dir;
    const QString params = written(
        dir, "params.json", readAll(QStringLiteral(KERV_SOURCE_DIR "/examples/parameters.json")));
    const QString plan = written(
        dir, "plan.toml", "[[step]]\nname = \"写\"\ndo = \"apply\"\nfile = \"params.json\"\n");
    QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600) == 0);
    written(dir, "huge.toml", QByteArray(2 * 1024 * 1024, '#'));
    written(dir, "deep.toml", "a = " + QByteArray(300000, '['));
    written(dir, "dotted.toml", "[" + QByteArray("a.").repeated(300000) + "a]\n");
    written(dir, "gbk.toml",
            "name = \"\xb2\xe2\xca\xd4\"\n[[step]]\nname = \"a\"\ndo = \"led\"\non = true\n");
    written(dir, "utf16.toml", QByteArray("n\0a\0m\0e\0 \0=\0 \0\"\0a\0\"\0\n\0", 22));
    written(dir, "zero.toml", "[[step]]\nname = \"a\"\ndo = \"apply\"\nfile = \"/dev/zero\"\n");
    for (QString& each : arguments) {
        each.replace("PLAN", plan).replace("PARAMS", params).replace("DIR", dir.path());
        each.replace("DEVICE", board.device());
    }
    const CtlRun run = ctl(QStringList{"--port", board.device()} + arguments);
    QVERIFY2(run.status == 2 && run.err.contains(says), qPrintable(described(run)));
    QVERIFY(board.framesOnceQuiet().isEmpty());
    QVERIFY(QFileInfo(plan).size() > 0);
}

// A record named as a device is written through it, the device left a device; a plan in
// UTF-16 with its byte order mark is read.
void TestVerdict::recordsWrittenThroughADevice() {
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    PtyPair reader;
    QVERIFY(reader.ok());
    QTemporaryDir dir;
    const QString text =
        QStringLiteral("name = \"测试\"\n[[step]]\nname = \"LED\"\ndo = \"led\"\non = true\n");
    QByteArray utf16("\xFF\xFE", 2);
    for (const QChar c : text) {
        utf16 += char(c.unicode() & 0xFF);
        utf16 += char(c.unicode() >> 8);
    }
    const CtlRun run = ctl({"--port", board.device(), "test", written(dir, "plan.toml", utf16),
                            "--serial", "R1", "--report", reader.slavePath()});
    QVERIFY2(run.status == 0, qPrintable(described(run)));
    struct stat info {};
    QVERIFY(::stat(QFile::encodeName(reader.slavePath()).constData(), &info) == 0 &&
            S_ISCHR(info.st_mode));
    QVERIFY(reader.drain(500).contains("\"plan\": \"测试\""));
}

// A wait and an inputs step that waits in vain last at least their time, run after run.
void TestVerdict::waitsNeverShort() {
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    QTemporaryDir dir;
    const QString plan = written(dir, "plan.toml", R"([[step]]
name = "等待"
do = "wait"
seconds = 0.5

[[step]]
name = "输入"
do = "inputs"
expect = { in1 = true }
within = 0.5
)");
    for (int i = 0; i < 3; ++i) {
        const Run run =
            station({"--port", board.device(), "--json", "test", plan, "--serial", "W1"});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.step("等待").value("ms").toInteger() >= 500, qPrintable(described(run)));
        QVERIFY2(run.step("输入").value("ms").toInteger() >= 500, qPrintable(described(run)));
    }
}

// A serial number that a spreadsheet would take for a formula is written as text, and two
// stations appending to one log at once write one line of names.
void TestVerdict::logSafeAndShared() {
    BoardProcess first;
    BoardProcess second;
    QVERIFY(!first.device().isEmpty() && !second.device().isEmpty());
    QTemporaryDir dir;
    const QString log = dir.filePath("station.csv");
    const QString plan =
        written(dir, "plan.toml", "[[step]]\nname = \"LED\"\ndo = \"led\"\non = true\n");
    std::vector<std::unique_ptr<QProcess>> stations;
    for (const auto& [device, serial] :
         {std::pair(first.device(), QStringLiteral("=HYPERLINK(\"x\")")),
          std::pair(second.device(), QStringLiteral("@SUM(1)"))}) {
        stations.push_back(std::make_unique<QProcess>());
        stations.back()->start(QStringLiteral(KERV_CTL_PATH),
                               {"--port", device, "test", plan, "--serial", serial, "--log", log});
    }
    for (const auto& each : stations) {
        QCOMPARE(finished(*each).status, 0);
    }
    const QByteArray text = readAll(log);
    QCOMPARE(text.count("time,serial"), 1);
    QVERIFY2(text.contains(",\"'=HYPERLINK(\"\"x\"\")\","), text.constData());
    QVERIFY2(text.contains(",'@SUM(1),") || text.contains(",\"'@SUM(1)\","), text.constData());
}

// Each record names the plan's and the parameter file's SHA-256 and the program's version, and
// gives the limits as numbers with their unit.
void TestVerdict::recordsAreTraceable() {
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    const QString plan = QStringLiteral(KERV_SOURCE_DIR "/examples/station-plan.toml");
    const Run run = station({"--port", board.device(), "--json", "test", plan, "--serial", "T1"});
    QVERIFY2(run.status == 0, qPrintable(described(run)));
    const QJsonObject record = run.boards.value(0);
    const auto sha = [](const QString& path) {
        return QString::fromLatin1(
            QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256).toHex());
    };
    QCOMPARE(record.value("plan_sha256").toString(), sha(plan));
    QCOMPARE(record.value("parameter_files").toObject().value("parameters.json").toString(),
             sha(QStringLiteral(KERV_SOURCE_DIR "/examples/parameters.json")));
    QVERIFY(!record.value("version").toString().isEmpty());
    QJsonObject accel;
    for (const QJsonValue each : run.step("读回电机1速度").value("limits").toArray()) {
        if (each.toObject().value("name") == QStringLiteral("accel")) {
            accel = each.toObject();
        }
    }
    QCOMPARE(accel, (QJsonObject{{"name", "accel"}, {"min", 25}, {"max", 35}, {"unit", "Hz"}}));
}

// IN3 and IN4 are the limit switches: a forward run that has gone its distance sets IN3, unless
// --inputs holds it.
void TestVerdict::heldLimitInputs_data() {
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<bool>("in3");
    QTest::newRow("moved by the run") << QStringList() << true;
    QTest::newRow("held by --inputs") << QStringList{"--inputs", "in3=off"} << false;
}

void TestVerdict::heldLimitInputs() {
    QFETCH(QStringList, board);
    QFETCH(bool, in3);
    BoardProcess line(board);
    QVERIFY(!line.device().isEmpty());
    QTemporaryDir dir;
    const Run run =
        station({"--port", line.device(), "--json", "test", written(dir, "plan.toml", R"([[step]]
name = "距离"
do = "set"
values = { distance = 10 }

[[step]]
name = "正转"
do = "forward"

[[step]]
name = "等待"
do = "wait"
seconds = 0.5

[[step]]
name = "输入"
do = "inputs"
expect = { in1 = false }
)"),
                 "--serial", "H1"});
    QVERIFY2(run.status == 0, qPrintable(described(run)));
    QCOMPARE(run.step("输入").value("measured").toObject().value("in3").toBool(), in3);
}

QTEST_GUILESS_MAIN(TestVerdict)
#include "tst_verdict.moc"
