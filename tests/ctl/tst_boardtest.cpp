// SPDX-License-Identifier: MIT
// One board at one socket through the station's engine, as a window drives it, against a real
// kerv-board on a pseudo-terminal: the port open only while its board is tested (or held open
// across boards), each step shown as it starts and as it ends, the operator's yes and no from
// a window's buttons, and an interrupt that runs the end section before finished().
#include <QMetaObject>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "boardprocess.h"
#include "checksum.h"
#include "ctl/boardtest.h"
#include "ctl/exchange.h"
#include "ctl/job.h"
#include "ctl/plan.h"
#include "ctl/stationoutputs.h"
#include "ctlprocess.h"

namespace {

constexpr int kPatience = 20000;

const QList<QByteArray> kEndFrames{frame("ffaa01030600000000"), frame("ffaa01040600000000"),
                                   frame("ffaa01000c05000000"), frame("ffaa01000c05030000")};

// The operator at a window's tile: answers each question as the test tells it, from the event
// loop, and keeps what was asked.
class TileOperator : public Ctl::OperatorAnswers {
public:
    explicit TileOperator(Ctl::OperatorReply reply) : m_reply(reply) {}
    int ask(const Ctl::OperatorQuestion& question, Answered answered) override {
        asked << question;
        QMetaObject::invokeMethod(
            qApp, [answered, reply = m_reply] { answered(reply, QString()); },
            Qt::QueuedConnection);
        return int(asked.size());
    }
    void withdraw(int) override {}

    QList<Ctl::OperatorQuestion> asked;

private:
    Ctl::OperatorReply m_reply;
};

std::shared_ptr<const Ctl::Plan> planOf(const QTemporaryDir& dir, const QByteArray& text) {
    QString error;
    std::optional<Ctl::Plan> plan = Ctl::loadPlan(written(dir, "plan.toml", text), &error);
    if (!plan) {
        qWarning() << error;
        return nullptr;
    }
    return std::make_shared<const Ctl::Plan>(std::move(*plan));
}

const QByteArray kJudgePlan = R"([[step]]
name = "设备ID"
do = "id"
expect = 1

[[step]]
name = "LED点亮"
do = "led"
on = true

[[step]]
name = "目测LED"
do = "judge"
question = "LED 亮了吗？"
)";

// Whether the test itself can open the device now: not while a BoardTest holds it.
bool openable(const QString& device) {
    QSerialPort port(device);
    const bool opened = port.open(QIODevice::ReadWrite);
    port.close();
    return opened;
}

Ctl::BoardTestSetup setupFor(const std::shared_ptr<const Ctl::Plan>& plan, const QString& device,
                             const QString& serial) {
    Ctl::BoardTestSetup setup;
    setup.plan = plan;
    setup.port = device;
    setup.socket = QStringLiteral("A");
    setup.serial = serial;
    setup.station = QStringLiteral("工位1");
    return setup;
}

}  // namespace

class TestBoardTest : public QObject {
    Q_OBJECT
private slots:
    void portOpenOnlyForItsRun_data();
    void portOpenOnlyForItsRun();
    void interruptRunsTheEndSection();
    void heldPortStaysOpenAcrossBoards();
    void recordFilesOneABoard();
};

// The operator's yes passes the board and no fails it; the steps are shown as they start, in
// the plan's order, and end as the record has them; the port is the test's to open before the
// run and again once finished() came.
void TestBoardTest::portOpenOnlyForItsRun_data() {
    QTest::addColumn<int>("reply");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("yes") << int(Ctl::OperatorReply::Yes) << "PASS";
    QTest::newRow("no") << int(Ctl::OperatorReply::No) << "FAIL";
}

void TestBoardTest::portOpenOnlyForItsRun() {
    QFETCH(int, reply);
    QFETCH(QString, verdict);
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    QTemporaryDir dir;
    const auto plan = planOf(dir, kJudgePlan);
    QVERIFY(plan);
    TileOperator tile{Ctl::OperatorReply(reply)};
    Ctl::BoardTest test(setupFor(plan, board.device(), QStringLiteral("SN0001")), tile);
    QSignalSpy started(&test, &Ctl::BoardTest::stepStarted);
    QSignalSpy done(&test, &Ctl::BoardTest::stepDone);
    QSignalSpy finished(&test, &Ctl::BoardTest::finished);
    QVERIFY(openable(board.device()));
    QCOMPARE(test.record().serial, QStringLiteral("SN0001"));

    test.start();
    QVERIFY(test.running());
    QVERIFY(!openable(board.device()));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kPatience);
    QVERIFY(test.isFinished() && !test.running());
    QVERIFY(openable(board.device()));

    const Ctl::BoardRecord& record = test.record();
    QCOMPARE(Ctl::outcomeName(record.verdict), verdict);
    QCOMPARE(record.socket, QStringLiteral("A"));
    QCOMPARE(record.station, QStringLiteral("工位1"));
    QStringList startedNames;
    for (const QList<QVariant>& each : std::as_const(started)) {
        startedNames << each.at(0).toString();
    }
    QStringList recorded;
    for (const Ctl::StepRecord& step : record.steps) {
        recorded << step.name;
    }
    QCOMPARE(startedNames, recorded);
    QCOMPARE(startedNames.mid(0, 3), (QStringList{"设备ID", "LED点亮", "目测LED"}));
    QCOMPARE(done.size(), int(record.steps.size()));
    QCOMPARE(tile.asked.size(), 1);
    QCOMPARE(tile.asked[0].serial, QStringLiteral("SN0001"));
    QVERIFY(tile.asked[0].yesNo);
    QCOMPARE(record.steps[2].answer, std::optional<bool>(reply == int(Ctl::OperatorReply::Yes)));
    QCOMPARE(test.failureText().isEmpty(), verdict == QLatin1String("PASS"));
    const QList<QByteArray> frames = board.framesOnceQuiet();
    QCOMPARE(frames.mid(frames.size() - 4), kEndFrames);
}

// Closing the window while a board waits: the step under way ends, the end section's frames
// reach the board, and only then does finished() come.
void TestBoardTest::interruptRunsTheEndSection() {
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    QTemporaryDir dir;
    const auto plan = planOf(dir, R"([[step]]
name = "电机1运行"
do = "run"
motor = 1

[[step]]
name = "等待"
do = "wait"
seconds = 600
)");
    QVERIFY(plan);
    TileOperator tile{Ctl::OperatorReply::Yes};
    Ctl::BoardTest test(setupFor(plan, board.device(), QStringLiteral("SN0002")), tile);
    QSignalSpy started(&test, &Ctl::BoardTest::stepStarted);
    QSignalSpy finished(&test, &Ctl::BoardTest::finished);
    test.start();
    QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty() && started.last().at(0).toString() == "等待",
                             kPatience);
    test.interrupt();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kPatience);
    const Ctl::BoardRecord& record = test.record();
    QCOMPARE(record.status, int(Ctl::kInterrupted));
    QCOMPARE(Ctl::outcomeName(record.steps.at(1).outcome), QStringLiteral("ERROR"));
    const QList<QByteArray> frames = board.framesOnceQuiet();
    QCOMPARE(frames.mid(frames.size() - 4), kEndFrames);
    QVERIFY(openable(board.device()));
}

// A socket that holds its port: two boards one after the other on one open port, each with the
// address of its own setup, and the port still the socket's after both.
void TestBoardTest::heldPortStaysOpenAcrossBoards() {
    BoardProcess board({"--ids", "1,5"});
    QVERIFY(!board.device().isEmpty());
    QTemporaryDir dir;
    const auto plan = planOf(dir, R"([[step]]
name = "读取输入"
do = "inputs"
expect = { in1 = false }
)");
    QVERIFY(plan);
    Ctl::Trace trace;
    Ctl::Exchange held(board.device(), 0, 1, &trace, false);
    QVERIFY2(held.open().isEmpty(), "the test's own open");
    TileOperator tile{Ctl::OperatorReply::Yes};
    for (const auto& [serial, address] : {std::make_pair(QStringLiteral("SN0003"), 5),
                                          std::make_pair(QStringLiteral("SN0004"), 1)}) {
        Ctl::BoardTestSetup setup = setupFor(plan, board.device(), serial);
        setup.address = quint8(address);
        Ctl::BoardTest test(setup, tile, held, QString());
        QSignalSpy finished(&test, &Ctl::BoardTest::finished);
        test.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kPatience);
        QVERIFY2(test.failureText().isEmpty(), qPrintable(test.failureText()));
        QCOMPARE(test.record().address, address);
        QVERIFY(!openable(board.device()));
    }
    const QList<QByteArray> frames = board.framesOnceQuiet();
    QCOMPARE(frames.first(), frame("ffaa05000c05090000"));
    QCOMPARE(frames.mid(frames.size() - 4), kEndFrames);
    held.end();
    QTRY_VERIFY_WITH_TIMEOUT(openable(board.device()), kPatience);
}

// A board's record files: named by its serial, made safe for a file name, and by its start;
// a second board of the same serial in the same second gets a file of its own.
void TestBoardTest::recordFilesOneABoard() {
    QTemporaryDir dir;
    Ctl::BoardRecord board;
    board.serial = QStringLiteral("../SN 1:2*?工位");
    board.started = QDateTime(QDate(2027, 1, 4), QTime(8, 30, 5)).toMSecsSinceEpoch();
    const QString first = Ctl::StationOutputs::boardFileName(dir.path(), board, ".xml");
    QCOMPARE(first, dir.filePath("___SN_1_2__工位_20270104-083005.xml"));
    QVERIFY(!written(dir, QFileInfo(first).fileName(), "x").isEmpty());
    QCOMPARE(Ctl::StationOutputs::boardFileName(dir.path(), board, ".xml"),
             dir.filePath("___SN_1_2__工位_20270104-083005-2.xml"));
}

QTEST_GUILESS_MAIN(TestBoardTest)
#include "tst_boardtest.moc"
