// SPDX-License-Identifier: MIT
#include <QSignalSpy>
#include <QTest>

#include "board/virtualboard.h"

namespace {

// Checks the board's protocol and motion without a line, a port or real time. Frames go into
// VirtualBoard by feed, and answersTo joins the answers that answerReady reports during those
// calls. The tests then compare the answers, the board's parameters and the counts of its signals.
// Motion moves on through advance, in milliseconds, so a run can be examined just before and just
// after its end. Each test function builds its own board, which starts from the initial
// parameters.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// What the board sends back for the given feeds, all answers in one row.
QByteArray answersTo(VirtualBoard& board, const QList<QByteArray>& feeds) {
    QByteArray out;
    // The lambda holds a reference to the local out, so the connection has to be cut before this
    // function returns. Answers count only if they are emitted while feed runs.
    const auto connection = QObject::connect(&board, &VirtualBoard::answerReady,
                                             [&out](const QByteArray& a) { out += a; });
    for (const QByteArray& bytes : feeds) {
        board.feed(bytes);
    }
    QObject::disconnect(connection);
    return out;
}

QByteArray answerTo(VirtualBoard& board, const char* frame) {
    return answersTo(board, {hex(frame)});
}

// The initial record of one motor, 30 bytes as hex text, numbers with the low byte first: the
// distance at offset 7 is 40 06 00, or 0x0640 = 1600 pulses. The 7 bytes of an answer and two such
// records make a readout of 67 bytes.
const char DefaultRecord[] =
    "0800b4000000004006000001320014"
    "00c800000000010000010000000000";

}  // namespace

class TestVirtualBoard : public QObject {
    Q_OBJECT
private slots:
    void answersEveryCommand_data();
    void answersEveryCommand();
    void readoutCarriesBothRecords();
    void rejectsBadFrames_data();
    void rejectsBadFrames();
    void resynchronises_data();
    void resynchronises();
    void saveAndPowerUp();
    void ignoresOneSetting();
    void setAndReadId();
    void inputStates_data();
    void inputStates();
    void ledAndOutputs();
    void runArrivesAfterItsDistance();
    void limitRuns();
    void stopByStopMode();
};

// Frames as the console sends them with its initial field texts; answers as the console
// reads them: FF EF, address, channel, code, two bytes.
void TestVirtualBoard::answersEveryCommand_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("answer");
    // The last byte of a frame is the low byte of the sum of the nine before it: for save, FF + AA
    // + 01 + 03 + 0E = 1BB, so BB. Channel 3 sets motor 1 and channel 4 motor 2. A new row needs a
    // correct sum, or the board refuses it.
    const struct {
        const char* name;
        const char* frame;
        const char* answer;
    } rows[] = {
        {"step angle", "ffaa01030108 00b4006a", "ffef0103010000"},
        {"read arrived at rest", "ffaa01030200000000af", "ffef0103020100"},
        {"distance", "ffaa01030340060000f6", "ffef0103030000"},
        {"start freq", "ffaa01030401320000e4", "ffef0103040000"},
        {"speed", "ffaa0103051400c8008e", "ffef0103050000"},
        {"speed motor 2", "ffaa0104052c01e803cb", "ffef0104050000"},
        {"stop", "ffaa01030600000000b3", "ffef0103060000"},
        {"forward", "ffaa01030700000000b4", "ffef0103070000"},
        {"reverse", "ffaa01030800000000b5", "ffef0103080000"},
        {"run", "ffaa01030900000000b6", "ffef0103090000"},
        {"run mode", "ffaa01030a00000000b7", "ffef01030a0000"},
        {"stop mode", "ffaa01030b01000000b9", "ffef01030b0000"},
        {"homing", "ffaa01030c00000000b9", "ffef01030c0000"},
        {"mode 5 type", "ffaa01030d00000000ba", "ffef01030d0000"},
        {"save", "ffaa01030e00000000bb", "ffef01030e0000"},
        {"LED on", "ffaa01000c05010000bc", "ffef01000c0000"},
        {"OC1 off", "ffaa01000c05030000be", "ffef01000c0000"},
        {"read IN3 IN4", "ffaa01000c05080000c3", "ffef01000c0800"},
        {"read IN1 IN2", "ffaa01000c05090000c4", "ffef01000c0900"},
        {"read ID", "ffaabe00000000000067", "ffefbe01000000"},
        {"set ID to the same", "ffaabd01000000000067", "ffef0101000000"},
        {"hidden channel 1", "ffaa01010900000000b4", "ffef0101090000"},
    };
    for (const auto& row : rows) {
        QTest::newRow(row.name) << QByteArray::fromHex(QByteArray(row.frame).replace(' ', ""))
                                << hex(row.answer);
    }
}

void TestVirtualBoard::answersEveryCommand() {
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, answer);
    VirtualBoard board;
    QSignalSpy rejected(&board, &VirtualBoard::frameRejected);
    // Compared as spaced hex text, so that a failure prints readable bytes.
    QCOMPARE(answersTo(board, {frame}).toHex(' '), answer.toHex(' '));
    QCOMPARE(rejected.count(), 0);
}

void TestVirtualBoard::readoutCarriesBothRecords() {
    VirtualBoard board;
    QCOMPARE(answerTo(board, "ffaa01030f00000000bc").toHex(),
             QByteArray("ffef01030f0000") + DefaultRecord + DefaultRecord);

    // Motor 2 gets values that reach every byte of its record, high bytes included.
    for (const char* frame :
         {"ffaa010401ff7fff002c", "ffaa0104030d111300e2", "ffaa01040400010200b5",
          "ffaa0104052c01e803cb", "ffaa01040a04000000bc", "ffaa01040b02000000bb",
          "ffaa01040c01000000bb", "ffaa01040d01000000bc"}) {
        // A setting is acknowledged with the short answer; the record appears only in the readout.
        QCOMPARE(answerTo(board, frame).size(), VirtualBoard::kAnswerSize);
    }
    // The readout asked for on channel 4 still carries both motors, motor 1 first and unchanged by
    // the eight frames for motor 2. The values come back low byte first: 2C 01 is 300 and E8 03 is
    // 1000.
    QCOMPARE(answerTo(board, "ffaa01040f00000000bd").toHex(), QByteArray("ffef01040f0000") +
                                                                  DefaultRecord +
                                                                  "ff7fff000000000d111300000102"
                                                                  "2c01e80300000402010101"
                                                                  "0000000000");
}

void TestVirtualBoard::rejectsBadFrames_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("bad checksum") << hex("ffaa01030f00000000bd");
    // From this row on the checksums are right, here FF + AA + 02 + 03 + 0F = 1BD, so a frame can
    // be refused only for the field its row names.
    QTest::newRow("other address") << hex("ffaa02030f00000000bd");
    QTest::newRow("unknown code") << hex("ffaa01031000000000bd");
    // The device-ID frames have code 0 too, but carry BD or BE in place of the address. With an
    // ordinary address, code 0 is refused.
    QTest::newRow("code 0 without marker") << hex("ffaa01030000000000ad");
    QTest::newRow("run on channel 0") << hex("ffaa01000900000000b3");
    QTest::newRow("run on channel 5") << hex("ffaa01050900000000b8");
    // The byte after code 0C is 04 here, where the accepted input and output frames have 05.
    QTest::newRow("io without selector") << hex("ffaa01000c04010000bb");
    QTest::newRow("io function 10") << hex("ffaa01000c050a0000c5");
}

void TestVirtualBoard::rejectsBadFrames() {
    QFETCH(QByteArray, frame);
    VirtualBoard board;
    QSignalSpy rejected(&board, &VirtualBoard::frameRejected);
    QSignalSpy accepted(&board, &VirtualBoard::frameAccepted);
    QCOMPARE(answersTo(board, {frame}), QByteArray());
    // A refused frame is reported once as a whole, not once for each byte, and leaves the
    // parameters at their initial values.
    QCOMPARE(rejected.count(), 1);
    QCOMPARE(accepted.count(), 0);
    QVERIFY(board.parameters() == VirtualBoard::Parameters{});
    // The reader is not left stuck: the next frame is answered.
    QCOMPARE(answerTo(board, "ffaa01030e00000000bb"), hex("ffef01030e0000"));
}

void TestVirtualBoard::resynchronises_data() {
    QTest::addColumn<QList<QByteArray>>("feeds");
    QTest::addColumn<QByteArray>("answers");
    const QByteArray save = hex("ffaa01030e00000000bb");
    const QByteArray saved = hex("ffef01030e0000");
    QList<QByteArray> bytewise;
    for (char c : save) {
        bytewise << QByteArray(1, c);
    }
    QTest::newRow("byte by byte") << bytewise << saved;
    QTest::newRow("split after FF") << QList<QByteArray>{hex("ff"), save.mid(1)} << saved;
    // The garbage holds an FF without AA after it and an AA without FF before it, and neither may
    // be taken for a header.
    QTest::newRow("garbage first") << QList<QByteArray>{hex("0012ff34aa") + save} << saved;
    // The second FF has to count as a possible start of a header; if it were dropped as a wrong
    // second byte, the whole frame would be lost.
    QTest::newRow("doubled FF") << QList<QByteArray>{hex("ff") + save} << saved;
    // Ten bytes counted from the false header would reach six bytes into the real frame, so the
    // real header must be found again among bytes already taken in.
    QTest::newRow("false header in garbage") << QList<QByteArray>{hex("ffaa0000") + save} << saved;
    // The first FF of the second frame falls where the short frame's checksum belongs. It has to
    // be kept as the start of the next frame.
    QTest::newRow("frame short of a byte") << QList<QByteArray>{save.left(9), save} << saved;
    QTest::newRow("two frames in one piece")
        << QList<QByteArray>{save + hex("ffaa01030600000000b3")} << saved + hex("ffef0103060000");
}

void TestVirtualBoard::resynchronises() {
    QFETCH(QList<QByteArray>, feeds);
    QFETCH(QByteArray, answers);
    VirtualBoard board;
    QCOMPARE(answersTo(board, feeds).toHex(' '), answers.toHex(' '));
}

void TestVirtualBoard::saveAndPowerUp() {
    VirtualBoard board;
    answerTo(board, "ffaa0103034a010000fb");  // distance 330, not saved
    QCOMPARE(board.parameters().motors[0].distance, 330u);
    // Nothing has been saved yet, so power-up brings back the initial parameters.
    board.powerCycle();
    QVERIFY(board.parameters() == VirtualBoard::Parameters{});

    answerTo(board, "ffaa0103034a010000fb");
    answerTo(board, "ffaa01030e00000000bb");
    answerTo(board, "ffaa0103034b010000fc");  // 331 after the save
    board.powerCycle();
    // Power-up returns to the values at the moment of the save: 330 stays, the later 331 is lost.
    QCOMPARE(board.parameters().motors[0].distance, 330u);
    // The distance lies 7 bytes into motor 1's record, which follows the 7 bytes of the answer; 4A
    // 01 00 is 0x014A = 330.
    QCOMPARE(answerTo(board, "ffaa01030f00000000bc").mid(7 + 7, 3), hex("4a0100"));
}

// The firmware fault: the frame is answered as ever, its other value kept, the ignored one not.
void TestVirtualBoard::ignoresOneSetting() {
    VirtualBoard board;
    board.setIgnored(VirtualBoard::Setting::Speed);
    QCOMPARE(answerTo(board, "ffaa0104052c01e803cb"), hex("ffef0104050000"));
    // The same frame carries both values: 2C 01 = 300 is taken as the acceleration frequency,
    // while E8 03 = 1000 is dropped and the speed stays at its initial 200.
    QCOMPARE(board.parameters().motors[1].accFreq, quint16(300));
    QCOMPARE(board.parameters().motors[1].speed, quint16(200));
    QCOMPARE(answerTo(board, "ffaa010303a0860100d7"), hex("ffef0103030000"));
    // Frames without the ignored setting work in full: A0 86 01 is 0x0186A0 = 100000.
    QCOMPARE(board.parameters().motors[0].distance, quint32(100000));
}

void TestVirtualBoard::setAndReadId() {
    VirtualBoard board;
    // The acknowledgement comes from the new address.
    QCOMPARE(answerTo(board, "ffaabd0500000000006b"), hex("ffef0505000000"));
    // BE stands in for the address, so the ID can be read without knowing it.
    QCOMPARE(answerTo(board, "ffaabe00000000000067"), hex("ffefbe05000000"));
    // This frame is for address 1, which the board gave up with the new ID.
    QCOMPARE(answerTo(board, "ffaa01030e00000000bb"), QByteArray());
    // Offset 31 is 7 bytes of answer plus 24 bytes into motor 1's record, where the ID is kept.
    QCOMPARE(answerTo(board, "ffaa05030f00000000c0").mid(31, 1), hex("05"));
    // An ID set but not saved is gone after power-up; a saved one stays.
    board.powerCycle();
    QCOMPARE(board.deviceId(), quint8(1));
    answerTo(board, "ffaabd0500000000006b");
    // The save must already go to address 5, since the new ID applies at once.
    answerTo(board, "ffaa05030e00000000bf");
    board.powerCycle();
    QCOMPARE(board.deviceId(), quint8(5));
    QCOMPARE(VirtualBoard(9).deviceId(), quint8(9));
}

void TestVirtualBoard::inputStates_data() {
    QTest::addColumn<QList<int>>("active");
    QTest::addColumn<QByteArray>("in3in4");
    QTest::addColumn<QByteArray>("in1in2");
    // Each input fills half a byte: IN1 and IN3 the low half (0F), IN2 and IN4 the high half (F0).
    // Two active inputs in one byte give FF.
    QTest::newRow("none") << QList<int>{} << hex("00") << hex("00");
    QTest::newRow("IN1") << QList<int>{1} << hex("00") << hex("0f");
    QTest::newRow("IN2") << QList<int>{2} << hex("00") << hex("f0");
    QTest::newRow("IN3") << QList<int>{3} << hex("0f") << hex("00");
    QTest::newRow("IN4") << QList<int>{4} << hex("f0") << hex("00");
    QTest::newRow("IN1 IN2 IN4") << QList<int>{1, 2, 4} << hex("f0") << hex("ff");
    QTest::newRow("all") << QList<int>{1, 2, 3, 4} << hex("ff") << hex("ff");
}

void TestVirtualBoard::inputStates() {
    QFETCH(QList<int>, active);
    QFETCH(QByteArray, in3in4);
    QFETCH(QByteArray, in1in2);
    VirtualBoard board;
    for (int in : active) {
        board.setInput(in, true);
    }
    // Function 08 reads IN3 and IN4, function 09 reads IN1 and IN2; the function number comes back
    // just before the state.
    QCOMPARE(answerTo(board, "ffaa01000c05080000c3"), hex("ffef01000c08") + in3in4);
    QCOMPARE(answerTo(board, "ffaa01000c05090000c4"), hex("ffef01000c09") + in1in2);
}

void TestVirtualBoard::ledAndOutputs() {
    VirtualBoard board;
    QSignalSpy led(&board, &VirtualBoard::ledChanged);
    QSignalSpy outputs(&board, &VirtualBoard::outputChanged);
    answerTo(board, "ffaa01000c05010000bc");
    answerTo(board, "ffaa01000c05010000bc");  // already on: no change reported
    answerTo(board, "ffaa01000c05020000bd");
    answerTo(board, "ffaa01000c05070000c2");  // OC3 off while off
    answerTo(board, "ffaa01000c05060000c1");
    QVERIFY(board.led());
    QVERIFY(board.output(1) && !board.output(2) && board.output(3));
    QCOMPARE(led.count(), 1);
    // The two changes are OC1 on and OC3 on. Switching OC3 off while it was off is not reported.
    QCOMPARE(outputs.count(), 2);
    answerTo(board, "ffaa01000c05030000be");
    answerTo(board, "ffaa01000c05000000bb");
    QVERIFY(!board.led() && !board.output(1));
    // Lit again so that the power cycle has something to clear; OC3 has been on since before.
    answerTo(board, "ffaa01000c05010000bc");
    board.powerCycle();
    QVERIFY(!board.led() && !board.output(3));
}

// With the initial parameters a run goes 1600 pulses at 200 RPM × 8 microsteps ×
// 200 steps a turn, 5333⅓ pulses a second: 300 ms.
void TestVirtualBoard::runArrivesAfterItsDistance() {
    VirtualBoard board;
    QSignalSpy motion(&board, &VirtualBoard::motionChanged);
    QCOMPARE(VirtualBoard::pulseRate(VirtualBoard::Motor{}), 16000.0 / 3);
    answerTo(board, "ffaa01030900000000b6");
    QCOMPARE(answerTo(board, "ffaa01030200000000af"), hex("ffef0103020000"));
    QVERIFY(board.moving(1) && !board.moving(2));
    // After 299 ms about 1594 of the 1600 pulses are done; the 2 ms that follow carry the run past
    // its end at 300 ms.
    board.advance(299);
    QVERIFY(board.moving(1));
    QCOMPARE(answerTo(board, "ffaa01040200000000b0"), hex("ffef0104020100"));  // motor 2 at rest
    board.advance(2);
    QCOMPARE(answerTo(board, "ffaa01030200000000af"), hex("ffef0103020100"));
    // The run ends exactly on its distance, although time went on 1 ms past the arrival.
    QCOMPARE(board.position(1), 1600);
    // One signal for the start and one for the arrival.
    QCOMPARE(motion.count(), 2);

    // Direction 0 runs backwards; a zero distance arrives at once.
    answerTo(board, "ffaa01030400320000e3");
    answerTo(board, "ffaa01030900000000b6");
    board.advance(1000);
    // The same 1600 pulses backwards lead from 1600 to 0, and the rest of the second adds nothing.
    QCOMPARE(board.position(1), 0);
    answerTo(board, "ffaa01030300000000b0");
    answerTo(board, "ffaa01030900000000b6");
    QVERIFY(!board.moving(1));
    // The backward run adds two signals; the run of distance zero adds none, as the motor doesn't
    // start.
    QCOMPARE(motion.count(), 4);
}

void TestVirtualBoard::limitRuns() {
    VirtualBoard board;
    board.setInput(4, true);
    answerTo(board, "ffaa01030700000000b4");  // forward: leaves IN4, runs until IN3
    QVERIFY(!board.input(4));
    // The forward limit lies 1600 pulses away, so with the initial speed it takes 300 ms to reach,
    // like a run of the initial distance.
    board.advance(299);
    QVERIFY(!board.input(3));
    board.advance(2);
    QVERIFY(board.input(3) && !board.moving(1));
    QCOMPARE(answerTo(board, "ffaa01000c05080000c3"), hex("ffef01000c080f"));

    answerTo(board, "ffaa01030700000000b4");  // already at the forward limit
    QVERIFY(!board.moving(1));
    // The command given at the limit moved nothing; 1600 is where the first run ended.
    QCOMPARE(board.position(1), 1600);

    answerTo(board, "ffaa01040800000000b6");  // reverse on motor 2
    // Both motors act on the same limit inputs: motor 2 clears the IN3 that motor 1 had set.
    QVERIFY(!board.input(3) && board.moving(2));
    board.advance(301);
    QCOMPARE(answerTo(board, "ffaa01000c05080000c3"), hex("ffef01000c08f0"));
    // Motor 2 has its own position, so it counts down from 0 and not from motor 1's 1600.
    QCOMPARE(board.position(2), -1600);
}

void TestVirtualBoard::stopByStopMode() {
    VirtualBoard board;
    // Stop mode 1 (initial): slows down by the acc./dec. frequency, 20 Hz a millisecond,
    // from 5333 Hz: about 267 ms.
    answerTo(board, "ffaa01030300000a00ba");  // 655360 pulses: longer than the test
    answerTo(board, "ffaa01030900000000b6");
    board.advance(10);
    QCOMPARE(answerTo(board, "ffaa01030600000000b3"), hex("ffef0103060000"));
    // 200 ms take 4000 Hz off the 5333, so the motor is still turning at about 1333 Hz. The next
    // 100 ms bring it past the 267 ms it needs.
    board.advance(200);
    QCOMPARE(answerTo(board, "ffaa01030200000000af"), hex("ffef0103020000"));
    board.advance(100);
    QCOMPARE(answerTo(board, "ffaa01030200000000af"), hex("ffef0103020100"));
    const qint64 slowStop = board.position(1);
    // 10 ms at full speed make 53 pulses, and braking adds about 5333 × 267 ms / 2 = 711. The
    // bounds leave room for how the slowing is stepped.
    QVERIFY2(slowStop > 53 + 600 && slowStop < 53 + 800, QByteArray::number(slowStop));

    // Stop mode 2: at rest at once.
    answerTo(board, "ffaa01030b02000000ba");
    answerTo(board, "ffaa01030900000000b6");
    board.advance(10);
    answerTo(board, "ffaa01030600000000b3");
    QVERIFY(!board.moving(1));
    // The second run adds its own 10 ms, 53⅓ pulses, to where the first one stopped. The tolerance
    // of 1 covers the fraction.
    QVERIFY(qAbs(board.position(1) - (slowStop + 53)) <= 1);
}

QTEST_GUILESS_MAIN(TestVirtualBoard)
#include "tst_virtualboard.moc"
