// SPDX-License-Identifier: MIT
// kerv-ctl test, the real binary against real kerv-board processes on pseudo-terminals: the
// example plan passing, each kind of failing step failing it, the end section's frames as the
// board took them after a failure, Ctrl+C and a lost port, plans refused before anything is
// sent, and the records read back by a JUnit reader of their own.
#include <signal.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <tuple>

#include "boardprocess.h"
#include "checksum.h"
#include "ctlprocess.h"
#include "junitread.h"
#include "smalldisk.h"

namespace {

constexpr int kPatience = 20000;

// What the end section a plan gives none of sends: both motors stopped, LED and OC1 off.
const QList<QByteArray> kEndFrames{frame("ffaa01030600000000"), frame("ffaa01040600000000"),
                                   frame("ffaa01000c05000000"), frame("ffaa01000c05030000")};
const QByteArray kLedOn = frame("ffaa01000c05010000");
const QByteArray kOc1On = frame("ffaa01000c05020000");
const QByteArray kReadIn1In2 = frame("ffaa01000c05090000");

// A run of kerv-ctl test with its --json lines split into steps and boards.
struct Run : CtlRun {
    QList<QJsonObject> steps;   // one object a step, as they ran
    QList<QJsonObject> boards;  // and one a board at the end
};

Run withSteps(const CtlRun& whole) {
    Run run;
    static_cast<CtlRun&>(run) = whole;
    for (const QJsonObject& object : jsonLines(run.out)) {
        (object.contains(QLatin1String("verdict")) ? run.boards : run.steps) << object;
    }
    return run;
}

// kerv-ctl with `arguments`, its --json lines split.
Run station(const QStringList& arguments) {
    return withSteps(ctl(arguments));
}

QJsonObject stepNamed(const Run& run, const QString& name) {
    for (const QJsonObject& step : run.steps) {
        if (step.value(QLatin1String("name")).toString() == name) {
            return step;
        }
    }
    return {};
}

QJsonObject readJson(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                          : QJsonObject();
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QString kExamplePlan = QStringLiteral(KERV_SOURCE_DIR "/examples/station-plan.toml");

// A station file in `dir` for the example plan, copied into plans/ beside it, with a socket a
// device and `extra` keys; its records go to records/ beside it.
QString stationFile(const QTemporaryDir& dir, const QStringList& devices,
                    const QByteArray& extra = {}) {
    if (!QDir(dir.path()).mkpath(QStringLiteral("plans")) ||
        written(dir, "plans/station-plan.toml", readAll(kExamplePlan)).isEmpty() ||
        written(dir, "plans/parameters.json",
                readAll(QStringLiteral(KERV_SOURCE_DIR "/examples/parameters.json")))
            .isEmpty()) {
        return {};
    }
    QByteArray text = R"(name = "工位1"
plan = "plans/station-plan.toml"
serial_pattern = "^SN[0-9]{4}$"
log = "records/station.csv"
junit = "records/junit"
report = "records/report"
)" + extra;
    for (qsizetype i = 0; i < devices.size(); ++i) {
        text += QStringLiteral("\n[[socket]]\nname = \"%1\"\nport = \"%2\"\n")
                    .arg(QChar(char16_t(u'A' + i)))
                    .arg(devices[i])
                    .toUtf8();
    }
    return written(dir, "station.toml", text);
}

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// The example plan's steps: 10 and its four of the end.
constexpr int kExampleSteps = 14;

}  // namespace

class TestStation : public QObject {
    Q_OBJECT
private slots:
    void examplePlanPasses();
    void failingSteps_data();
    void failingSteps();
    void endsAfterInterruptOrLostPort_data();
    void endsAfterInterruptOrLostPort();
    void interruptedStepSendsNoMore_data();
    void interruptedStepSendsNoMore();
    void promptWaitsForEnter_data();
    void promptWaitsForEnter();
    void refusedBeforeAnythingIsSent_data();
    void refusedBeforeAnythingIsSent();
    void sixteenBoardsOneRecordEach();
    void stationFileRecordsEachBoard();
    void stationFileRetestLimit();
    void stationFileRefusedBeforeAnythingIsSent_data();
    void stationFileRefusedBeforeAnythingIsSent();
    void logKeepsWholeRowsAfterSigkill();
    void recordsOnAFullDisk();
};

// The example plan against the board as it is: every step passes, and the JUnit file (read by
// junitparser) and the JSON report hold the same record.
void TestStation::examplePlanPasses() {
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    QTemporaryDir dir;
    const QString junit = dir.filePath(QStringLiteral("results.xml"));
    const QString report = dir.filePath(QStringLiteral("results.json"));
    const Run run =
        station({"--port", board.device(), "--json", "test", kExamplePlan, "--serial", "SN0001",
                 "--station", "工位1", "--operator", "张三", "--junit", junit, "--report", report});
    QVERIFY2(run.status == 0, qPrintable(described(run)));
    QCOMPARE(run.steps.size(), kExampleSteps);
    for (const QJsonObject& step : run.steps) {
        QCOMPARE(step.value("outcome").toString(), QStringLiteral("PASS"));
        QCOMPARE(step.value("serial").toString(), QStringLiteral("SN0001"));
    }
    QCOMPARE(stepNamed(run, "读回电机1速度").value("measured").toObject().value("speed").toInt(),
             250);
    QCOMPARE(run.boards.size(), 1);
    QCOMPARE(run.boards[0].value("verdict").toString(), QStringLiteral("PASS"));

    const QList<QByteArray> frames = board.framesOnceQuiet();
    QVERIFY(frames.size() > 4);
    QCOMPARE(frames.first(), frame("ffaabe000000000000"));
    QCOMPARE(frames.mid(frames.size() - 4), kEndFrames);

    const QJsonObject read = junitRead(junit);
    const QJsonArray suites = read.value("suites").toArray();
    QCOMPARE(suites.size(), 1);
    const QJsonObject suite = suites[0].toObject();
    QCOMPARE(suite.value("name").toString(), QStringLiteral("SN0001"));
    QCOMPARE(suite.value("tests").toInt(), kExampleSteps);
    QCOMPARE(suite.value("failures").toInt() + suite.value("errors").toInt(), 0);
    const QJsonObject properties = suite.value("properties").toObject();
    QCOMPARE(properties.value("serial").toString(), QStringLiteral("SN0001"));
    QCOMPARE(properties.value("station").toString(), QStringLiteral("工位1"));
    QCOMPARE(properties.value("operator").toString(), QStringLiteral("张三"));
    QCOMPARE(properties.value("port").toString(), board.device());
    QCOMPARE(properties.value("board_id").toString(), QStringLiteral("1"));
    QVERIFY(QDateTime::fromString(properties.value("start").toString(), Qt::ISODateWithMs) <=
            QDateTime::fromString(properties.value("end").toString(), Qt::ISODateWithMs));

    const QJsonArray boards = readJson(report).value("boards").toArray();
    QCOMPARE(boards.size(), 1);
    const QJsonArray steps = boards[0].toObject().value("steps").toArray();
    const QJsonArray cases = suite.value("cases").toArray();
    QCOMPARE(steps.size(), cases.size());
    for (qsizetype i = 0; i < steps.size(); ++i) {
        QCOMPARE(cases[i].toObject().value("name"), steps[i].toObject().value("name"));
        QCOMPARE(cases[i].toObject().value("outcome"), steps[i].toObject().value("outcome"));
    }
    QCOMPARE(cases.last().toObject().value("classname").toString(), QStringLiteral("SN0001.end"));
}

// Each kind of failing step fails that step and the verdict; the steps after it are skipped
// (the LED is never switched on), and the default end section still reaches the board.
void TestStation::failingSteps_data() {
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    // The inputs step's wait, in seconds: waited in full by an input that stays wrong.
    QTest::addColumn<int>("within");
    // set reads back as kerv-ctl set does, naming the value the board kept.
    QTest::newRow("a value the board did not keep")
        << QStringList{"--ignore", "speed"} << "设定速度"
        << "FAIL" << 1 << "电机1的运行速度 为 200，应为 250" << 6;
    QTest::newRow("an input in the wrong state") << QStringList{"--inputs", "in2=on"} << "输入"
                                                 << "FAIL" << 1 << "in2 的状态不对" << 1;
    QTest::newRow("no answer") << QStringList{"--silent"} << "设定速度"
                               << "ERROR" << 3 << "无应答" << 6;
    // Not a failure: the input changes while the step waits for it.
    QTest::newRow("an input that changes in time")
        << QStringList{"--inputs", "in1=on", "--inputs-after", "2000:in1=off"} << "输入"
        << "PASS" << 0 << "" << 6;
}

void TestStation::failingSteps() {
    QFETCH(QStringList, board);
    QFETCH(QString, step);
    QFETCH(QString, outcome);
    QFETCH(int, status);
    QFETCH(QString, says);
    QFETCH(int, within);
    BoardProcess line(board);
    QVERIFY(!line.device().isEmpty());
    QTemporaryDir dir;
    const QString plan = written(dir, "plan.toml",
                                 QByteArray(R"(# no end section: the default one
[[step]]
name = "设定速度"
do = "set"
values = { speed = 250 }

[[step]]
name = "读回速度"
do = "read"
expect = { speed = 250 }

[[step]]
name = "输入"
do = "inputs"
expect = { in1 = false, in2 = false }
within = %1

[[step]]
name = "LED"
do = "led"
on = true
)")
                                     .replace("%1", QByteArray::number(within)));
    const QString junit = dir.filePath("results.xml");
    const Run run = station({"--port", line.device(), "--timeout", "300", "--json", "test", plan,
                             "--serial", "A1", "--junit", junit});
    QVERIFY2(run.status == status, qPrintable(described(run)));
    const QJsonObject failed = stepNamed(run, step);
    QCOMPARE(failed.value("outcome").toString(), outcome);
    QVERIFY2(failed.value("message").toString().contains(says), qPrintable(described(run)));
    QCOMPARE(run.boards.value(0).value("verdict").toString(),
             status == 0 ? QStringLiteral("PASS") : outcome);
    QList<QByteArray> frames = line.framesOnceQuiet();
    // A board that answers none of the end's frames is asked to show it is there.
    if (status == 3) {
        QCOMPARE(frames.takeLast(), kReadIn1In2);
    }
    QVERIFY(frames.size() > 4);
    QCOMPARE(frames.mid(frames.size() - 4), kEndFrames);
    QCOMPARE(frames.contains(kLedOn), status == 0);
    // As a JUnit reader sees the step: a <failure>, an <error>, or neither.
    bool found = false;
    for (const QJsonValue each :
         junitRead(junit).value("suites").toArray().first().toObject().value("cases").toArray()) {
        if (each.toObject().value("name").toString() == step) {
            found = true;
            QCOMPARE(each.toObject().value("outcome").toString(), outcome);
            if (status != 0) {
                QCOMPARE(each.toObject().value("message"), failed.value("message"));
            }
        }
    }
    QVERIFY(found);
    if (status != 0) {
        QCOMPARE(stepNamed(run, "LED").value("outcome").toString(), QStringLiteral("SKIPPED"));
    } else {
        QCOMPARE(failed.value("measured").toObject().value("in1").toBool(), false);
    }
}

// Ctrl+C in the middle of a step ends it, skips the rest and runs the end section, whose
// frames the board takes; a port lost in the middle leaves the end section nothing to send.
void TestStation::endsAfterInterruptOrLostPort_data() {
    QTest::addColumn<bool>("interrupt");
    QTest::newRow("Ctrl+C") << true;
    QTest::newRow("the board gone") << false;
}

void TestStation::endsAfterInterruptOrLostPort() {
    QFETCH(bool, interrupt);
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    QTemporaryDir dir;
    const QString plan = written(dir, "plan.toml", R"([[step]]
name = "LED"
do = "led"
on = true

[[step]]
name = "等待"
do = "wait"
seconds = 600

[[step]]
name = "OC1"
do = "oc1"
on = true
)");
    const QString junit = dir.filePath("results.xml");
    QProcess process;
    process.start(QStringLiteral(KERV_CTL_PATH), {"--port", board.device(), "--json", "test", plan,
                                                  "--serial", "B7", "--junit", junit});
    QVERIFY(process.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("\"PASS\""),
                             kPatience);
    if (interrupt) {
        ::kill(pid_t(process.processId()), SIGINT);
    } else {
        board.kill();
    }
    CtlRun whole = finished(process);
    whole.out.prepend(QString::fromUtf8(out));
    const Run run = withSteps(whole);
    QVERIFY2(run.status == (interrupt ? 130 : 4), qPrintable(described(run)));
    QCOMPARE(stepNamed(run, "等待").value("outcome").toString(), QStringLiteral("ERROR"));
    QCOMPARE(stepNamed(run, "OC1").value("outcome").toString(), QStringLiteral("SKIPPED"));
    const QList<QByteArray> frames = board.framesOnceQuiet();
    QVERIFY(!frames.contains(kOc1On));
    QVERIFY(frames.contains(kLedOn));
    if (interrupt) {
        QCOMPARE(stepNamed(run, "等待").value("message").toString(), QStringLiteral("已中断"));
        QCOMPARE(frames.mid(frames.size() - 4), kEndFrames);
        QCOMPARE(stepNamed(run, "停止电机2").value("outcome").toString(), QStringLiteral("PASS"));
    } else {
        QCOMPARE(frames.last(), kLedOn);
        QCOMPARE(stepNamed(run, "停止电机1").value("outcome").toString(), QStringLiteral("ERROR"));
    }
    // The record is written whatever ended the run.
    const QJsonObject suite = junitRead(junit).value("suites").toArray().first().toObject();
    QCOMPARE(suite.value("errors").toInt(), interrupt ? 1 : 5);
    QCOMPARE(suite.value("skipped").toInt(), 1);
}

// Ctrl+C while a step of several frames awaits an answer ends the step there: the answer that
// comes afterwards, while the end section waits, sends nothing more of it.
void TestStation::interruptedStepSendsNoMore_data() {
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<QByteArray>("first");  // the step's frame under way at Ctrl+C
    QTest::addColumn<QByteArray>("next");   // the frame it would send after that
    QTest::newRow("set, reading the values it shares a frame with")
        << QByteArray("do = \"set\"\nvalues = { speed = 250 }\n") << frame("ffaa01030f00000000")
        << frame("ffaa0103051400fa00");
    QTest::newRow("apply, its first frame")
        << QByteArray("do = \"apply\"\nfile = \"parameters.json\"\n") << frame("ffaa0103011000b400")
        << frame("ffaa01030401500000");
    QTest::newRow("inputs, reading IN1 and IN2")
        << QByteArray("do = \"inputs\"\nexpect = { in1 = false }\n") << kReadIn1In2
        << frame("ffaa01000c05080000");
}

void TestStation::interruptedStepSendsNoMore() {
    QFETCH(QByteArray, step);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, next);
    // Answers come long after their frames, so that Ctrl+C lands while one is awaited.
    BoardProcess board({"--delay", "1500"});
    QVERIFY(!board.device().isEmpty());
    QTemporaryDir dir;
    QVERIFY(QFile::copy(QStringLiteral(KERV_SOURCE_DIR "/examples/parameters.json"),
                        dir.filePath("parameters.json")));
    const QString plan = written(dir, "plan.toml", "[[step]]\nname = \"受测\"\n" + step + R"(
[[end]]
name = "等待"
do = "wait"
seconds = 3

[[end]]
name = "停止电机1"
do = "stop"
motor = 1

[[end]]
name = "停止电机2"
do = "stop"
motor = 2
)");
    QProcess process;
    process.start(QStringLiteral(KERV_CTL_PATH), {"--port", board.device(), "--timeout", "5000",
                                                  "--json", "test", plan, "--serial", "I7"});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(board.frames().contains(first), kPatience);
    ::kill(pid_t(process.processId()), SIGINT);
    const Run run = withSteps(finished(process));
    QVERIFY2(run.status == 130, qPrintable(described(run)));
    QCOMPARE(stepNamed(run, "受测").value("message").toString(), QStringLiteral("已中断"));
    const QList<QByteArray> frames = board.framesOnceQuiet();
    QVERIFY2(!frames.contains(next), qPrintable(described(run)));
    QCOMPARE(frames.mid(frames.indexOf(first) + 1, 2), kEndFrames.mid(0, 2));
}

// A prompt holds the plan until the operator presses Enter; an input that ends instead is an
// error, and the steps after it are skipped.
void TestStation::promptWaitsForEnter_data() {
    QTest::addColumn<bool>("enter");
    QTest::newRow("Enter") << true;
    QTest::newRow("the input closed") << false;
}

void TestStation::promptWaitsForEnter() {
    QFETCH(bool, enter);
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    QTemporaryDir dir;
    const QString plan = written(dir, "plan.toml", R"([[step]]
name = "夹具"
do = "prompt"
text = "请插上夹具"

[[step]]
name = "LED"
do = "led"
on = true
)");
    QProcess process;
    process.start(QStringLiteral(KERV_CTL_PATH),
                  {"--port", board.device(), "--json", "test", plan, "--serial", "P1"});
    QVERIFY(process.waitForStarted());
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT(
        QString::fromUtf8(err += process.readAllStandardError()).contains("P1：请插上夹具"),
        kPatience);
    QVERIFY(!board.framesOnceQuiet().contains(kLedOn));
    if (enter) {
        process.write("\n");
    } else {
        process.closeWriteChannel();
    }
    const Run run = withSteps(finished(process));
    QVERIFY2(run.status == (enter ? 0 : 1), qPrintable(described(run)));
    QCOMPARE(stepNamed(run, "夹具").value("outcome").toString(),
             enter ? QStringLiteral("PASS") : QStringLiteral("ERROR"));
    QCOMPARE(board.framesOnceQuiet().contains(kLedOn), enter);
}

// A plan or a command line that cannot run is refused whole, naming the file, the line and the
// cause, with nothing sent.
void TestStation::refusedBeforeAnythingIsSent_data() {
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("says");
    const QByteArray led = "[[step]]\nname = \"LED\"\ndo = \"led\"\non = true\n";
    const QStringList one{"--serial", "SN1"};
    QTest::newRow("unknown step") << QByteArray("[[step]]\nname = \"a\"\ndo = \"jump\"\n") << one
                                  << 3 << "未知的步骤：jump";
    QTest::newRow("unknown key") << led + "colour = \"red\"\n"
                                 << one << 5 << "led 步骤没有键 colour";
    QTest::newRow("value out of range")
        << QByteArray("[[step]]\nname = \"a\"\ndo = \"set\"\nvalues = { speed = 99999 }\n") << one
        << 4 << "speed=99999 无效";
    QTest::newRow("not a whole number")
        << QByteArray("[[step]]\nname = \"a\"\ndo = \"read\"\nexpect = { accel = [10, 20.5] }\n")
        << one << 4 << "accel=20.5 无效";
    QTest::newRow("missing parameter file")
        << QByteArray("[[step]]\nname = \"a\"\ndo = \"apply\"\nfile = \"nowhere.json\"\n") << one
        << 4 << "无法读取参数集 nowhere.json";
    QTest::newRow("a wait too long")
        << QByteArray("\n[[end]]\nname = \"a\"\ndo = \"wait\"\nseconds = 7200\n") + led << one << 5
        << "seconds 无效";
    QTest::newRow("an end section that leaves motor 2 running")
        << led + "\n[[end]]\nname = \"停\"\ndo = \"stop\"\nmotor = 1\n"
        << one << 6 << "结束段没有停止电机2的步骤";
    QTest::newRow("a step name twice") << led + led << one << 5 << "步骤名“LED”用了两次";
    QTest::newRow("TOML syntax") << QByteArray("[[step]]\nname = \"a\"\ndo =\n") << one << 3
                                 << "TOML 语法错误";
    QTest::newRow("a record in a folder that is not there")
        << led << QStringList{"--serial", "SN1", "--junit", "/nonexistent/results.xml"} << 0
        << "文件夹 /nonexistent 不存在";
    QTest::newRow("no serial number") << led << QStringList() << 0 << "需要每个串口一个 --serial";
    QTest::newRow("a blank serial number")
        << led << QStringList{"--serial", "  "} << 0 << "序列号为空";
    QTest::newRow("a serial number twice")
        << led << QStringList{"--serial", "SN1", "--serial", "SN1", "--port", "9"} << 0
        << "序列号 SN1 给出了两次";
}

void TestStation::refusedBeforeAnythingIsSent() {
    QFETCH(QByteArray, plan);
    QFETCH(QStringList, serials);
    QFETCH(int, line);
    QFETCH(QString, says);
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    QTemporaryDir dir;
    const QString path = written(dir, "plan.toml", plan);
    const Run run = station(QStringList{"--port", board.device(), "test", path} + serials);
    QVERIFY2(run.status == 2, qPrintable(described(run)));
    QVERIFY2(run.err.contains(says), qPrintable(described(run)));
    if (line > 0) {
        QVERIFY2(run.err.contains(QStringLiteral("%1:%2：").arg(path).arg(line)),
                 qPrintable(described(run)));
    }
    QVERIFY(board.framesOnceQuiet().isEmpty());
}

// Sixteen boards at once, each its own serial number: one suite a board in the JUnit file,
// each with its own port, one row a board in the log, and each board's own end section.
void TestStation::sixteenBoardsOneRecordEach() {
    std::vector<std::unique_ptr<BoardProcess>> boards;
    QStringList arguments{"--json"};
    QStringList serials;
    for (int i = 1; i <= 16; ++i) {
        boards.push_back(std::make_unique<BoardProcess>());
        QVERIFY(!boards.back()->device().isEmpty());
        serials << QStringLiteral("SN%1").arg(i, 4, 10, QLatin1Char('0'));
        arguments << "--port" << boards.back()->device() << "--serial" << serials.back();
    }
    QTemporaryDir dir;
    const QString junit = dir.filePath("results.xml");
    const QString log = dir.filePath("station.csv");
    const Run run =
        station(arguments + QStringList{"test", kExamplePlan, "--junit", junit, "--log", log});
    QVERIFY2(run.status == 0, qPrintable(described(run)));
    QCOMPARE(run.boards.size(), 16);
    QCOMPARE(run.steps.size(), 16 * kExampleSteps);

    const QJsonArray suites = junitRead(junit).value("suites").toArray();
    QCOMPARE(suites.size(), 16);
    for (int i = 0; i < 16; ++i) {
        const QJsonObject suite = suites[i].toObject();
        QCOMPARE(suite.value("name").toString(), serials[i]);
        QCOMPARE(suite.value("properties").toObject().value("port").toString(),
                 boards[size_t(i)]->device());
        QCOMPARE(suite.value("tests").toInt(), kExampleSteps);
        QCOMPARE(suite.value("failures").toInt() + suite.value("errors").toInt(), 0);
        const QList<QByteArray> frames = boards[size_t(i)]->framesOnceQuiet();
        QCOMPARE(frames.mid(frames.size() - 4), kEndFrames);
    }
    const QList<QByteArray> rows = readAll(log).split('\n');
    QCOMPARE(rows.size(), 18);  // the names, 16 rows, and after the last line end nothing
    QCOMPARE(rows.first(), QByteArray("time,serial,station,operator,port,verdict,failed_steps,"
                                      "sent_steps,seconds,plan_sha256,version"));
    QSet<QString> logged;
    for (const QByteArray& row : rows.mid(1, 16)) {
        const QList<QByteArray> fields = row.split(',');
        QCOMPARE(fields.size(), 11);
        QCOMPARE(fields[5], QByteArray("PASS"));
        // The time with its offset from UTC.
        QVERIFY2(QDateTime::fromString(QString::fromLatin1(fields[0]), Qt::ISODate).isValid() &&
                     (fields[0].endsWith('Z') || fields[0].contains('+') ||
                      fields[0].lastIndexOf('-') > 9),
                 fields[0].constData());
        logged << QString::fromUtf8(fields[1]);
    }
    QCOMPARE(logged, QSet<QString>(serials.begin(), serials.end()));
}

// kerv-ctl test --station: three sockets, the second left out with "-"; each board tested
// has its own JUnit and JSON file in the station file's folders (relative to the file), its
// row in the log and its record in the results store with its socket; the socket left out
// gets nothing.
void TestStation::stationFileRecordsEachBoard() {
    std::vector<std::unique_ptr<BoardProcess>> boards;
    QStringList devices;
    for (int i = 0; i < 3; ++i) {
        boards.push_back(std::make_unique<BoardProcess>());
        QVERIFY(!boards.back()->device().isEmpty());
        devices << boards.back()->device();
    }
    QTemporaryDir dir;
    const QString file = stationFile(dir, devices);
    QVERIFY(!file.isEmpty());
    const QString db = dir.filePath("results.sqlite");
    const Run run = station({"--json", "test", "--station", file, "--serial", "SN0001", "--serial",
                             "-", "--serial", "SN0003", "--operator", "张三", "--db", db});
    QVERIFY2(run.status == 0, qPrintable(described(run)));
    QCOMPARE(run.boards.size(), 2);
    QCOMPARE(run.steps.size(), 2 * kExampleSteps);
    QVERIFY(boards[1]->framesOnceQuiet().isEmpty());

    const QString records = dir.filePath("records");
    const QStringList junits = filesIn(records + "/junit");
    const QStringList reports = filesIn(records + "/report");
    QCOMPARE(junits.size(), 2);
    QCOMPARE(reports.size(), 2);
    for (const auto& [index, serial, socket] :
         {std::make_tuple(0, QStringLiteral("SN0001"), QStringLiteral("A")),
          std::make_tuple(1, QStringLiteral("SN0003"), QStringLiteral("C"))}) {
        QVERIFY2(junits[index].startsWith(serial + u'_') && junits[index].endsWith(".xml"),
                 qPrintable(junits[index]));
        const QJsonArray suites =
            junitRead(records + "/junit/" + junits[index]).value("suites").toArray();
        QCOMPARE(suites.size(), 1);
        QCOMPARE(suites[0].toObject().value("name").toString(), serial);
        QCOMPARE(suites[0].toObject().value("properties").toObject().value("station").toString(),
                 QStringLiteral("工位1"));
        QVERIFY2(reports[index].startsWith(serial + u'_') && reports[index].endsWith(".json"),
                 qPrintable(reports[index]));
        const QJsonArray reported =
            readJson(records + "/report/" + reports[index]).value("boards").toArray();
        QCOMPARE(reported.size(), 1);
        const QJsonObject board = reported[0].toObject();
        QCOMPARE(board.value("serial").toString(), serial);
        QCOMPARE(board.value("socket").toString(), socket);
        QCOMPARE(board.value("port").toString(), devices[index * 2]);
        QCOMPARE(board.value("operator").toString(), QStringLiteral("张三"));
        QCOMPARE(board.value("verdict").toString(), QStringLiteral("PASS"));
        const QList<QByteArray> frames = boards[size_t(index * 2)]->framesOnceQuiet();
        QCOMPARE(frames.mid(frames.size() - 4), kEndFrames);
    }
    const QList<QByteArray> rows = readAll(records + "/station.csv").split('\n');
    QCOMPARE(rows.size(), 4);  // the names, 2 rows, nothing after the last line end
    QVERIFY(rows[1].contains(",SN0001,工位1,") != rows[2].contains(",SN0001,工位1,"));

    const CtlRun exported = ctl({"results", "export", "--db", db});
    QVERIFY2(exported.status == 0, qPrintable(described(exported)));
    QMap<QString, QString> stored;  // serial: socket
    for (const QJsonValue& each :
         QJsonDocument::fromJson(exported.out.toUtf8()).object().value("runs").toArray()) {
        const QJsonObject stored_run = each.toObject();
        QCOMPARE(stored_run.value("station").toString(), QStringLiteral("工位1"));
        QCOMPARE(stored_run.value("verdict").toString(), QStringLiteral("PASS"));
        stored.insert(stored_run.value("serial").toString(), stored_run.value("socket").toString());
    }
    QCOMPARE(stored, (QMap<QString, QString>{{"SN0001", "A"}, {"SN0003", "C"}}));
}

// The station file's retest limit in place of the plan's (the example plan has none): a serial
// that has used its attempts is refused with nothing sent.
void TestStation::stationFileRetestLimit() {
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    QTemporaryDir dir;
    const QString file = stationFile(dir, {board.device()}, "retest_limit = 0\n");
    QVERIFY(!file.isEmpty());
    const QStringList arguments{
        "test", "--station", file, "--serial", "SN0007", "--db", dir.filePath("results.sqlite")};
    const CtlRun first = ctl(arguments);
    QVERIFY2(first.status == 0, qPrintable(described(first)));
    QVERIFY(!board.framesOnceQuiet().isEmpty());
    const qsizetype sent = board.frames().size();
    const CtlRun again = ctl(arguments);
    QVERIFY2(again.status == 2 && again.err.contains("SN0007"), qPrintable(described(again)));
    QCOMPARE(board.framesOnceQuiet().size(), sent);
}

// What a station file makes wrong on the command line: status 2, the reason, nothing sent to
// any board and no record begun.
void TestStation::stationFileRefusedBeforeAnythingIsSent_data() {
    QTest::addColumn<QStringList>("arguments");  // FILE stands for the station file
    QTest::addColumn<QString>("says");
    QTest::newRow("a serial off the pattern")
        << QStringList{"test", "--station", "FILE", "--serial", "SN0001", "--serial", "SN12"}
        << "插座 B：序列号 SN12 不符合工位的格式";
    QTest::newRow("a serial twice")
        << QStringList{"test", "--station", "FILE", "--serial", "SN0001", "--serial", "SN0001"}
        << "序列号 SN0001 给出了两次（插座 A 和 B）";
    QTest::newRow("a serial fewer than sockets")
        << QStringList{"test", "--station", "FILE", "--serial", "SN0001"} << "有 2 个插座";
    QTest::newRow("every socket left out")
        << QStringList{"test", "--station", "FILE", "--serial", "-", "--serial", ""}
        << "没有要测试的插座";
    QTest::newRow("a plan as well") << QStringList{"test",     kExamplePlan, "--station", "FILE",
                                                   "--serial", "SN0001",     "--serial",  "-"}
                                    << "不再给出测试计划";
    QTest::newRow("a port as well")
        << QStringList{"--port",   "/dev/null", "test",     "--station", "FILE",
                       "--serial", "SN0001",    "--serial", "-"}
        << "--port 不能与工位文件";
    QTest::newRow("a log as well")
        << QStringList{"test",     "--station", "FILE",  "--serial", "SN0001",
                       "--serial", "-",         "--log", "x.csv"}
        << "--log 不能与工位文件";
}

void TestStation::stationFileRefusedBeforeAnythingIsSent() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    BoardProcess first;
    BoardProcess second;
    QVERIFY(!first.device().isEmpty() && !second.device().isEmpty());
    QTemporaryDir dir;
    const QString file = stationFile(dir, {first.device(), second.device()});
    QVERIFY(!file.isEmpty());
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^FILE$")), file);
    const CtlRun run = ctl(arguments + QStringList{"--db", dir.filePath("results.sqlite")});
    QVERIFY2(run.status == 2, qPrintable(described(run)));
    QVERIFY2(run.err.contains(says), qPrintable(described(run)));
    QVERIFY(first.framesOnceQuiet().isEmpty());
    QVERIFY(second.framesOnceQuiet().isEmpty());
    QVERIFY(!QFileInfo::exists(dir.filePath("records")));
}

// The log after a run killed with SIGKILL: the row of the earlier run and the row of the board
// that had finished are whole; the board still under test has none.
void TestStation::logKeepsWholeRowsAfterSigkill() {
    BoardProcess quick;
    BoardProcess silent({"--silent"});
    QVERIFY(!quick.device().isEmpty() && !silent.device().isEmpty());
    QTemporaryDir dir;
    const QString log = dir.filePath("station.csv");
    const QString shortPlan =
        written(dir, "short.toml", "[[step]]\nname = \"LED\"\ndo = \"led\"\non = true\n");
    const Run first = station({"--port", quick.device(), "test", shortPlan, "--serial", "EARLIER",
                               "--station", "工位,1", "--log", log});
    QVERIFY2(first.status == 0, qPrintable(described(first)));
    const QString longPlan = written(dir, "long.toml", R"([[step]]
name = "读速度"
do = "read"
expect = { speed = 200 }

[[step]]
name = "等待"
do = "wait"
seconds = 600
)");
    QProcess process;
    process.start(QStringLiteral(KERV_CTL_PATH),
                  {"--port", quick.device(), "--port", silent.device(), "--timeout", "200", "test",
                   longPlan, "--serial", "WAITING", "--serial", "SILENT", "--log", log});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(readAll(log).count('\n') == 3, kPatience);
    ::kill(pid_t(process.processId()), SIGKILL);
    QVERIFY(process.waitForFinished(kPatience));
    const QByteArray text = readAll(log);
    QVERIFY(text.endsWith('\n'));
    const QList<QByteArray> rows = text.split('\n');
    QCOMPARE(rows.size(), 4);
    QVERIFY2(rows[1].contains(",EARLIER,\"工位,1\",,") && rows[1].contains(",PASS,,"),
             rows[1].constData());
    QVERIFY2(rows[2].contains(",SILENT,") && rows[2].contains(",ERROR,读速度"),
             rows[2].constData());
}

// Records that find the disk full: the run says so, naming each file, and ends with status 4
// rather than 0; a JUnit record of an earlier run stays as it was, a new JSON one is not left
// behind empty, and the CSV log holds no part of a row.
void TestStation::recordsOnAFullDisk() {
    SmallDisk disk;
    if (!disk.ok()) {
        QSKIP(qPrintable(disk.why()));
    }
    const QString earlier = disk.filePath(QStringLiteral("earlier.xml"));
    QFile file(earlier);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("<testsuites/>") == 13);
    file.close();
    QVERIFY(disk.fill());
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    const QString log = disk.filePath(QStringLiteral("station.csv"));
    const Run run =
        station({"--port", board.device(), "test", kExamplePlan, "--serial", "SN0001", "--junit",
                 earlier, "--report", disk.filePath("new.json"), "--log", log});
    QVERIFY2(run.status == 4, qPrintable(described(run)));
    QVERIFY2(run.err.contains(QStringLiteral("记录文件 %1 写入失败：磁盘已满").arg(log)),
             qPrintable(run.err));
    QCOMPARE(readAll(log), QByteArray());
    for (const QString& name : {earlier, disk.filePath("new.json")}) {
        QVERIFY2(run.err.contains(name + QStringLiteral(" 写入失败：磁盘已满")),
                 qPrintable(run.err));
    }
    QCOMPARE(readAll(earlier), QByteArray("<testsuites/>"));
    QVERIFY(!disk.files().contains(QStringLiteral("new.json")));
}

QTEST_GUILESS_MAIN(TestStation)
#include "tst_station.moc"
