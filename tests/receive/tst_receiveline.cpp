// SPDX-License-Identifier: MIT
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "fakes.h"
#include "linelink.h"
#include "receive/receiver.h"
#include "send/sender.h"

namespace {

using Bytes = QList<QByteArray>;

// A write of nothing stands for the line falling silent longer than any answer may pause.
const QByteArray kSilence;

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

const QByteArray kDistanceAck = hex("ffef0103030000");
const QByteArray kSaveAck = hex("ffef01030e0000");
const QByteArray kIn34 = hex("ffef01000c080f");
const QByteArray kIn12 = hex("ffef01000c09ff");
const QByteArray kDeviceId = hex("ffefbe07000000");
// A readout whose motor-1 record holds the window's start values, device ID 9.
const QByteArray kReadout =
    hex("ffef09030f0000"
        "0800b400000000400600000132001400c800000000010000090000000000"
        "ffff9611111111ffffff2200ff7f008010273333040201ff074444444444");
const QStringList kReadoutFields{changed(Control::Text3, "8"),    changed(Control::Text1, "1.8"),
                                 changed(Control::Text6, "1600"), changed(Control::Combo5, "正向"),
                                 changed(Control::Text10, "50"),  changed(Control::Text11, "20"),
                                 changed(Control::Text7, "200"),  changed(Control::Text13, "0"),
                                 changed(Control::Text14, "1"),   changed(Control::Text12, "0"),
                                 changed(Control::Text15, "0"),   changed(Control::Text9, "9")};
const QStringList kAck{painted(Control::Command8, IndicatorGreen)};
const QStringList kSave{painted(Control::Command34, IndicatorGreen)};
const QStringList kIn34Changes{painted(Control::Shape1, IndicatorRed),
                               painted(Control::Shape2, IndicatorWhite)};
const QStringList kIn12Changes{painted(Control::Shape4, IndicatorRed),
                               painted(Control::Shape3, IndicatorRed)};
const QStringList kId{changed(Control::Text9, "7")};

// `answer` with `byte` put in at `position`.
QByteArray inserted(QByteArray answer, int position, char byte) {
    return answer.insert(position, byte);
}

}  // namespace

// The receive side on the real serial control, the test playing the board on the far side
// of its line: answers are found wherever they stand in the stream.
class TestReceiveLine : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void streams_data();
    void streams();
    void splitStrayByteByByte();
    void readoutAwaitedWhileShortAnswersCome();
    void readoutNeverSent();
    void answersFindTheirRequests();
    void openingRearmsTheFixUp();
    void echoInPieces();

private:
    // Writes each piece in turn, letting the serial control read in between, until the log
    // holds `logged` entries (by default every byte written).
    void play(const Bytes& writes, int dropped = 0);
    int logged() const { return int(m_controls.texts.value(Control::Text16).count(u' ')); }

    std::unique_ptr<LineLink> m_link;
    std::unique_ptr<Receive::Receiver> m_receiver;
    FakeControls m_controls;
    Module1::Target m_target;  // device 1, motor 1, over the test's line
};

void TestReceiveLine::init() {
    qRegisterMetaType<Receive::Request>();
    qRegisterMetaType<std::optional<Receive::Request>>();
    m_controls = FakeControls();
    m_controls.texts[Control::Text9] = "1";
    m_controls.texts[Control::Text17] = "1";
    m_link = std::make_unique<LineLink>();
    QVERIFY(m_link->ok());
    m_receiver = std::make_unique<Receive::Receiver>(m_link->comm, &m_controls);
    m_receiver->attach(m_link->comm);
    m_target = {&m_link->comm, 1, 3};
}

void TestReceiveLine::cleanup() {
    m_receiver.reset();
    m_link.reset();
}

void TestReceiveLine::play(const Bytes& writes, int dropped) {
    int total = 0;
    for (const QByteArray& piece : writes) {
        if (piece.isEmpty()) {
            QTest::qWait(Receive::Receiver::kAnswerGapMs + 250);
            continue;
        }
        QVERIFY(m_link->line->write(piece));
        total += int(piece.size());
        QTest::qWait(20);
    }
    // Bytes fewer than an answer still needs are taken once the line has been quiet a while.
    QTRY_COMPARE_WITH_TIMEOUT(logged(), total - dropped, 3000);
}

// Each stream with the rules it must apply, in order. The log holds every byte once.
void TestReceiveLine::streams_data() {
    QTest::addColumn<Bytes>("writes");
    QTest::addColumn<QStringList>("changes");

    QTest::newRow("stray FF before") << Bytes{hex("ff") + kDistanceAck} << kAck;
    QTest::newRow("stray 00 before") << Bytes{hex("00") + kDistanceAck} << kAck;
    QTest::newRow("stray 00 alone, then the answer") << Bytes{hex("00"), kDistanceAck} << kAck;
    QTest::newRow("stray FF and 00 between")
        << Bytes{kDistanceAck + hex("ff00ff") + kSaveAck} << kAck + kSave;
    QTest::newRow("two answers in one write") << Bytes{kDistanceAck + kSaveAck} << kAck + kSave;
    QTest::newRow("three answers in one write")
        << Bytes{kDistanceAck + kSaveAck + kIn34} << kAck + kSave + kIn34Changes;
    QTest::newRow("all six kinds back to back")
        << Bytes{kDistanceAck + kSaveAck + kReadout + kIn34 + kIn12 + kDeviceId}
        << kAck + kSave + kReadoutFields + kIn34Changes + kIn12Changes + kId;
    QTest::newRow("readout between short answers, in pieces")
        << Bytes{kDistanceAck + kReadout.left(30), kReadout.mid(30, 30),
                 kReadout.mid(60) + kSaveAck}
        << kAck + kReadoutFields + kSave;
    for (const int at : {1, 2, 3, 4, 5, 6}) {
        QTest::addRow("second answer split after byte %d", at)
            << Bytes{kDistanceAck + kSaveAck.left(at), kSaveAck.mid(at)} << kAck + kSave;
    }
    for (const int at : {1, 2, 4, 5, 7, 31, 37, 66}) {
        QTest::addRow("readout split after byte %d", at)
            << Bytes{kIn12 + kReadout.left(at), kReadout.mid(at) + kIn34}
            << kIn12Changes + kReadoutFields + kIn34Changes;
    }
    // With no checksum a damaged answer may be misread, but the next one is recognised.
    QTest::newRow("byte inserted at 2")
        << Bytes{inserted(kDistanceAck, 2, 0x55) + kSaveAck} << kAck + kSave;
    QTest::newRow("byte inserted at 4")
        << Bytes{inserted(kDistanceAck, 4, 0x55) + kSaveAck} << kSave;
    QTest::newRow("byte inserted at 6")
        << Bytes{inserted(kDistanceAck, 6, 0x55) + kSaveAck} << kAck + kSave;
    QTest::newRow("FF inserted at 1")
        << Bytes{inserted(kDistanceAck, 1, char(0xFF)) + kSaveAck} << kAck + kSave;
    // An answer cut short: the next header shows it, or the line's silence does.
    QTest::newRow("save cut after 5 bytes, then the distance ack")
        << Bytes{kSaveAck.left(5), kDistanceAck} << kAck;
    QTest::newRow("cut after 2 bytes, then an answer")
        << Bytes{kSaveAck.left(2) + kIn12} << kIn12Changes;
    QTest::newRow("cut, then silence, then an answer")
        << Bytes{kSaveAck.left(4), kSilence, kDistanceAck} << kAck;
    QTest::newRow("cut after 6 bytes, then silence, then an answer")
        << Bytes{kSaveAck.left(6), kSilence, kDistanceAck} << kAck;
    QTest::newRow("readout cut, then silence, then an answer")
        << Bytes{kReadout.left(40), kSilence, kSaveAck} << kSave;
}

void TestReceiveLine::streams() {
    QFETCH(Bytes, writes);
    QFETCH(QStringList, changes);

    m_receiver->firstChunkTaken();
    play(writes);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(m_controls.changes, changes);
    QCOMPARE(m_link->comm.RThreshold(), 7);
}

// The stray 0xFF of a board's power-up, then every answer byte by byte, as a USB adapter on
// a 9600-baud line hands them over: every answer is applied.
void TestReceiveLine::splitStrayByteByByte() {
    const QByteArray stream = hex("ff") + kDistanceAck + kSaveAck + kReadout + kIn34 + kDeviceId;
    Bytes writes;
    for (const char byte : stream) {
        writes << QByteArray(1, byte);
    }
    play(writes, 1);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(m_controls.changes, kAck + kSave + kReadoutFields + kIn34Changes + kId);
    // The first chunk's doubled 0xFF was dropped from the log as well.
    QVERIFY(m_controls.texts[Control::Text16].startsWith("FF EF 1 3 3 0 0 FF EF"));
}

// While the readout is awaited, short answers are recognised as they come.
void TestReceiveLine::readoutAwaitedWhileShortAnswersCome() {
    m_receiver->firstChunkTaken();
    QVERIFY(Module1::SendReadData(m_target).sent());
    QCOMPARE(m_link->line->read(10), hex("ffaa01030f00000000bc"));
    QVERIFY(m_link->line->write(kDistanceAck));
    QTRY_COMPARE(m_controls.changes, kAck);
    QVERIFY(m_link->line->write(kReadout));
    QTRY_COMPARE(m_controls.changes, kAck + kReadoutFields);
}

// A readout that never comes ends its wait: the operator hears of it once, and the console
// goes on recognising answers.
void TestReceiveLine::readoutNeverSent() {
    QSignalSpy noAnswer(m_receiver.get(), &Receive::Receiver::noAnswer);
    QVERIFY(Module1::SendReadData(m_target).sent());
    QTRY_COMPARE_WITH_TIMEOUT(noAnswer.size(), 1, 3000);
    const auto request = noAnswer.first().first().value<Receive::Request>();
    QCOMPARE(request.command, Wire::Command::ReadData);
    QCOMPARE(request.name(), QStringLiteral("数据读取"));
    QVERIFY(m_receiver->tracker().pending().empty());

    QVERIFY(m_link->line->write(kSaveAck));
    QTRY_COMPARE(m_controls.changes, kSave);
    QTest::qWait(Receive::Tracker::kReadoutTimeoutMs);
    QCOMPARE(noAnswer.size(), 1);
}

// Each frame sent is a request; each answer goes to the request that awaits it. Commands
// without a defined answer never give a no-answer notice.
void TestReceiveLine::answersFindTheirRequests() {
    QSignalSpy sent(m_receiver.get(), &Receive::Receiver::frameSent);
    QSignalSpy answers(m_receiver.get(), &Receive::Receiver::answerReceived);
    QSignalSpy noAnswer(m_receiver.get(), &Receive::Receiver::noAnswer);

    QVERIFY(Module1::SendIo(m_target, Wire::IoFunction::ReadIn1In2).sent());
    QVERIFY(Module1::SendRun(m_target, m_target.MotorChannel).sent());
    QVERIFY(Module1::SendReadId(m_target).sent());
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent.at(1).first().value<Receive::Request>().expected, 0u);
    m_link->line->read(30);

    // The ID first, then the inputs; the run's acknowledgement is the board's own habit.
    QVERIFY(m_link->line->write(kDeviceId + kIn12 + hex("ffef0103090000")));
    QTRY_COMPARE(answers.size(), 3);
    const auto requestOf = [&](int i) {
        return answers.at(i).at(1).value<std::optional<Receive::Request>>();
    };
    QCOMPARE(requestOf(0)->command, Wire::Command::ReadId);
    QCOMPARE(requestOf(1)->name(), QStringLiteral("读取IN1\\IN2"));
    QCOMPARE(requestOf(2)->command, Wire::Command::Run);
    QVERIFY(m_receiver->tracker().pending().empty());

    // An answer nobody asked for is still applied, and is no request's answer.
    QSignalSpy stray(m_receiver.get(), &Receive::Receiver::strayAnswer);
    QVERIFY(m_link->line->write(kSaveAck));
    QTRY_COMPARE(stray.size(), 1);
    QCOMPARE(m_controls.changes.last(), painted(Control::Command34, IndicatorGreen));
    QCOMPARE(answers.size(), 3);

    QVERIFY(Module1::SendStop(m_target, m_target.MotorChannel).sent());
    QVERIFY(Module1::SendSaveData(m_target).sent());
    QTRY_COMPARE_WITH_TIMEOUT(noAnswer.size(), 1, 3000);
    QCOMPARE(noAnswer.first().first().value<Receive::Request>().command, Wire::Command::Save);
    QTest::qWait(Receive::Tracker::kAnswerTimeoutMs);
    QCOMPARE(noAnswer.size(), 1);
}

// A new opening forgets what the old line began and re-arms the first-chunk fix-up.
void TestReceiveLine::openingRearmsTheFixUp() {
    play({kSaveAck.left(3), kSaveAck.mid(3) + kDistanceAck.left(3)});
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(m_receiver->flagJ(), qint16(1));
    QCOMPARE(m_link->comm.RThreshold(), 4);

    QVERIFY(m_link->comm.SetPortOpen(false).ok());
    QVERIFY(ConnectPort(m_link->comm, 1).ok());
    QCOMPARE(m_receiver->flagJ(), qint16(0));
    QCOMPARE(m_link->comm.RThreshold(), 7);
    m_controls.changes.clear();
    m_controls.texts[Control::Text16].clear();
    play({hex("ff") + kIn34}, 1);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(m_controls.changes, kIn34Changes);
    QCOMPARE(m_controls.texts[Control::Text16], "FF EF 1 0 C 8 F ");
}

// An adapter's echo that arrives in pieces, below the receive threshold and above it, with FF EF
// in the frame's parameters: it is the echo, and the answer after it is the frame's.
void TestReceiveLine::echoInPieces() {
    m_receiver->firstChunkTaken();
    QSignalSpy echoes(m_receiver.get(), &Receive::Receiver::echoReceived);
    QSignalSpy answers(m_receiver.get(), &Receive::Receiver::answerReceived);
    QSignalSpy skipped(m_receiver.get(), &Receive::Receiver::bytesSkipped);
    QSignalSpy dropped(m_receiver.get(), &Receive::Receiver::partialDropped);
    QVERIFY(Module1::SendDistance(m_target, m_target.MotorChannel, 61439).sent());
    const QByteArray frame = m_link->line->read(10);
    QCOMPARE(frame, hex("ffaa010303ffef00009e"));
    // The echo is not logged: the log shows the board's bytes.
    play({frame.left(3), frame.mid(3, 5), frame.mid(8) + kDistanceAck.left(2), kDistanceAck.mid(2)},
         Wire::kFrameSize);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(echoes.size(), 1);
    QCOMPARE(echoes.first().first().toByteArray(), frame);
    QTRY_COMPARE(answers.size(), 1);
    QCOMPARE(answers.first().at(1).value<std::optional<Receive::Request>>()->frame, frame);
    QCOMPARE(m_controls.changes, kAck);
    QCOMPARE(skipped.size() + dropped.size(), 0);
    QCOMPARE(m_link->comm.RThreshold(), 7);
    QCOMPARE(m_receiver->stats().echoes(), 1);
    QCOMPARE(m_controls.texts[Control::Text16], "FF EF 1 3 3 0 0 ");
}

QTEST_GUILESS_MAIN(TestReceiveLine)
#include "tst_receiveline.moc"
