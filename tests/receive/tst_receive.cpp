// SPDX-License-Identifier: MIT
#include <QJsonObject>
#include <QTest>
#include <memory>

#include "fakes.h"
#include "receive/echo.h"
#include "receive/framer.h"
#include "receive/linestats.h"
#include "receive/receive.h"
#include "receive/receivelog.h"
#include "receive/receiver.h"
#include "receive/tracker.h"

namespace {

// Motor records of 30 bytes, typed in from the readout table: microsteps at offsets 0-1,
// step angle 2, distance 7-9, direction 11, start 12-13, acc/dec 14-15, speed 16-17, run
// mode 20, stop mode 21, homing 22, mode-5 type 23, device ID 24. StartRecord holds what
// the window shows at start; in the others the bytes no field is read from carry 11, 22,
// 33, 44, so that a misplaced read shows.
const QByteArray StartRecord =
    QByteArray::fromHex("0800b400000000400600000132001400c800000000010000010000000000");
// Numbers lie low byte first: ff7f is 32767, 0080 is 32768 and 1027 is 10000. Start and acc/dec
// sit on either side of the signed 16-bit limit, so a signed read of 32768 would come out
// negative. The device ID here is 7, which must not show up when motor 2 is selected.
const QByteArray WideRecord =
    QByteArray::fromHex("ffff9611111111ffffff2200ff7f008010273333040201ff074444444444");
// The distance 00 80 00 is 32768, one more than a signed 16-bit value can hold. The direction byte
// is 02, which has to show the same text as the 01 in StartRecord, while the 00 in WideRecord
// shows the other.
const QByteArray EdgeRecord =
    QByteArray::fromHex("01006411111111008000220200000000000033330000000000004444444444");
// Byte 4, 0F, marks the answer as a readout; the two motor records follow these seven bytes.
const QByteArray ReadoutHeader = QByteArray::fromHex("ffef01000f0000");

// Seven bytes of header and two records of 30 make 67. Motor 1 starts at byte 7 and motor 2 at
// byte 37, so a field at offset 24 lies at byte 31 for motor 1 and at byte 61 for motor 2.
QByteArray readoutAnswer(const QByteArray& motor1, const QByteArray& motor2,
                         const QByteArray& header = ReadoutHeader) {
    return header + motor1 + motor2;
}

// The lists are compared element by element, so this is also the order in which the fields must be
// written. The step angle is in hundredths: b4 is 180 and shows as 1.8. The device ID is left out,
// because it is written for motor 1 and not for motor 2; the tests add it where it belongs.
const QStringList StartFields{changed(Control::Text3, "8"),    changed(Control::Text1, "1.8"),
                              changed(Control::Text6, "1600"), changed(Control::Combo5, "正向"),
                              changed(Control::Text10, "50"),  changed(Control::Text11, "20"),
                              changed(Control::Text7, "200"),  changed(Control::Text13, "0"),
                              changed(Control::Text14, "1"),   changed(Control::Text12, "0"),
                              changed(Control::Text15, "0")};
// The step angle 0x96 is 150, shown as 1.5; the distance ffffff is 16777215, the most that three
// bytes can hold.
const QStringList WideFields{changed(Control::Text3, "65535"),    changed(Control::Text1, "1.5"),
                             changed(Control::Text6, "16777215"), changed(Control::Combo5, "反向"),
                             changed(Control::Text10, "32767"),   changed(Control::Text11, "32768"),
                             changed(Control::Text7, "10000"),    changed(Control::Text13, "4"),
                             changed(Control::Text14, "2"),       changed(Control::Text12, "1"),
                             changed(Control::Text15, "255")};
// The step angle 0x64 is 100 and shows as 1, without decimals. Zero fields must still be written
// as "0" and not passed over.
const QStringList EdgeFields{changed(Control::Text3, "1"),     changed(Control::Text1, "1"),
                             changed(Control::Text6, "32768"), changed(Control::Combo5, "正向"),
                             changed(Control::Text10, "0"),    changed(Control::Text11, "0"),
                             changed(Control::Text7, "0"),     changed(Control::Text13, "0"),
                             changed(Control::Text14, "0"),    changed(Control::Text12, "0"),
                             changed(Control::Text15, "0")};

}  // namespace

// Covers the receiving side from the inside out: the rules applied to one answer, the log text,
// the framer, the echo matcher, the tracker and the line's statistics on their own, and the
// receiver driven through a fake control. Tests that use the receiver set flag_j or rely on the
// fresh one from init(), since it decides how a doubled 0xFF in front is treated.
class TestReceive : public QObject {
    Q_OBJECT
private slots:
    void init();

    void rules_data();
    void rules();
    void readout_data();
    void readout();
    void firstChunk_data();
    void firstChunk();
    void otherEventsAndEmptyReads();
    void logAndClear();
    void oversizedChunk();
    void appendBounded_data();
    void appendBounded();
    void logKeepsNewestEntries();
    void trackerTimeouts_data();
    void trackerTimeouts();
    void framerGivesBack_data();
    void framerGivesBack();
    void trackerCredits();
    void framerReleasesHeld();
    void framerFindsFrames_data();
    void framerFindsFrames();
    void echoes_data();
    void echoes();
    void trackerWaitsFromTheEcho();
    void lineStats_data();
    void lineStats();

private:
    // One receive event with `bytes` waiting.
    void receive(const QByteArray& bytes) {
        // Replaces whatever an earlier event left unread; nothing is queued behind it.
        m_comm.buffer = bytes;
        // OnComm() looks at m_comm.event itself, so this also serves the test of an event that is
        // no receive event.
        m_receiver->OnComm();
    }

    FakeControls m_controls;
    FakeComm m_comm;
    // Works on m_comm and m_controls, so it is declared after them and destroyed before them.
    std::unique_ptr<Receive::Receiver> m_receiver;
};

// Assigning fresh fakes keeps their addresses, so the previous test's receiver stays valid until
// it is replaced on the last line.
void TestReceive::init() {
    m_controls = FakeControls();
    m_comm = FakeComm();
    // Text17 is the motor selection that the readout rule reads. Both texts are set directly in
    // the map, so they do not appear in the list of changes that the tests compare.
    m_controls.texts[Control::Text17] = "1";
    m_controls.texts[Control::Text9] = "1";
    m_receiver = std::make_unique<Receive::Receiver>(m_comm, &m_controls);
}

void TestReceive::rules_data() {
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QStringList>("changes");

    const auto row = [](const char* name, const char* hex, const QStringList& changes) {
        QTest::newRow(name) << QByteArray::fromHex(hex) << changes;
    };
    // Byte 4 decides: 03 paints Command8, 0E paints Command34. Byte 3 does not have to be 03, as
    // the row "ack and device ID" shows with 05 there, and 03 in byte 3 alone does nothing.
    row("distance ack", "ffef0103030000", {painted(Control::Command8, IndicatorGreen)});
    row("save ack", "ffef01030e0000", {painted(Control::Command34, IndicatorGreen)});
    // Byte 4 is 0C and byte 5 picks the pair of inputs. In byte 6 the low half stands for Shape1
    // and the high half for Shape2, so 0F paints the first red and the second white.
    row("IN3/IN4 00", "ffef01000c0800",
        {painted(Control::Shape1, IndicatorWhite), painted(Control::Shape2, IndicatorWhite)});
    row("IN3/IN4 0F", "ffef01000c080f",
        {painted(Control::Shape1, IndicatorRed), painted(Control::Shape2, IndicatorWhite)});
    row("IN3/IN4 F0", "ffef01000c08f0",
        {painted(Control::Shape1, IndicatorWhite), painted(Control::Shape2, IndicatorRed)});
    row("IN3/IN4 FF", "ffef01000c08ff",
        {painted(Control::Shape1, IndicatorRed), painted(Control::Shape2, IndicatorRed)});
    // 55 is none of 00, 0F, F0 and FF, so both shapes keep the colour they had instead of turning
    // white.
    row("IN3/IN4 other", "ffef01000c0855", {});
    // With 09 in byte 5 the low half goes to Shape4 and the high half to Shape3.
    row("IN1/IN2 00", "ffef01000c0900",
        {painted(Control::Shape4, IndicatorWhite), painted(Control::Shape3, IndicatorWhite)});
    row("IN1/IN2 0F", "ffef01000c090f",
        {painted(Control::Shape4, IndicatorRed), painted(Control::Shape3, IndicatorWhite)});
    row("IN1/IN2 F0", "ffef01000c09f0",
        {painted(Control::Shape4, IndicatorWhite), painted(Control::Shape3, IndicatorRed)});
    row("IN1/IN2 FF", "ffef01000c09ff",
        {painted(Control::Shape4, IndicatorRed), painted(Control::Shape3, IndicatorRed)});
    row("IN1/IN2 other", "ffef01000c0955", {});
    // Byte 6 is a valid level here, but 05 in byte 5 names neither pair, so nothing is painted.
    row("io function 05", "ffef01000c050f", {});
    row("code 01", "ffef0100010000", {});
    row("03 in byte 3 only", "ffef0103000000", {});
    row("code 0D", "ffef01000d0000", {});
    // BE in byte 2 makes byte 3 a device ID, written in decimal and unsigned: FF gives 255, not
    // -1.
    row("device ID", "ffefbe05000000", {changed(Control::Text9, "5")});
    row("device ID 255", "ffefbeff000000", {changed(Control::Text9, "255")});
    // The rules do not exclude one another: a single answer paints the indicator and then sets the
    // ID.
    row("ack and device ID", "ffefbe05030000",
        {painted(Control::Command8, IndicatorGreen), changed(Control::Text9, "5")});
    row("wrong header", "ffee0103030000", {});
    // ApplyRules() takes positions as they are and does not look for a header further on. Removing
    // a doubled 0xFF is done before it, as firstChunk() checks.
    row("FF FF", "ffffef0103030000", {});
    // Shorter than an answer: a rule matches only if all its positions are there.
    row("2 bytes", "ffef", {});
    row("ID cut before byte 3", "ffefbe", {});
    // The ID rule needs bytes 0 to 3, so four bytes are enough although a whole answer has seven.
    row("ID in 4 bytes", "ffefbe05", {changed(Control::Text9, "5")});
    row("ack in 5 bytes", "ffef010303", {painted(Control::Command8, IndicatorGreen)});
    // The pair of inputs is known from byte 5, but the level in byte 6 is not there, so nothing
    // may be painted.
    row("input cut before byte 6", "ffef01000c08", {});
}

void TestReceive::rules() {
    QFETCH(QByteArray, chunk);
    QFETCH(QStringList, changes);

    Receive::ApplyRules(chunk, m_controls);
    QCOMPARE(m_controls.changes, changes);
}

void TestReceive::readout_data() {
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QStringList>("changes");

    // The two motors carry different values, so reading the wrong record cannot pass.
    const QByteArray start = readoutAnswer(StartRecord, WideRecord);
    QTest::newRow("motor 1") << start << "1"
                             << StartFields + QStringList{changed(Control::Text9, "1")};
    QTest::newRow("motor 1, edge values") << readoutAnswer(EdgeRecord, WideRecord) << "1"
                                          << EdgeFields + QStringList{changed(Control::Text9, "0")};
    QTest::newRow("motor 2, no device ID") << start << "2" << WideFields;
    // Blanks around the number are ignored. Any selection that does not come to 1 or 2 in the rows
    // that follow writes nothing at all, not even the device ID.
    QTest::newRow("selection with blanks") << start << " 2 " << WideFields;
    QTest::newRow("selection 3") << start << "3" << QStringList();
    QTest::newRow("selection empty") << start << "" << QStringList();
    QTest::newRow("selection letters") << start << "ab" << QStringList();
    // Text9 is written twice: first 1 from the record, then 0x2a = 42 from byte 3 of the header.
    // The order decides which of them stays in the window.
    QTest::newRow("byte 2 BE: rule 6 after the record")
        << readoutAnswer(StartRecord, WideRecord, QByteArray::fromHex("ffefbe2a0f0000")) << "1"
        << StartFields + QStringList{changed(Control::Text9, "1"), changed(Control::Text9, "42")};
    // The last byte read is the device ID (31) for motor 1, the mode-5 type (60) for motor 2.
    QTest::newRow("motor 1 ends at 30") << start.left(31) << "1" << QStringList();
    QTest::newRow("motor 1 ends at 31")
        << start.left(32) << "1" << StartFields + QStringList{changed(Control::Text9, "1")};
    QTest::newRow("motor 2 ends at 59") << start.left(60) << "2" << QStringList();
    QTest::newRow("motor 2 ends at 60") << start.left(61) << "2" << WideFields;
    // Byte 4 already says readout, but no record follows; the length has to be checked before a
    // field is read.
    QTest::newRow("5 bytes") << start.left(5) << "1" << QStringList();
}

void TestReceive::readout() {
    QFETCH(QByteArray, chunk);
    QFETCH(QString, selection);
    QFETCH(QStringList, changes);

    // Overrides the selection "1" that init() put there.
    m_controls.texts[Control::Text17] = selection;
    Receive::ApplyRules(chunk, m_controls);
    QCOMPARE(m_controls.changes, changes);
}

// The first chunk after an opening loses a doubled 0xFF in front, from the log as well; a
// later one keeps it in the log, and the answer behind it is found all the same.
void TestReceive::firstChunk_data() {
    QTest::addColumn<bool>("first");
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QString>("log");
    QTest::addColumn<int>("entries");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<int>("threshold");

    const QByteArray doubled = QByteArray::fromHex("ffffef0103030000");
    // Eight bytes arrive and seven are logged. The threshold of 7 afterwards means that no answer
    // is begun and a whole one is awaited.
    QTest::newRow("first FF FF") << true << doubled << "FF EF 1 3 3 0 0 " << 7
                                 << QStringList{painted(Control::Command8, IndicatorGreen)} << 7;
    QTest::newRow("later FF FF") << false << doubled << "FF FF EF 1 3 3 0 0 " << 8
                                 << QStringList{painted(Control::Command8, IndicatorGreen)} << 7;
    QTest::newRow("first FF EF") << true << QByteArray::fromHex("ffef0103030000")
                                 << "FF EF 1 3 3 0 0 " << 7
                                 << QStringList{painted(Control::Command8, IndicatorGreen)} << 7;
    // A header begun: the receive event waits for the rest of the answer.
    QTest::newRow("first exactly FF FF")
        << true << QByteArray::fromHex("ffff") << "FF " << 1 << QStringList() << 6;
    QTest::newRow("first single byte")
        << true << QByteArray::fromHex("ff") << "FF " << 1 << QStringList() << 6;
    // 0A cannot begin an answer, so the wait is for a full seven bytes. The log writes it as "A",
    // without a leading zero.
    QTest::newRow("later single byte")
        << false << QByteArray::fromHex("0a") << "A " << 1 << QStringList() << 7;
    // 68 bytes arrive. With the extra 0xFF gone, the log holds 67 entries and the record's fields
    // are found at their usual places.
    QTest::newRow("first readout with FF FF")
        << true << QByteArray::fromHex("ff") + readoutAnswer(StartRecord, WideRecord)
        << "FF EF 1 0 F 0 0 8 0 B4 " << 67
        << StartFields + QStringList{changed(Control::Text9, "1")} << 7;
    // The bytes behind the header already show that a readout of 67 bytes is under way, so 67 - 20
    // = 47 are awaited and no field is written yet.
    QTest::newRow("readout begun") << false << readoutAnswer(StartRecord, WideRecord).left(20)
                                   << "FF EF 1 0 F 0 0 8 0 B4 " << 20 << QStringList() << 47;
}

void TestReceive::firstChunk() {
    QFETCH(bool, first);
    QFETCH(QByteArray, chunk);
    QFETCH(QString, log);
    QFETCH(int, entries);
    QFETCH(QStringList, changes);
    QFETCH(int, threshold);

    if (!first) {
        m_receiver->firstChunkTaken();
    }
    receive(chunk);

    QVERIFY(m_controls.texts[Control::Text16].startsWith(log));
    QCOMPARE(m_controls.texts[Control::Text16].count(u' '), entries);
    QCOMPARE(m_controls.changes, changes);
    QCOMPARE(m_comm.threshold, threshold);
    QCOMPARE(m_receiver->flagJ(), qint16(1));
    QCOMPARE(m_controls.appends, 1);
}

void TestReceive::otherEventsAndEmptyReads() {
    m_comm.event = 1;
    receive(QByteArray::fromHex("ffffef0103000000"));
    QCOMPARE(m_comm.inputReads, 0);

    m_comm.event = CommControl::kComEvReceive;
    receive(QByteArray());
    QCOMPARE(m_comm.inputReads, 1);
    QCOMPARE(m_controls.appends, 0);
    QCOMPARE(m_receiver->flagJ(), qint16(0));

    // The fix-up still waits for the first real chunk, and an opening re-arms it.
    receive(QByteArray::fromHex("ffffef0103030000"));
    QCOMPARE(m_controls.texts[Control::Text16], "FF EF 1 3 3 0 0 ");
    QCOMPARE(m_receiver->flagJ(), qint16(1));
    m_receiver->portOpened();
    QCOMPARE(m_receiver->flagJ(), qint16(0));
    receive(QByteArray::fromHex("ffffef01030e0000"));
    QCOMPARE(m_controls.texts[Control::Text16], "FF EF 1 3 3 0 0 FF EF 1 3 E 0 0 ");
    QCOMPARE(m_controls.changes, (QStringList{painted(Control::Command8, IndicatorGreen),
                                              painted(Control::Command34, IndicatorGreen)}));
}

void TestReceive::logAndClear() {
    m_receiver->firstChunkTaken();
    receive(QByteArray::fromHex("ffef0103000000"));
    receive(QByteArray::fromHex("0d0a1113"));
    QCOMPARE(m_controls.texts[Control::Text16], "FF EF 1 3 0 0 0 D A 11 13 ");
    QCOMPARE(m_controls.appends, 2);

    Receive::ClearLog(m_controls);
    QCOMPARE(m_controls.texts[Control::Text16], "");
    receive(QByteArray::fromHex("ffef01030e0000"));
    QCOMPARE(m_controls.texts[Control::Text16], "FF EF 1 3 E 0 0 ");
    QCOMPARE(m_controls.colours[Control::Command34], IndicatorGreen);
}

// More than 256 bytes: every byte is logged, and the answers among them are found.
void TestReceive::oversizedChunk() {
    m_receiver->firstChunkTaken();
    QByteArray chunk = QByteArray::fromHex("ffef0103030000");
    for (int i = 0; chunk.size() < 300; ++i) {
        chunk.append(char(i));
    }
    receive(chunk);

    const QStringList entries = m_controls.texts[Control::Text16].split(u' ', Qt::SkipEmptyParts);
    QCOMPARE(entries.size(), 300);
    QCOMPARE(entries.mid(0, 9), (QStringList{"FF", "EF", "1", "3", "3", "0", "0", "0", "1"}));
    QCOMPARE(entries.mid(7 + 254, 3), (QStringList{"FE", "FF", "0"}));
    QCOMPARE(entries.last(), "24");
    QCOMPARE(m_controls.changes, QStringList{painted(Control::Command8, IndicatorGreen)});
}

void TestReceive::appendBounded_data() {
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("added");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QString>("result");

    // Entries end in a blank and count with it: "FF EF " is 6 characters and "1 " is 2, so 8 of 10
    // are used and nothing is dropped.
    QTest::newRow("fits") << "FF EF "
                          << "1 " << 10 << "FF EF 1 ";
    QTest::newRow("fills exactly") << "FF EF "
                                   << "1 3 " << 10 << "FF EF 1 3 ";
    // 10 + 1 characters are one too many. Dropping one character would leave "F EF 1 3 A", so the
    // whole entry "FF " goes and 8 remain.
    QTest::newRow("one char over drops a whole entry") << "FF EF 1 3 "
                                                       << "A" << 10 << "EF 1 3 A";
    // 10 + 6 = 16 characters for 10 places: six have to go, which is exactly the three entries "1
    // 2 3 ".
    QTest::newRow("drops several") << "1 2 3 4 5 "
                                   << "FF EE " << 10 << "4 5 FF EE ";
    // 8 characters for 4 places: dropping four would cut into the second FF, so that entry goes as
    // well and 2 remain.
    QTest::newRow("never half an entry") << "FF FF "
                                         << "A " << 4 << "A ";
    QTest::newRow("nothing added") << "FF EF "
                                   << "" << 6 << "FF EF ";
    // The new text is cut too. Of the 12 characters six have to go, which falls inside "22", so
    // the text goes on at the next entry, "333 ".
    QTest::newRow("added alone too long") << "FF "
                                          << "1 22 333 " << 6 << "333 ";
    // When not even the newest entry fits, nothing is kept rather than its tail.
    QTest::newRow("added entry alone too long") << "FF "
                                                << "1234567 " << 6 << "";
}

void TestReceive::appendBounded() {
    QFETCH(QString, log);
    QFETCH(QString, added);
    QFETCH(int, capacity);
    QFETCH(QString, result);

    Receive::AppendBounded(log, added, capacity);
    QCOMPARE(log, result);
}

// A long session: the log is the newest part of everything received that fits, cut
// between entries.
void TestReceive::logKeepsNewestEntries() {
    m_receiver->firstChunkTaken();
    QString everything;
    for (int i = 0; i < 8000; ++i) {
        QByteArray chunk = QByteArray::fromHex("ffef0103030000");
        chunk.append(QByteArray(i % 5, char(i)));
        everything += Receive::HexEntries(chunk.constData(), chunk.size());
        receive(chunk);
    }
    const QString log = m_controls.texts[Control::Text16];
    QVERIFY(everything.size() > 2 * Receive::kLogCapacity);
    QVERIFY(log.size() <= Receive::kLogCapacity);
    QVERIFY(everything.endsWith(log));
    // Cut right after a blank, and one entry more would not have fitted.
    const qsizetype cut = everything.size() - log.size();
    QCOMPARE(everything[cut - 1], u' ');
    const qsizetype previous = everything.lastIndexOf(u' ', cut - 2);
    QVERIFY(everything.size() - (previous + 1) > Receive::kLogCapacity);
}

// A request times out at its deadline and not before; a timeout of the caller's own keeps the
// readout's further line time on top, and 0 gives the default back.
void TestReceive::trackerTimeouts_data() {
    QTest::addColumn<qint64>("timeout");
    QTest::addColumn<qint64>("shortAnswer");
    QTest::addColumn<qint64>("readout");
    // The extra time for a readout is taken from the two defaults, so the rows hold for any values
    // of these constants.
    const qint64 extra = Receive::Tracker::kReadoutTimeoutMs - Receive::Tracker::kAnswerTimeoutMs;
    QTest::newRow("default") << qint64(0) << Receive::Tracker::kAnswerTimeoutMs
                             << Receive::Tracker::kReadoutTimeoutMs;
    QTest::newRow("40 ms") << qint64(40) << qint64(40) << 40 + extra;
    // 12 ms lies under the smallest timeout allowed, so that minimum counts for the short answer,
    // and the readout's extra is added to the raised value.
    QTest::newRow("12 ms: raised to the line's round trip")
        << qint64(12) << Receive::Tracker::kMinAnswerTimeoutMs
        << Receive::Tracker::kMinAnswerTimeoutMs + extra;
    QTest::newRow("2 s") << qint64(2000) << qint64(2000) << 2000 + extra;
}

void TestReceive::trackerTimeouts() {
    QFETCH(qint64, timeout);
    QFETCH(qint64, shortAnswer);
    QFETCH(qint64, readout);
    // A start other than 0 shows that deadlines count from the sending and not from the clock's
    // zero.
    constexpr qint64 kSent = 1000;
    Receive::Tracker tracker;
    tracker.setAnswerTimeout(timeout);
    tracker.ask(QByteArray::fromHex("ffaa01030e00000000bb"), kSent);
    tracker.ask(QByteArray::fromHex("ffaa01030f00000000bc"), kSent);
    // One millisecond before the deadline and exactly on it: this pair of calls fixes the limit
    // itself.
    QVERIFY(tracker.expire(kSent + shortAnswer - 1).empty());
    const std::vector<Receive::Request> first = tracker.expire(kSent + shortAnswer);
    QCOMPARE(first.size(), size_t(1));
    QCOMPARE(first.front().command, Wire::Command::Save);
    // expire() hands out a request once and forgets it. The save's end does not move the readout's
    // deadline, which still counts from kSent.
    QVERIFY(tracker.expire(kSent + readout - 1).empty());
    QCOMPARE(tracker.expire(kSent + readout).size(), size_t(1));
}

// Pieces as "A hex" (an answer), "A? hex" (a doubtful readout), "S hex" (skipped), "D hex"
// (dropped), "F hex" (a frame).
QStringList described(const QList<Receive::Framer::Piece>& pieces) {
    using Kind = Receive::Framer::Piece::Kind;
    QStringList out;
    for (const Receive::Framer::Piece& piece : pieces) {
        // The doubtful mark is looked at for answers alone; the other kinds print without it.
        const char* kind = piece.kind == Kind::Answer    ? (piece.doubtful ? "A?" : "A")
                           : piece.kind == Kind::Skipped ? "S"
                           : piece.kind == Kind::Frame   ? "F"
                                                         : "D";
        out << QStringLiteral("%1 %2").arg(kind, QString::fromLatin1(piece.bytes.toHex()));
    }
    return out;
}

// What `framer` hands on for `stream`, given at once or byte by byte.
QList<Receive::Framer::Piece> fed(Receive::Framer& framer, const QByteArray& stream,
                                  bool byteByByte) {
    if (!byteByByte) {
        return framer.feed(stream);
    }
    QList<Receive::Framer::Piece> got;
    for (const char c : stream) {
        got += framer.feed(QByteArray(1, c));
    }
    return got;
}

// What the framer hands on for a stream, and then once the line has fallen quiet.
void TestReceive::framerGivesBack_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QStringList>("afterGap");
    const QByteArray readout = readoutAnswer(StartRecord, WideRecord);
    const QByteArray ack = QByteArray::fromHex("ffef0103030000");
    const QByteArray save = QByteArray::fromHex("ffef01030e0000");
    const QByteArray shortRead = QByteArray::fromHex("ffef01000f0000");
    const auto hex = [](const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); };
    QByteArray mayBeTwo = readout;
    // Puts the head of another 0F answer right behind the first seven bytes. The 67 bytes can then
    // be one readout whose first record happens to hold these values, or a short answer of 7
    // followed by the first 60 bytes of a second readout.
    mayBeTwo.replace(7, 5, QByteArray::fromHex("ffef09030f"));

    // 20 + 7 + 7 = 34 bytes are fewer than the 67 a readout needs, and FF EF could be data inside
    // a record, so nothing is handed on yet. The gap settles it: the beginning is dropped, and the
    // rest is searched again for answers.
    QTest::newRow("readout cut at 20, two answers")
        << readout.left(20) + ack + save << QStringList()
        << QStringList{"D " + hex(readout.left(20)), "A " + hex(ack), "A " + hex(save)};
    QTest::newRow("readout cut at 20, an answer and half of one")
        << readout.left(20) + ack + save.left(3) << QStringList()
        << QStringList{"D " + hex(readout.left(20)), "A " + hex(ack), "D " + hex(save.left(3))};
    // Unlike a readout, a seven-byte answer is given up as soon as a new header appears inside it,
    // so both pieces come without waiting for a gap.
    QTest::newRow("answer cut by a header, nothing to give back")
        << ack.left(4) + save << QStringList{"D " + hex(ack.left(4)), "A " + hex(save)}
        << QStringList();
    // The noise ends in FF directly before the answer's own FF. The search has to begin the answer
    // at the second one and leave the first with the dropped bytes.
    QTest::newRow("readout cut, noise, an answer")
        << readout.left(9) + QByteArray::fromHex("0102ff") + ack << QStringList()
        << QStringList{"D " + hex(readout.left(9) + QByteArray::fromHex("0102ff")),
                       "A " + hex(ack)};
    // The two are told apart while bytes still arrive: feed() returns both, and nothing is left
    // for the gap.
    QTest::newRow("short 0x0F answer, then a readout")
        << shortRead + readout << QStringList{"A " + hex(shortRead), "A " + hex(readout)}
        << QStringList();
    QTest::newRow("short 0x0F answer, readout, answer")
        << shortRead + readout + ack
        << QStringList{"A " + hex(shortRead), "A " + hex(readout), "A " + hex(ack)}
        << QStringList();
    QTest::newRow("a readout that may be two, then silence")
        << mayBeTwo << QStringList() << QStringList{"A? " + hex(mayBeTwo)};
    // 67 + 7 = 74 bytes complete the second reading: a short answer of 7, then a readout of 60 + 7
    // = 67. That readout takes in the bytes of the acknowledgement and is therefore marked
    // doubtful.
    QTest::newRow("a readout that may be two, then the next answer")
        << mayBeTwo + ack
        << QStringList{"A " + hex(mayBeTwo.left(7)), "A? " + hex(mayBeTwo.mid(7) + ack)}
        << QStringList();
}

void TestReceive::framerGivesBack() {
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, afterGap);
    // The same whether the bytes come at once or one by one.
    for (const bool byteByByte : {false, true}) {
        Receive::Framer framer;
        QCOMPARE(described(fed(framer, stream, byteByByte)), pieces);
        QCOMPARE(described(framer.flush()), afterGap);
        // The gap must leave nothing behind, or the next answer would be joined to old bytes and
        // the receive event would wait for a wrong count.
        QVERIFY(framer.partial().isEmpty());
        QCOMPARE(framer.bytesNeeded(), Wire::kAnswerSize);
    }
}

// A readout held for the bytes that would make it two answers goes on, doubtful, when they do
// not come; the answer begun after it stays begun.
void TestReceive::framerReleasesHeld() {
    QByteArray mayBeTwo = readoutAnswer(StartRecord, WideRecord);
    mayBeTwo.replace(7, 5, QByteArray::fromHex("ffef09030f"));
    Receive::Framer framer;
    // 70 bytes are in. The reading as two answers needs 74, hence the 4 still wanted.
    QVERIFY(framer.feed(mayBeTwo + QByteArray::fromHex("ffef01")).isEmpty());
    QVERIFY(framer.holding());
    QCOMPARE(framer.bytesNeeded(), 4);
    QCOMPARE(described(framer.releaseHeld()),
             QStringList{"A? " + QString::fromLatin1(mayBeTwo.toHex())});
    QCOMPARE(framer.partial(), QByteArray::fromHex("ffef01"));
    // 4 again, but for another reason: the held readout is gone, and the three bytes of the new
    // answer lack four of seven.
    QCOMPARE(framer.bytesNeeded(), 4);
    // Releasing a second time gives nothing, and the answer begun is not taken for a held readout.
    QVERIFY(framer.releaseHeld().isEmpty());
}

// Framing the host's frames, as watch does with the bytes that are no answer: frames among
// noise, a run with the header that is no frame, a frame begun when the line falls quiet.
void TestReceive::framerFindsFrames_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QStringList>("afterGap");
    const QByteArray save = QByteArray::fromHex("ffaa01030e00000000bb");
    // The last byte is the low byte of the sum of the nine before it: FF + AA + 01 + 03 + 0E =
    // 0x1BB, so BB is right and BC is not.
    const QByteArray badSum = QByteArray::fromHex("ffaa01030e00000000bc");
    const QByteArray ack = QByteArray::fromHex("ffef01030e0000");
    const auto hex = [](const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); };

    QTest::newRow("noise, a frame, noise")
        << QByteArray::fromHex("1234") + save + QByteArray::fromHex("56")
        << QStringList{"S 1234", "F " + hex(save), "S 56"} << QStringList();
    // FF EF heads an answer, FF AA a frame; in this mode the whole answer counts as skipped bytes.
    QTest::newRow("an answer is no frame")
        << ack + save << QStringList{"S " + hex(ack), "F " + hex(save)} << QStringList();
    QTest::newRow("a wrong sum, then a frame")
        << badSum + save << QStringList{"S " + hex(badSum), "F " + hex(save)} << QStringList();
    // The first FF has to be skipped alone. Taking both away would lose the frame's own header.
    QTest::newRow("a second 0xFF begins the header")
        << QByteArray::fromHex("ff") + save << QStringList{"S ff", "F " + hex(save)}
        << QStringList();
    // A frame left unfinished is reported as skipped here, whereas an answer left unfinished is
    // reported as dropped.
    QTest::newRow("a frame begun, then silence")
        << save + save.left(6) << QStringList{"F " + hex(save)}
        << QStringList{"S " + hex(save.left(6))};
    // The bytes behind the abandoned beginning must be searched again, because the real frame
    // starts only three bytes later.
    QTest::newRow("a frame begun inside one given up")
        << save.left(3) + save << QStringList{"S " + hex(save.left(3)), "F " + hex(save)}
        << QStringList();
}

void TestReceive::framerFindsFrames() {
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, afterGap);
    for (const bool byteByByte : {false, true}) {
        Receive::Framer framer(Receive::Framer::Stream::Frames);
        // Byte by byte, runs of skipped bytes come in pieces: joined, they are the same.
        QStringList joined;
        for (const QString& piece : described(fed(framer, stream, byteByByte))) {
            if (!joined.isEmpty() && joined.last().startsWith(u'S') && piece.startsWith(u'S')) {
                // mid(2) takes off the leading "S ", so "S 12" and "S 34" become "S 1234". Frames
                // are left apart and end a run of skipped bytes.
                joined.last() += piece.mid(2);
            } else {
                joined << piece;
            }
        }
        QCOMPARE(joined, pieces);
        QCOMPARE(described(framer.flush()), afterGap);
        QVERIFY(framer.partial().isEmpty());
        QCOMPARE(framer.bytesNeeded(), Wire::kFrameSize);
    }
}

// Which request an answer is credited to, and when a request times out on a busy line.
void TestReceive::trackerCredits() {
    using Kind = Receive::Match::Kind;
    const QByteArray readIn12 = QByteArray::fromHex("ffaa01000c05090000c4");
    const QByteArray in12 = QByteArray::fromHex("ffef01000c0900");
    const QByteArray saveAck = QByteArray::fromHex("ffef01030e0000");
    const qint64 lineTime = Receive::lineTimeMs(Wire::kAnswerSize);

    // Bytes that can become the answer defer its timeout, by one answer's line time at most.
    Receive::Tracker tracker;
    tracker.ask(readIn12, 0);
    QCOMPARE(tracker.nextDeadline(), qint64(500));
    QCOMPARE(tracker.nextDeadline(QByteArray::fromHex("ff")), 500 + lineTime);
    QCOMPARE(tracker.nextDeadline(QByteArray::fromHex("ffef01000c")), 500 + lineTime);
    QCOMPARE(tracker.nextDeadline(QByteArray::fromHex("ffef01000c08")), qint64(500));
    QCOMPARE(tracker.nextDeadline(saveAck.left(5)), qint64(500));
    QVERIFY(tracker.expire(500, QByteArray::fromHex("ffef")).empty());
    // Another board's answer is nobody's and moves no deadline.
    QCOMPARE(tracker.answer(saveAck, 400).kind, Kind::Stray);
    QCOMPARE(tracker.expire(500 + lineTime, QByteArray::fromHex("ffef")).size(), size_t(1));

    // The answer to a request that timed out, too soon after the next one's frame to be its
    // answer, is the late one's; then the next request's own.
    tracker.ask(readIn12, 600);
    Receive::Match match = tracker.answer(in12, 605);
    QCOMPARE(match.kind, Kind::Late);
    QCOMPARE(match.request->sentAt, qint64(0));
    match = tracker.answer(in12, 620);
    QCOMPARE(match.kind, Kind::OnTime);
    QCOMPARE(match.request->sentAt, qint64(600));

    // In its time the answer is the pending request's; the request after it waits from then.
    tracker.ask(readIn12, 1000);
    tracker.ask(readIn12, 1000);
    QCOMPARE(tracker.answer(in12, 1400).request->sentAt, qint64(1000));
    QCOMPARE(tracker.nextDeadline(), qint64(1900));
    // Where the line is faster than any wire, the answer at once is the newer request's; a
    // round trip shorter than the wire's shows a line to be such a one.
    Receive::Tracker fast;
    fast.setTimedByWire(false);
    fast.ask(readIn12, 0);
    QCOMPARE(fast.expire(500).size(), size_t(1));
    fast.ask(readIn12, 600);
    match = fast.answer(in12, 601);
    QCOMPARE(match.kind, Kind::OnTime);
    QCOMPARE(match.request->sentAt, qint64(600));
    Receive::Tracker unmasked;
    unmasked.ask(readIn12, 0);
    QCOMPARE(unmasked.answer(in12, 1).kind, Kind::OnTime);
    QVERIFY(!unmasked.timedByWire());
    // On a line that echoes, an answer before the newer frame's echo is the older one's,
    // however long after the newer frame.
    Receive::Tracker echoing;
    echoing.setTimedByWire(false);
    echoing.ask(readIn12, 0);
    echoing.echoed(readIn12, 10);
    QCOMPARE(echoing.expire(600).size(), size_t(1));
    echoing.ask(readIn12, 600);
    match = echoing.answer(in12, 700);
    QCOMPARE(match.kind, Kind::Late);
    QCOMPARE(match.request->sentAt, qint64(0));
    echoing.echoed(readIn12, 710);
    QCOMPARE(echoing.answer(in12, 720).kind, Kind::OnTime);

    // Only its first seven bytes come of a readout: no readout.
    tracker.clear();
    tracker.ask(QByteArray::fromHex("ffaa01030f00000000bc"), 0);
    QCOMPARE(tracker.answer(QByteArray::fromHex("ffef01000f0000"), 100).kind, Kind::Stray);
}

// Pieces as "E hex" (an echo) and "R hex" (received bytes that are no echo), the received bytes
// of consecutive pieces joined.
QStringList described(const QList<Receive::EchoMatcher::Piece>& pieces) {
    QStringList out;
    bool lastReceived = false;
    for (const Receive::EchoMatcher::Piece& piece : pieces) {
        const bool received = piece.kind == Receive::EchoMatcher::Piece::Kind::Received;
        const QString hex = QString::fromLatin1(piece.bytes.toHex());
        // Echoes are never joined, so two in a row stay two entries and their number can be
        // checked.
        if (received && lastReceived) {
            out.last() += hex;
        } else {
            out << (received ? QStringLiteral("R ") : QStringLiteral("E ")) + hex;
        }
        lastReceived = received;
    }
    return out;
}

// What the echo matcher hands on for a stream that comes `at` ms after the frames went out, and
// then once the line has fallen quiet.
void TestReceive::echoes_data() {
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QStringList>("afterGap");
    const QByteArray distance = QByteArray::fromHex("ffaa01030340060000f6");
    // The distance 61439: FF EF in the frame's parameters.
    const QByteArray header = QByteArray::fromHex("ffaa010303ffef00009e");
    const QByteArray inputs = QByteArray::fromHex("ffaa01000c05090000c4");
    const QByteArray ack = QByteArray::fromHex("ffef0103030000");
    const QByteArray in12 = QByteArray::fromHex("ffef01000c0900");
    const auto hex = [](const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); };
    const QList<QByteArray> one{distance};

    QTest::newRow("echo, then the answer")
        << one << distance + ack << qint64(15) << QStringList{"E " + hex(distance), "R " + hex(ack)}
        << QStringList();
    QTest::newRow("echo holding FF EF, then the answer")
        << QList<QByteArray>{header} << header + ack << qint64(15)
        << QStringList{"E " + hex(header), "R " + hex(ack)} << QStringList();
    QTest::newRow("two echoes back to back, then both answers")
        << QList<QByteArray>{header, inputs} << header + inputs + ack + in12 << qint64(30)
        << QStringList{"E " + hex(header), "E " + hex(inputs), "R " + hex(ack + in12)}
        << QStringList();
    QTest::newRow("no echo: the answer goes on whole")
        << one << ack + ack << qint64(15) << QStringList{"R " + hex(ack + ack)} << QStringList();
    QTest::newRow("bytes before the echo pass on")
        << one << QByteArray::fromHex("0012") + distance + ack << qint64(15)
        << QStringList{"R 0012", "E " + hex(distance), "R " + hex(ack)} << QStringList();
    QTest::newRow("an echo broken midway is none, and none is awaited after it")
        << QList<QByteArray>{distance, inputs} << distance.left(6) + ack + inputs << qint64(15)
        << QStringList{"R " + hex(distance.left(6) + ack + inputs)} << QStringList();
    // An adapter that hands echoes and answers over late: the answer to the first frame comes
    // while the second frame's echo is awaited, and that echo is one still.
    QTest::newRow("an answer before the echo awaited")
        << QList<QByteArray>{distance, inputs} << distance + ack + inputs + in12 << qint64(120)
        << QStringList{"E " + hex(distance), "R " + hex(ack), "E " + hex(inputs), "R " + hex(in12)}
        << QStringList();
    QTest::newRow("too late to be the echo")
        << one << distance + ack << Receive::EchoMatcher::kWindowMs + 1
        << QStringList{"R " + hex(distance + ack)} << QStringList();
    QTest::newRow("an echo cut short by silence")
        << one << distance.left(4) << qint64(15) << QStringList()
        << QStringList{"R " + hex(distance.left(4))};
}

void TestReceive::echoes() {
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QByteArray, stream);
    QFETCH(qint64, at);
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, afterGap);
    // The same whether the bytes come at once or one by one.
    for (const bool byteByByte : {false, true}) {
        Receive::EchoMatcher matcher;
        for (const QByteArray& frame : frames) {
            matcher.expect(frame, 0);
        }
        // With an echo expected and nothing received, a whole frame is awaited, not the seven
        // bytes of an answer.
        QCOMPARE(matcher.bytesNeeded(), Wire::kFrameSize);
        QList<Receive::EchoMatcher::Piece> got;
        if (byteByByte) {
            for (const char c : stream) {
                got += matcher.feed(QByteArray(1, c), at);
            }
        } else {
            got = matcher.feed(stream, at);
        }
        // The joining in described() makes the two ways comparable: fed byte by byte, received
        // bytes may come out in more pieces.
        QCOMPARE(described(got), pieces);
        QCOMPARE(described(matcher.flush()), afterGap);
        QVERIFY(matcher.held().isEmpty());
    }
}

// A request's time runs from its frame's echo once that has come, not from the sending: the
// frame's own time on the line and the adapter's latency take nothing from the answer's.
void TestReceive::trackerWaitsFromTheEcho() {
    Receive::Tracker tracker;
    tracker.setAnswerTimeout(50);
    const QByteArray frame = QByteArray::fromHex("ffaa01000c05090000c4");
    tracker.ask(frame, 0);
    // Moves the deadline from 0 + 50 to 30 + 50 = 80.
    tracker.echoed(frame, 30);
    // A second echo of the same frame is nobody's: the one request has had its own.
    tracker.echoed(frame, 60);
    // Had the second echo counted, the deadline would be 60 + 50 = 110 and the request would not
    // expire at 80.
    QVERIFY(tracker.expire(79).empty());
    QCOMPARE(tracker.expire(80).size(), size_t(1));
}

void TestReceive::lineStats_data() {
    QTest::addColumn<QList<qint64>>("roundTrips");
    QTest::addColumn<qint64>("median");
    QTest::addColumn<qint64>("p95");
    QTest::addColumn<qint64>("longest");
    QTest::newRow("one") << QList<qint64>{0} << qint64(0) << qint64(0) << qint64(0);
    // With ten values the median is the 5th smallest (0.5 × 10), and the 95th percentile the 10th
    // (9.5 rounded up). The values come in falling order, so the result cannot depend on the order
    // of arrival.
    QTest::newRow("ten, by the nearest rank")
        << QList<qint64>{100, 90, 80, 70, 60, 50, 40, 30, 20, 10} << qint64(50) << qint64(100)
        << qint64(100);
    // Nineteen values of 18 and one of 480: 0.95 × 20 = 19, and the 19th smallest is still 18, so
    // the slow one shows in the longest alone.
    QTest::newRow("one slow in twenty")
        << (QList<qint64>(19, 18) << 480) << qint64(18) << qint64(18) << qint64(480);
    // With nineteen values, 0.95 × 19 = 18.05 is rounded up to 19, and the 19th is the slow one.
    QTest::newRow("one slow in nineteen")
        << (QList<qint64>(18, 18) << 480) << qint64(18) << qint64(480) << qint64(480);
    // Above a second the figures are within 1 %; the longest is exact.
    QTest::newRow("seconds") << QList<qint64>{1234, 1239, 56789} << qint64(1230) << qint64(56700)
                             << qint64(56789);
}

// The round trips' median, 95th percentile and longest; the counts and their words.
void TestReceive::lineStats() {
    QFETCH(QList<qint64>, roundTrips);
    QFETCH(qint64, median);
    QFETCH(qint64, p95);
    QFETCH(qint64, longest);
    Receive::LineStats stats;
    QVERIFY(!stats.opened());
    stats.open(1);
    QVERIFY(!stats.roundTrip(50));
    // Without an answer there is no figure to give: the JSON holds null, so a reader cannot take
    // it for a round trip of 0 ms, which the row "one" shows to be a possible value.
    QVERIFY(stats.toJson().value(QStringLiteral("round_trip_ms")).isNull());
    // The remark about an echoing adapter must not appear before an echo has been counted; the
    // same words are looked for again after the loop.
    QVERIFY(!stats.lines().join(u'\n').contains(QStringLiteral("适配器")));
    for (const qint64 ms : roundTrips) {
        // Each round counts one frame, one echo and one answer, so answers and echoes must both
        // equal the number of round trips.
        stats.frameSent();
        stats.echo();
        stats.answered(ms);
    }
    // Adds 3 bytes to a count of its own, which must leave the answers and their times unchanged.
    stats.skipped(3);
    QCOMPARE(stats.roundTrip(50), median);
    QCOMPARE(stats.roundTrip(95), p95);
    QCOMPARE(stats.longestRoundTrip(), longest);
    const QJsonObject json = stats.toJson();
    QCOMPARE(json.value(QStringLiteral("answers")).toInteger(), roundTrips.size());
    QCOMPARE(json.value(QStringLiteral("echoes")).toInteger(), roundTrips.size());
    QCOMPARE(json.value(QStringLiteral("skipped_bytes")).toInteger(), 3);
    QCOMPARE(json.value(QStringLiteral("round_trip_ms"))[QStringLiteral("p95")].toInteger(), p95);
    const QString words = stats.lines().join(u'\n');
    QVERIFY2(words.contains(QStringLiteral("中位数 %1 毫秒，95% 分位 %2 毫秒，最长 %3 毫秒")
                                .arg(median)
                                .arg(p95)
                                .arg(longest)),
             qPrintable(words));
    QVERIFY(words.contains(QStringLiteral("适配器会回显")));
    // A new opening starts from nothing: neither the answers nor the round trips of the previous
    // one may be carried over.
    stats.open(2);
    QCOMPARE(stats.answers(), 0);
    QVERIFY(!stats.roundTrip(50));
}

QTEST_GUILESS_MAIN(TestReceive)
#include "tst_receive.moc"
