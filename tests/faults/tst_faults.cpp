// SPDX-License-Identifier: MIT
#if defined(__SANITIZE_ADDRESS__)
#define KERV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KERV_ASAN 1
#endif
#endif
#include <cstddef>
#if KERV_ASAN
// Exported by the AddressSanitizer runtime; gcc ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "board/ptyboard.h"
#include "console/logview.h"
#include "console/monitorfrm.h"
#include "console/statusbar.h"
#include "link/serialcontrol.h"
#include "pty.h"
#include "receive/receive.h"
#include "receive/receiver.h"
#include "receive/record.h"
#include "windowprobe.h"

namespace {

const QByteArray ReadIdFrame = QByteArray::fromHex("ffaabe00000000000067");
const QByteArray ReadDataFrame = QByteArray::fromHex("ffaa01030f00000000bc");
const QByteArray DistanceAck = QByteArray::fromHex("ffef0103030000");
const QByteArray SaveAck = QByteArray::fromHex("ffef01030e0000");
const QColor Red(255, 0, 0);
const QColor Green(0, 255, 0);

// CPU time of this process, user and system, in seconds.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Bytes of heap in use, freed blocks not counted (under AddressSanitizer its own count, as
// freed blocks stay in its quarantine for a while).
qint64 heapInUse() {
#if KERV_ASAN
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    return qint64(mallinfo2().uordblks);
#endif
}

// True when the log is made of whole entries: one or two hexadecimal digits, then a blank.
bool wholeEntries(const QString& log) {
    const QStringList entries = log.split(QLatin1Char(' '));
    for (qsizetype i = 0; i + 1 < entries.size(); ++i) {
        bool ok = false;
        const QString& entry = entries[i];
        if (entry.size() < 1 || entry.size() > 2 || entry != entry.toUpper() ||
            (entry.toInt(&ok, 16), !ok)) {
            return false;
        }
    }
    return entries.last().isEmpty();
}

// A 67-byte readout answer whose motor-1 record holds values the window does not start with.
QByteArray readoutAnswer() {
    QByteArray answer(Wire::kReadoutSize, '\0');
    const QByteArray head = QByteArray::fromHex("ffef01030f0000");
    answer.replace(0, head.size(), head);
    const QByteArray record = QByteArray::fromHex(
        "d204"      // microsteps 1234
        "96"        // step angle 1.5
        "00000000"  //
        "a08601"    // distance 100000
        "00"        //
        "00"        // direction reverse
        "3930"      // start frequency 12345
        "6400"      // acc./dec. 100
        "e803"      // speed 1000
        "0000"      //
        "02020101"  // run mode 2, stop mode 2, homing 1, mode-5 type 1
        "07");      // device ID 7
    answer.replace(7, record.size(), record);
    return answer;
}

}  // namespace

// The real window over the real serial control, against a board that misbehaves: one that
// dies, falls silent, answers in pieces or floods the line, and ports that are no ports.
class TestFaults : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void linkLost_data();
    void linkLost();
    void silentAfterReadRequest();
    void misbehavingBoard_data();
    void misbehavingBoard();
    void twoAnswersInOneChunk();
    void noisyLineStillTimesOut_data();
    void noisyLineStillTimesOut();
    void cutReadoutGivesBackAnswers();
    void shortReadCodeBeforeReadout_data();
    void shortReadCodeBeforeReadout();
    void strayByteThenByteByByte();
    void echoingAdapter_data();
    void echoingAdapter();
    void flood_data();
    void flood();
    void notAPort_data();
    void notAPort();

private:
    void startWindow(const PortMap& ports);
    void click(Control name);
    void setText(Control name, const QString& text);
    QString text(Control name);
    QColor face(Control name);
    QList<QMessageBox*> visibleBoxes();
    QString shown(const char* section);
    void connectTo(int number);
    bool connectedTo(const QString& device);
    void pointLinkAt(const QString& device);
    // kerv-board started with `options`; its pseudo-terminal, or empty.
    QString startBoard(QProcess& board, const QStringList& options);

    QTemporaryDir m_dir;
    QString m_link;
    std::unique_ptr<SerialControl> m_comm;
    std::unique_ptr<Monitorfrm> m_window;
};

void TestFaults::init() {
    QVERIFY(m_dir.isValid());
    // The console opens the board through a link, so a board that comes back on another
    // pseudo-terminal is reached by the same port number, as a re-plugged adapter is.
    m_link = m_dir.filePath(QStringLiteral("ttyBoard"));
}

void TestFaults::cleanup() {
    m_window.reset();
    m_comm.reset();
    QFile::remove(m_link);
}

void TestFaults::startWindow(const PortMap& ports) {
    m_comm = std::make_unique<SerialControl>(ports);
    m_window = std::make_unique<Monitorfrm>(*m_comm);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestFaults::click(Control name) {
    clickButton(*m_window, name);
}

void TestFaults::setText(Control name, const QString& text) {
    m_window->controls().setText(name, text);
}

QString TestFaults::text(Control name) {
    return m_window->controls().text(name);
}

QColor TestFaults::face(Control name) {
    return paintedFace(*control(*m_window, name));
}

QList<QMessageBox*> TestFaults::visibleBoxes() {
    QList<QMessageBox*> boxes;
    for (QMessageBox* box : m_window->findChildren<QMessageBox*>()) {
        if (box->isVisible()) {
            boxes << box;
        }
    }
    return boxes;
}

void TestFaults::connectTo(int number) {
    setText(Control::Text2, QString::number(number));
    click(Control::Command1);
}

// The window with `device` as port 1, connected to it; false when the port did not open.
bool TestFaults::connectedTo(const QString& device) {
    PortMap ports;
    ports.setDevice(1, device);
    startWindow(ports);
    connectTo(1);
    return m_comm->PortOpen();
}

void TestFaults::pointLinkAt(const QString& device) {
    QFile::remove(m_link);
    QVERIFY(QFile::link(device, m_link));
}

void TestFaults::linkLost_data() {
    QTest::addColumn<bool>("boardProcess");
    QTest::newRow("pty master closed") << false;
    QTest::newRow("board process killed") << true;
}

// The far side goes away while the port is open: Qt then reports a read error on every
// turn of the event loop. The operator hears of it once, the console does not spin, and a
// board that comes back behind the same name is reopened by itself.
void TestFaults::linkLost() {
    QFETCH(bool, boardProcess);
    PtyPair pair;
    QProcess board;
    if (boardProcess) {
        board.start(QStringLiteral(KERV_BOARD_PATH), QStringList{});
        QVERIFY(board.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(board.canReadLine(), 10000);
        const QByteArray ready = board.readLine().trimmed();
        QVERIFY2(ready.startsWith("ready "), ready.constData());
        pointLinkAt(QString::fromLocal8Bit(ready.mid(6)));
    } else {
        QVERIFY(pair.ok());
        pointLinkAt(pair.slavePath());
    }
    QVERIFY(connectedTo(m_link));
    click(Control::Command25);
    if (boardProcess) {
        QTRY_COMPARE(text(Control::Text16), QStringLiteral("FF EF BE 1 0 0 0 "));
    } else {
        QCOMPARE(pair.read(10), ReadIdFrame);
    }

    QSignalSpy lost(m_comm.get(), &SerialControl::linkLost);
    if (boardProcess) {
        ::kill(pid_t(board.processId()), SIGKILL);
        QVERIFY(board.waitForFinished());
    } else {
        pair.closeMaster();
    }
    // The name goes with the device, as /dev/serial/by-id/ loses an adapter pulled out.
    QVERIFY(QFile::remove(m_link));
    QTRY_COMPARE(lost.count(), 1);
    QTRY_COMPARE(visibleBoxes().size(), 1);

    // A console that still took the flood of read errors would burn a whole CPU here.
    const double cpuBefore = cpuSeconds();
    QTest::qWait(1000);
    const double cpuUsed = cpuSeconds() - cpuBefore;
    QVERIFY2(cpuUsed < 0.3, qPrintable(QStringLiteral("%1 s of CPU in 1 s idle").arg(cpuUsed)));
    QCOMPARE(lost.count(), 1);
    QVERIFY(!m_comm->PortOpen());
    const QList<QMessageBox*> boxes = visibleBoxes();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.front()->text().contains(QStringLiteral("连接已断开")),
             qPrintable(boxes.front()->text()));
    QVERIFY(boxes.front()->text().contains(m_link));
    boxes.front()->accept();

    // Still usable: a command says the device is away and awaited.
    click(Control::Command25);
    QTRY_COMPARE(visibleBoxes().size(), 1);
    QVERIFY2(visibleBoxes().front()->text().contains(QStringLiteral("正在等待它重新接入")),
             qPrintable(visibleBoxes().front()->text()));
    visibleBoxes().front()->accept();

    PtyPair back;
    QVERIFY(back.ok());
    pointLinkAt(back.slavePath());
    QTRY_VERIFY_WITH_TIMEOUT(m_comm->PortOpen(), 10000);
    QVERIFY(visibleBoxes().isEmpty());
    click(Control::Command25);
    QCOMPARE(back.read(10), ReadIdFrame);
    QVERIFY(back.write(QByteArray::fromHex("ffefbe09000000")));
    QTRY_COMPARE(text(Control::Text9), QStringLiteral("9"));
}

// A board that takes the read request and never answers: the wait for the readout holds back
// no other answer, and a readout that comes late still fills the fields.
void TestFaults::silentAfterReadRequest() {
    PtyPair pair;
    QVERIFY(pair.ok());
    QVERIFY(connectedTo(pair.slavePath()));

    click(Control::Command36);
    QCOMPARE(pair.read(10), ReadDataFrame);
    click(Control::Command36);
    QCOMPARE(pair.read(10), ReadDataFrame);
    click(Control::Command25);
    QCOMPARE(pair.read(10), ReadIdFrame);
    QCOMPARE(m_comm->RThreshold(), Wire::kAnswerSize);
    QVERIFY(pair.write(QByteArray::fromHex("ffefbe09000000")));
    QTRY_COMPARE(text(Control::Text9), QStringLiteral("9"));
    QTRY_VERIFY(m_window->receiver().tracker().pending().empty());

    QVERIFY(pair.write(readoutAnswer()));
    QTRY_COMPARE(text(Control::Text3), QStringLiteral("1234"));
    QCOMPARE(text(Control::Text1), QStringLiteral("1.5"));
    QCOMPARE(text(Control::Text6), QStringLiteral("100000"));
    QCOMPARE(text(Control::Combo5), QStringLiteral("反向"));
    QCOMPARE(text(Control::Text10), QStringLiteral("12345"));
    QCOMPARE(text(Control::Text7), QStringLiteral("1000"));
    QCOMPARE(text(Control::Text9), QStringLiteral("7"));
    QCOMPARE(m_comm->RThreshold(), Wire::kAnswerSize);
    QCOMPARE(text(Control::Text16).count(QLatin1Char(' ')), Wire::kAnswerSize + Wire::kReadoutSize);
}

void TestFaults::misbehavingBoard_data() {
    QTest::addColumn<int>("splitBytes");
    QTest::addColumn<bool>("strayFf");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("answers byte by byte") << 1 << false << 0;
    QTest::newRow("answers in threes") << 3 << false << 0;
    QTest::newRow("stray 0xFF before the first answer") << 0 << true << 0;
    QTest::newRow("answers late") << 0 << false << 400;
}

// The virtual board answers in pieces, late, or with a stray byte in front of its first
// answer: every answer is still recognised once, and the readout still fills the fields.
void TestFaults::misbehavingBoard() {
    QFETCH(int, splitBytes);
    QFETCH(bool, strayFf);
    QFETCH(int, delayMs);
    BoardOptions options;
    options.splitBytes = splitBytes;
    options.splitGapMs = 5;
    options.strayFf = strayFf;
    options.delayMs = delayMs;
    PtyBoard board(options);
    QString error;
    QVERIFY2(board.start(&error), qPrintable(error));
    QVERIFY(connectedTo(board.devicePath()));

    // The first answer of the run is the one a stray 0xFF lands in front of.
    click(Control::Command8);
    QCOMPARE(face(Control::Command8), Red);
    QTRY_COMPARE(face(Control::Command8), Green);
    QCOMPARE(text(Control::Text16), QStringLiteral("FF EF 1 3 3 0 0 "));

    board.board().setInput(1, true);
    click(Control::Command35);
    QTRY_COMPARE(face(Control::Shape4), Red);

    // The board keeps 1234 microsteps; the field is set back before reading them out.
    setText(Control::Text3, QStringLiteral("1234"));
    click(Control::Command16);
    setText(Control::Text3, QStringLiteral("8"));
    // The step angle's acknowledgement may still be on its way: the readout is found behind it.
    click(Control::Command36);
    QTRY_COMPARE(text(Control::Text3), QStringLiteral("1234"));
    QTRY_COMPARE(m_comm->RThreshold(), Wire::kAnswerSize);
    // Every answer logged whole: the distance, input, step-angle acknowledgement and readout.
    QTRY_COMPARE(text(Control::Text16).count(QLatin1Char(' ')),
                 3 * Wire::kAnswerSize + Wire::kReadoutSize);
}

// Two answers that reach the console together are both logged and both recognised.
void TestFaults::twoAnswersInOneChunk() {
    PtyPair pair;
    QVERIFY(pair.ok());
    QVERIFY(connectedTo(pair.slavePath()));
    click(Control::Command8);
    click(Control::Command34);
    QCOMPARE(pair.read(20).size(), 20);
    QCOMPARE(face(Control::Command34), Red);

    QVERIFY(pair.write(DistanceAck + SaveAck));
    QTRY_COMPARE(text(Control::Text16), QStringLiteral("FF EF 1 3 3 0 0 FF EF 1 3 E 0 0 "));
    QTRY_COMPARE(face(Control::Command8), Green);
    QCOMPARE(face(Control::Command34), Green);
}

QString TestFaults::shown(const char* section) {
    auto* label = m_window->findChild<QLabel*>(QString::fromLatin1(section));
    return label ? label->text() : QStringLiteral("(no section %1)").arg(section);
}

// A silent board on a line that is never quiet: the request is named unanswered once its
// time is up, and the bytes are not counted as answers.
void TestFaults::noisyLineStillTimesOut_data() {
    QTest::addColumn<QByteArray>("noise");
    QTest::addColumn<int>("everyMs");
    QTest::newRow("a lone FF every 100 ms") << QByteArray::fromHex("ff") << 100;
    QTest::newRow("endless FF EF 0F") << QByteArray::fromHex("ffef0f") << 3;
    QTest::newRow("another board's answers every 450 ms")
        << QByteArray::fromHex("ffef0503030000") << 450;
}

void TestFaults::noisyLineStillTimesOut() {
    QFETCH(QByteArray, noise);
    QFETCH(int, everyMs);
    PtyPair pair;
    QVERIFY(pair.ok());
    QVERIFY(connectedTo(pair.slavePath()));
    QTimer chatter;
    connect(&chatter, &QTimer::timeout, this, [&] { pair.write(noise); });
    chatter.start(everyMs);
    pair.write(noise);
    click(Control::Command35);
    QTRY_COMPARE_WITH_TIMEOUT(shown("notice"), QStringLiteral("无应答：读取IN1\\IN2"), 5000);
    QVERIFY2(shown("traffic").startsWith(QStringLiteral("发送 1 帧，应答 0 个")),
             qPrintable(shown("traffic")));
    chatter.stop();
}

// A readout cut at 20 bytes and then two whole answers: once the line is quiet, the answers
// inside what the readout took are found and applied.
void TestFaults::cutReadoutGivesBackAnswers() {
    PtyPair pair;
    QVERIFY(pair.ok());
    QVERIFY(connectedTo(pair.slavePath()));
    click(Control::Command36);
    click(Control::Command8);
    click(Control::Command34);
    QCOMPARE(pair.read(30).size(), 30);
    QVERIFY(pair.write(readoutAnswer().left(20) + DistanceAck + SaveAck));
    QTRY_COMPARE_WITH_TIMEOUT(face(Control::Command8), Green, 5000);
    QTRY_COMPARE(face(Control::Command34), Green);
    QCOMPARE(text(Control::Text3), QStringLiteral("8"));
    // The readout is said unanswered.
    const auto readoutUnanswered = [this] {
        Receive::TrafficRecord& record = m_window->record();
        record.publish();
        for (int row = 0; row < record.rowCount(); ++row) {
            if (record.row(row).kind == Receive::RecordRow::Kind::NoAnswer &&
                record.row(row).request == ReadDataFrame) {
                return true;
            }
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(readoutUnanswered(), 5000);
    // The bar names the board's last word: that unanswered readout where the acknowledgements
    // were credited in their time, else the save's acknowledgement, the later of the two, as
    // late (the line's quiet gap that gave them back ran past their time).
    QTRY_VERIFY_WITH_TIMEOUT(m_window->receiver().tracker().pending().empty(), 5000);
    QTest::qWait(3 * LinkStatusBar::kRefreshMs);
    const QString notice = shown("notice");
    QVERIFY2(notice == QStringLiteral("无应答：数据读取") ||
                 (notice.startsWith(QStringLiteral("迟到的应答（“数据保存”")) &&
                  notice.endsWith(QStringLiteral("确认：数据保存"))),
             qPrintable(notice));
}

// A 7-byte answer with the readout's code before the readout, and a readout that may be one.
void TestFaults::shortReadCodeBeforeReadout_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("microsteps");
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<bool>("doubtful");
    const QByteArray shortAnswer = QByteArray::fromHex("ffef01000f0000");
    QTest::newRow("short answer, then the readout") << shortAnswer + readoutAnswer() << "1234"
                                                    << "7" << false;
    QTest::newRow("short answer, the readout and the next answer")
        << shortAnswer + readoutAnswer() + DistanceAck << "1234"
        << "7" << false;
    // Taken whole, this readout's microstep count is 61439 (FF EF), which no sender can set.
    QByteArray mayBeTwo = readoutAnswer();
    mayBeTwo.replace(7, 5, QByteArray::fromHex("ffef09030f"));
    QTest::newRow("a readout that may be a short answer and a cut readout") << mayBeTwo << "61439"
                                                                            << "1" << true;
}

void TestFaults::shortReadCodeBeforeReadout() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, microsteps);
    QFETCH(QString, deviceId);
    QFETCH(bool, doubtful);
    PtyPair pair;
    QVERIFY(pair.ok());
    QVERIFY(connectedTo(pair.slavePath()));
    QSignalSpy doubt(&m_window->receiver(), &Receive::Receiver::readoutDoubtful);
    QSignalSpy answers(&m_window->receiver(), &Receive::Receiver::answerReceived);
    click(Control::Command36);
    QCOMPARE(pair.read(10), ReadDataFrame);
    QVERIFY(pair.write(bytes));
    QTRY_COMPARE_WITH_TIMEOUT(text(Control::Text3), microsteps, 5000);
    QCOMPARE(text(Control::Text9), deviceId);
    QCOMPARE(doubt.size(), doubtful ? 1 : 0);
    // The readout is the request's answer, in its time, doubtful or not.
    QTRY_VERIFY(!answers.isEmpty());
    QCOMPARE(answers.first().first().toByteArray().size(), Wire::kReadoutSize);
    if (doubtful) {
        QVERIFY2(shown("notice").contains(QStringLiteral("设备ID号未改动")),
                 qPrintable(shown("notice")));
    }
}

// kerv-board with a stray 0xFF at power-up and every answer byte by byte, as a 9600-baud line
// through a USB adapter hands them over: every button's answer is applied, the whole session.
void TestFaults::strayByteThenByteByByte() {
    QProcess board;
    board.start(QStringLiteral(KERV_BOARD_PATH),
                {QStringLiteral("--stray-ff"), QStringLiteral("--split"), QStringLiteral("1")});
    QVERIFY(board.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(board.canReadLine(), 10000);
    const QByteArray ready = board.readLine().trimmed();
    QVERIFY2(ready.startsWith("ready "), ready.constData());
    QVERIFY(connectedTo(QString::fromLocal8Bit(ready.mid(6))));
    QSignalSpy noAnswer(&m_window->receiver(), &Receive::Receiver::noAnswer);

    for (const Control button : {Control::Command8, Control::Command34}) {
        click(button);
        QCOMPARE(face(button), Red);
        QTRY_COMPARE(face(button), Green);
    }
    setText(Control::Text9, QStringLiteral("0"));
    click(Control::Command25);
    QTRY_COMPARE(text(Control::Text9), QStringLiteral("1"));
    for (const Control button : {Control::Command35, Control::Command19}) {
        click(button);
    }
    // The board's inputs are all inactive: white after the read, and the board answered.
    QTRY_VERIFY(m_window->receiver().tracker().pending().empty());
    QCOMPARE(noAnswer.size(), 0);
    for (const Control shape :
         {Control::Shape4, Control::Shape3, Control::Shape1, Control::Shape2}) {
        QCOMPARE(face(shape), QColor(255, 255, 255));
    }
    // Parameters set on the board and read back through the byte-by-byte readout, twice. A
    // readout 20 ms a byte takes 1.3 s, longer than its wait: both requests are named
    // unanswered once their time is up, however many bytes are still coming, and the
    // readouts that then come are still applied: the first as late, the second as nobody's
    // (the board answers in turn, so the first is taken for the later request).
    QSignalSpy late(&m_window->receiver(), &Receive::Receiver::lateAnswer);
    QSignalSpy stray(&m_window->receiver(), &Receive::Receiver::strayAnswer);
    setText(Control::Text7, QStringLiteral("321"));
    click(Control::Command15);
    setText(Control::Text7, QStringLiteral("1"));
    click(Control::Command36);
    click(Control::Command36);
    QTRY_COMPARE_WITH_TIMEOUT(noAnswer.size(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(text(Control::Text7), QStringLiteral("321"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(late.size(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(stray.size(), 1, 5000);
    QVERIFY(m_window->receiver().tracker().pending().empty());
    click(Control::Command8);
    QTRY_COMPARE(face(Control::Command8), Green);
    QCOMPARE(noAnswer.size(), 2);

    board.terminate();
    QVERIFY(board.waitForFinished());
}

QString TestFaults::startBoard(QProcess& board, const QStringList& options) {
    board.start(QStringLiteral(KERV_BOARD_PATH), options);
    if (!board.waitForStarted()) {
        return {};
    }
    QElapsedTimer waited;
    waited.start();
    while (!board.canReadLine() && waited.elapsed() < 10000) {
        board.waitForReadyRead(100);
    }
    const QByteArray ready = board.readLine().trimmed();
    return ready.startsWith("ready ") ? QString::fromLocal8Bit(ready.mid(6)) : QString();
}

void TestFaults::echoingAdapter_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("answers");
    // The shortest round trip the board's line allows, less 5 % of its delay: its timer may
    // fire that early.
    QTest::addColumn<int>("leastRoundTripMs");
    QTest::newRow("echoing adapter") << QStringList{"--echo"} << true << 0;
    QTest::newRow("echoing adapter, answers 200 ms after each frame")
        << QStringList{"--echo", "--delay", "200"} << true << 190;
    // The frame's 10 bytes and a 7-byte answer at 9600 baud: 17.7 ms.
    QTest::newRow("echoing adapter on a 9600-baud line")
        << QStringList{"--echo", "--baud", "9600"} << true << 17;
    QTest::newRow("echoing adapter, silent board")
        << QStringList{"--echo", "--silent"} << false << 0;
    QTest::newRow("clean adapter, answers 200 ms after each frame")
        << QStringList{"--delay", "200"} << true << 190;
}

// kerv-board behind an adapter that returns every frame it sends: each frame's echo is recorded
// as such, every answer of the board is handled as on a clean line, and nothing is invented from
// the echoes, also where a frame's parameters hold FF EF (the distance 61439) or two echoes come
// back to back. The line's statistics count it all, with the round trip the board's delay makes.
void TestFaults::echoingAdapter() {
    QFETCH(QStringList, options);
    QFETCH(bool, answers);
    QFETCH(int, leastRoundTripMs);
    const bool echoing = options.contains(QStringLiteral("--echo"));
    QProcess board;
    const QString device = startBoard(board, options);
    QVERIFY(!device.isEmpty());
    QVERIFY(connectedTo(device));
    const Receive::Receiver& receiver = m_window->receiver();
    QSignalSpy sent(&receiver, &Receive::Receiver::frameSent);
    QSignalSpy echoes(&receiver, &Receive::Receiver::echoReceived);
    QSignalSpy answered(&receiver, &Receive::Receiver::answerReceived);
    QSignalSpy noAnswer(&receiver, &Receive::Receiver::noAnswer);
    QSignalSpy late(&receiver, &Receive::Receiver::lateAnswer);
    QSignalSpy stray(&receiver, &Receive::Receiver::strayAnswer);
    QSignalSpy skipped(&receiver, &Receive::Receiver::bytesSkipped);
    QSignalSpy dropped(&receiver, &Receive::Receiver::partialDropped);

    // 61439 is FF EF 00 in the frame's parameters: an answer header inside the echo.
    setText(Control::Text6, QStringLiteral("61439"));
    click(Control::Command8);
    if (answers) {
        QTRY_COMPARE(face(Control::Command8), Green);
    }
    // The input read follows at once on a silent line: its echo right behind the first.
    click(Control::Command35);
    if (answers) {
        QTRY_VERIFY(receiver.tracker().pending().empty());
    }
    setText(Control::Text6, QStringLiteral("1"));
    click(Control::Command36);
    if (answers) {
        QTRY_COMPARE(text(Control::Text6), QStringLiteral("61439"));
    }
    setText(Control::Text9, QStringLiteral("0"));
    click(Control::Command25);
    if (answers) {
        QTRY_COMPARE(text(Control::Text9), QStringLiteral("1"));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(noAnswer.size(), 4, 5000);
    }
    QTRY_VERIFY(receiver.tracker().pending().empty());
    QTRY_COMPARE(echoes.size(), echoing ? 4 : 0);
    // Time for anything more that might come, and be counted.
    QTest::qWait(Receive::Receiver::kAnswerGapMs + 250);

    QCOMPARE(sent.size(), 4);
    for (int i = 0; i < echoes.size(); ++i) {
        QCOMPARE(echoes.at(i).first().toByteArray(),
                 sent.at(i).first().value<Receive::Request>().frame);
    }
    QCOMPARE(answered.size(), answers ? 4 : 0);
    QCOMPARE(noAnswer.size(), answers ? 0 : 4);
    QCOMPARE(late.size() + stray.size() + skipped.size() + dropped.size(), 0);
    // The log shows the board's bytes alone, as through a clean adapter: the distance and
    // input answers, the readout and the ID.
    QCOMPARE(text(Control::Text16).count(u' '),
             answers ? 3 * Wire::kAnswerSize + Wire::kReadoutSize : 0);

    const Receive::LineStats& stats = receiver.stats();
    QCOMPARE(stats.framesSent(), 4);
    QCOMPARE(stats.echoes(), echoes.size());
    QCOMPARE(stats.answers(), answered.size());
    QCOMPARE(stats.noAnswers(), noAnswer.size());
    QCOMPARE(stats.skippedBytes() + stats.droppedBytes() + stats.lateAnswers(), 0);
    if (answers) {
        // Generous above: a loaded machine schedules both ends late.
        const qint64 median = *stats.roundTrip(50);
        QVERIFY2(median >= leastRoundTripMs && median <= leastRoundTripMs + 300,
                 qPrintable(QString::number(median)));
        QVERIFY(*stats.roundTrip(95) >= median);
        QVERIFY(*stats.longestRoundTrip() >= *stats.roundTrip(95));
        QVERIFY(*stats.longestRoundTrip() <= leastRoundTripMs + 450);
    } else {
        QVERIFY(!stats.roundTrip(50));
    }
    auto* traffic = m_window->findChild<QLabel*>(QStringLiteral("traffic"));
    QVERIFY(traffic);
    QTRY_VERIFY(traffic->toolTip().contains(QStringLiteral("回显 %1 帧").arg(echoes.size())));
    QCOMPARE(traffic->toolTip().contains(QStringLiteral("适配器会回显")), echoing);

    // The record: one 回显 row for each frame, right after it, and no bytes taken for noise.
    Receive::TrafficRecord& record = m_window->record();
    record.publish();
    QList<Receive::RecordRow::Kind> kinds;
    for (int i = 0; i < record.rowCount(); ++i) {
        if (record.row(i).kind != Receive::RecordRow::Kind::Link) {
            kinds << record.row(i).kind;
        }
    }
    using Kind = Receive::RecordRow::Kind;
    QCOMPARE(kinds.count(Kind::Echo), echoes.size());
    QCOMPARE(kinds.count(Kind::Answer), answered.size());
    QCOMPARE(kinds.count(Kind::NoAnswer), noAnswer.size());
    QCOMPARE(kinds.size(), 4 + echoes.size() + answered.size() + noAnswer.size());
    for (int i = 0; i < record.rowCount(); ++i) {
        const Receive::RecordRow& row = record.row(i);
        if (row.kind == Kind::Echo) {
            QCOMPARE(row.direction(), QStringLiteral("接收"));
            QVERIFY2(row.meaning().startsWith(QStringLiteral("回显：")), qPrintable(row.meaning()));
        }
    }

    // The saved record ends with the statistics, as rows of the record's format.
    const QString path = m_dir.filePath(QStringLiteral("record.txt"));
    QVERIFY(!record.save(path));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(saved.readAll()).split(u'\n', Qt::SkipEmptyParts);
    const QStringList summary = lines.filter(QStringLiteral("\t—\t\t线路统计（"));
    QVERIFY2(summary.size() >= 3, qPrintable(lines.join(u'\n')));
    QCOMPARE(lines.mid(lines.size() - summary.size()), summary);
    QVERIFY2(summary.first().contains(device), qPrintable(summary.first()));
    QVERIFY(
        summary.join(u'\n').contains(QStringLiteral("发送 4 帧，应答 %1 个").arg(answered.size())));

    board.terminate();
    QVERIFY(board.waitForFinished());
}

void TestFaults::flood_data() {
    QTest::addColumn<bool>("answers");
    QTest::newRow("1 MiB of garbage") << false;
    QTest::newRow("1 MiB of answers") << true;
}

// A line that delivers as fast as the pseudo-terminal takes bytes: the console keeps up,
// a click in the middle of it is handled, memory stays bounded and the log never holds more
// than its capacity.
void TestFaults::flood() {
    QFETCH(bool, answers);
    PtyPair pair;
    QVERIFY(pair.ok());
    QVERIFY(connectedTo(pair.slavePath()));
    click(Control::Command8);
    QCOMPARE(pair.read(10).size(), 10);

    constexpr qsizetype kTotal = 1 << 20;
    QByteArray line;
    line.reserve(kTotal);
    if (answers) {
        const QByteArray mix = DistanceAck + QByteArray::fromHex("ffef01000c090f") + SaveAck;
        while (line.size() < kTotal) {
            line += mix;
        }
    } else {
        // No 0xFF, so no piece of it can look like an answer and change a field.
        QRandomGenerator random(6);
        while (line.size() < kTotal) {
            line += char(random.bounded(0xFF));
        }
    }
    line.truncate(kTotal);

    qsizetype longest = 0;
    auto* log = m_window->findChild<LogView*>(controlName(Control::Text16));
    QVERIFY(log);
    connect(log, &LogView::textChanged, this,
            [&longest](const QString& text) { longest = std::max(longest, text.size()); });
    const qint64 heapBefore = heapInUse();

    constexpr qsizetype kPiece = 4096;
    for (qsizetype at = 0; at < kTotal; at += kPiece) {
        QVERIFY(pair.write(line.mid(at, kPiece)));
        if (at == kTotal / 2) {
            click(Control::Command25);
        }
    }
    QCOMPARE(pair.read(10), ReadIdFrame);
    // Everything written is taken: the last bytes show at the end of the log. Fewer than
    // seven bytes left over from the flood would wait for more, so an answer that no rule
    // acts on follows it.
    const QByteArray last = QByteArray::fromHex("ffef0103010000");
    QVERIFY(pair.write(last));
    QString tail;
    for (const char byte : line.right(16) + last) {
        tail += QString::number(quint8(byte), 16).toUpper() + QLatin1Char(' ');
    }
    QTRY_VERIFY(text(Control::Text16).endsWith(tail));

    QVERIFY(m_comm->PortOpen());
    QVERIFY2(longest <= Receive::kLogCapacity, qPrintable(QString::number(longest)));
    const QString shown = text(Control::Text16);
    QVERIFY(shown.size() > Receive::kLogCapacity - 4);
    QVERIFY(wholeEntries(shown));
    // The traffic record keeps its newest rows, each with at most an answer's bytes: bounded
    // by its row count, not by what came in. Beside it, the log at its capacity is 128 KiB;
    // keeping what came in would be 6 MiB of text.
    Receive::TrafficRecord& record = m_window->record();
    record.publish();
    QVERIFY(record.rowCount() <= Receive::TrafficRecord::kCapacity);
    for (int i = 0; i < record.rowCount(); ++i) {
        QVERIFY(record.row(i).bytes.size() <= Receive::TrafficRecord::kRowBytes);
    }
    record.clear();
    const qint64 grown = heapInUse() - heapBefore;
    QVERIFY2(grown < 2 << 20, qPrintable(QStringLiteral("%1 bytes more").arg(grown)));
    QCOMPARE(text(Control::Text9), QStringLiteral("1"));
    // The flood began with an answer; where the later chunks begin depends on the reads.
    QCOMPARE(face(Control::Command8), answers ? Green : Red);
    // In step with the line again: the next answer is recognised.
    click(Control::Command35);
    QCOMPARE(pair.read(10).size(), 10);
    QCOMPARE(face(Control::Shape4), QColor(Qt::white));
    QVERIFY(pair.write(QByteArray::fromHex("ffef01000c090f")));
    QTRY_COMPARE(face(Control::Shape4), Red);
}

void TestFaults::notAPort_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing path") << "missing"
                                  << "找不到该设备";
    QTest::newRow("directory") << "directory"
                               << "不是串口";
    QTest::newRow("regular file") << "file"
                                  << "不是串口";
    QTest::newRow("character device, no terminal") << "/dev/null"
                                                   << "不是串口";
}

// --port 1=PATH naming something that is no serial port: connect says so and opens
// nothing, and the console goes on to a real port.
void TestFaults::notAPort() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QString path = kind;
    if (kind == QLatin1String("missing")) {
        path = m_dir.filePath(QStringLiteral("ttyNone"));
    } else if (kind == QLatin1String("directory")) {
        path = m_dir.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("file")) {
        path = m_dir.filePath(QStringLiteral("file"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("FF EF");
    }
    PtyPair pair;
    QVERIFY(pair.ok());
    PortMap ports;
    const auto option = PortMap::parseOption(QStringLiteral("1=") + path);
    QVERIFY(option);
    ports.setDevice(option->first, option->second);
    ports.setDevice(2, pair.slavePath());
    startWindow(ports);

    connectTo(1);
    QTRY_COMPARE(visibleBoxes().size(), 1);
    const QString message = visibleBoxes().front()->text();
    QVERIFY2(message.contains(reason) && message.contains(path), qPrintable(message));
    QVERIFY(!m_comm->PortOpen());
    visibleBoxes().front()->accept();

    connectTo(2);
    QVERIFY(m_comm->PortOpen());
    click(Control::Command25);
    QCOMPARE(pair.read(10), ReadIdFrame);
    QVERIFY(visibleBoxes().isEmpty());
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
