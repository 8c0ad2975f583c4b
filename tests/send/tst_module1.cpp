// SPDX-License-Identifier: MIT
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "linelink.h"
#include "protocol/convert.h"
#include "protocol/fields.h"
#include "send/sender.h"

using namespace Module1;

using Sender = std::function<SendResult(const Target&)>;
// Qt Test keeps table cells as QVariant, so addColumn() and QFETCH need both types known to the
// meta-type system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Sender)
Q_DECLARE_METATYPE(Module1::Param)

namespace {

// The fields' conversions that a button press applies. A text that fails here is out of
// reach of the sender, so the tables only use texts that pass.
qint16 int16Field(const char* text) {
    return Int16Field(QString::fromUtf8(text)).value();
}
// The result is already the hundredfold: "1.8" gives 180, which is the b4 in the frames below.
qint16 stepAngleField(const char* text) {
    return StepAngleField(QString::fromUtf8(text)).value();
}
quint8 byteField(const char* text) {
    return ByteField(QString::fromUtf8(text)).value();
}
// Lets through values that no frame can hold, such as "1E400", so the rows can show the sender
// refusing them.
double realField(const char* text) {
    return RealField(QString::fromUtf8(text)).value();
}

// Ten bytes, the last being the low byte of the sum of the nine before it: ff + aa + be = 267 hex,
// hence 67. The frame holds no device address, so it is the same for every target.
const QByteArray readIdFrame = QByteArray::fromHex("ffaabe00000000000067");

// SendBuf belongs to the module, not to a link, and keeps the last frame built, so it has to be
// read before the next send.
QByteArray sendBufBytes() {
    return FrameBytes(SendBuf);
}

}  // namespace

// Qt Test calls init() and cleanup() around every test function and around every row of frames(),
// so each starts on a new line with no bytes left over. SendBuf is shared by them all and outlives
// the links.
class TestModule1 : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void frames_data();
    void frames();
    void frameValueSentWithItsChecksum();
    void readDataTwice();
    void closedPortSendsNothing();
    void targetWithoutPortFails();
    void zeroPauseProcessesNoEvents();

private:
    // Both ends of the line: the senders write to comm, and the tests read from line what reached
    // the far end.
    std::unique_ptr<LineLink> m_link;
    // Device 1, motor 1, over the test's line.
    Target m_target;
};

void TestModule1::init() {
    m_link = std::make_unique<LineLink>();
    QVERIFY(m_link->ok());
    // The last value is the channel byte, not the motor's number: motor 1 is channel 3 and motor 2
    // is channel 4.
    m_target = {&m_link->comm, 1, 3};
}

// Ends the link after each test, failed ones included, so the next init() does not meet an earlier
// one.
void TestModule1::cleanup() {
    m_link.reset();
}

// Every frame goes through the serial control to the far end of the line. A failed
// conversion must leave nothing on the line: the read-ID frame sent next arrives first.
void TestModule1::frames_data() {
    QTest::addColumn<QString>("deviceId");
    // An int, so that a row can name 256, a channel that does not fit the frame's single byte.
    QTest::addColumn<int>("channel");
    QTest::addColumn<QByteArray>("frame");  // empty: the sender fails
    // Names the value that the sender must blame; Param::None stands in the rows that send.
    QTest::addColumn<Param>("failed");
    QTest::addColumn<Sender>("send");

    // Takes the whole expected frame with its checksum, written by hand, so the module's own sum
    // is not used to check itself.
    const auto sends = [](const char* name, const char* id, int channel, const char* hex,
                          Sender send) {
        QTest::newRow(name) << QString::fromUtf8(id) << channel << QByteArray::fromHex(hex)
                            << Param::None << send;
    };
    // The empty frame is what makes frames() expect a failure.
    const auto fails = [](const char* name, const char* id, int channel, Param failed,
                          Sender send) {
        QTest::newRow(name) << QString::fromUtf8(id) << channel << QByteArray() << failed << send;
    };

    // The window's initial texts, device ID 1, motor 1.
    sends("step angle", "1", 3, "ffaa0103010800b4006a", [](const Target& t) {
        // After ff aa come address 01, channel 03, function 01, the microsteps 8 as 08 00, the
        // angle b4 and a zero. The sum is 26a hex, so the last byte is 6a.
        return SendStepAngle(t, t.MotorChannel, int16Field("8"), stepAngleField("1.8"));
    });
    sends("read arrived", "1", 3, "ffaa01030200000000af",
          [](const Target& t) { return SendReadArrived(t); });
    // Distances go out lowest byte first: 1600 is 640 hex, sent as 40 06 00.
    sends("distance", "1", 3, "ffaa01030340060000f6",
          [](const Target& t) { return SendDistance(t, t.MotorChannel, realField("1600")); });
    // The direction comes before the frequency: 01, then 50 as 32 00.
    sends("start freq", "1", 3, "ffaa01030401320000e4",
          [](const Target& t) { return SendStartFreq(t, t.MotorChannel, 1, int16Field("50")); });
    sends("speed", "1", 3, "ffaa0103051400c8008e", [](const Target& t) {
        // The frame has the two values the other way round from the call: first the acceleration
        // 20 as 14 00, then the speed 200 as c8 00.
        return SendSpeed(t, t.MotorChannel, realField("200"), int16Field("20"));
    });
    sends("stop", "1", 3, "ffaa01030600000000b3",
          [](const Target& t) { return SendStop(t, t.MotorChannel); });
    sends("forward", "1", 3, "ffaa01030700000000b4",
          [](const Target& t) { return SendForward(t, t.MotorChannel); });
    sends("reverse", "1", 3, "ffaa01030800000000b5",
          [](const Target& t) { return SendReverse(t, t.MotorChannel); });
    sends("run", "1", 3, "ffaa01030900000000b6",
          [](const Target& t) { return SendRun(t, t.MotorChannel); });
    sends("run mode", "1", 3, "ffaa01030a00000000b7",
          [](const Target& t) { return SendRunMode(t, byteField("0")); });
    // Senders without a channel argument, like this one, take the channel from the target.
    sends("stop mode", "1", 3, "ffaa01030b01000000b9",
          [](const Target& t) { return SendStopMode(t, byteField("1")); });
    sends("homing", "1", 3, "ffaa01030c00000000b9",
          [](const Target& t) { return SendHomingMode(t, byteField("0")); });
    // Input/output frames have 0 where the channel would be, and the function itself fills two
    // bytes, 05 01 for LedOn.
    sends("io led on", "1", 3, "ffaa01000c05010000bc",
          [](const Target& t) { return SendIo(t, Wire::IoFunction::LedOn); });
    sends("io read in1 in2", "1", 3, "ffaa01000c05090000c4",
          [](const Target& t) { return SendIo(t, Wire::IoFunction::ReadIn1In2); });
    sends("mode5 type", "1", 3, "ffaa01030d00000000ba",
          [](const Target& t) { return SendMode5Type(t, byteField("0")); });
    sends("save", "1", 3, "ffaa01030e00000000bb", [](const Target& t) { return SendSaveData(t); });
    sends("read data", "1", 3, "ffaa01030f00000000bc",
          [](const Target& t) { return SendReadData(t); });
    // The marker bd takes the place of the address and the new ID that of the channel. The
    // checksum equals that of the read-ID frame because bd + 1 is be.
    sends("set id", "1", 3, "ffaabd01000000000067",
          [](const Target& t) { return SendSetId(t, byteField("1")); });
    sends("read id", "1", 3, "ffaabe00000000000067", [](const Target& t) { return SendReadId(t); });
    // Both values need their high byte here: 300 is 12c hex and goes out as 2c 01, 1000 is 3e8 and
    // goes out as e8 03.
    sends("motor 2 speed 1000", "1", 4, "ffaa0104052c01e803cb", [](const Target& t) {
        return SendSpeed(t, t.MotorChannel, realField("1000"), int16Field("300"));
    });
    // 100000 is 186a0 hex, so this row fills the third distance byte: a0 86 01.
    sends("distance 100000", "1", 3, "ffaa010303a0860100d7",
          [](const Target& t) { return SendDistance(t, t.MotorChannel, realField("100000")); });

    // Motor 2: every channel byte is 4, the input/output and read-ID frames keep 0.
    sends("motor 2 step angle", "1", 4, "ffaa0104010800b4006b", [](const Target& t) {
        return SendStepAngle(t, t.MotorChannel, int16Field("8"), stepAngleField("1.8"));
    });
    sends("motor 2 run", "1", 4, "ffaa01040900000000b7",
          [](const Target& t) { return SendRun(t, t.MotorChannel); });
    sends("motor 2 read data", "1", 4, "ffaa01040f00000000bd",
          [](const Target& t) { return SendReadData(t); });
    sends("motor 2 io", "1", 4, "ffaa01000c05010000bc",
          [](const Target& t) { return SendIo(t, Wire::IoFunction::LedOn); });
    sends("motor 2 read id", "1", 4, "ffaabe00000000000067",
          [](const Target& t) { return SendReadId(t); });
    // The channel argument wins over the target's: the target says 3, but the frame carries 01.
    sends("hidden run 1", "1", 3, "ffaa01010900000000b4",
          [](const Target& t) { return SendRun(t, 1); });
    sends("hidden stop 4", "1", 3, "ffaa01040600000000b4",
          [](const Target& t) { return SendStop(t, 4); });
    // The channel is checked wherever it comes from: here it is the argument, in the next row the
    // target's own.
    fails("channel -1", "1", 3, Param::Channel, [](const Target& t) { return SendRun(t, -1); });
    fails("selected channel 256", "1", 256, Param::Channel,
          [](const Target& t) { return SendReadData(t); });

    // The device address, read from Text9 at the moment of sending.
    fails("address empty", "", 3, Param::DeviceAddress,
          [](const Target& t) { return SendReadArrived(t); });
    fails("address letters", "abc", 3, Param::DeviceAddress,
          [](const Target& t) { return SendReadArrived(t); });
    // A comma is not taken as a decimal sign, so the text fails as a whole and is not read as 1 or
    // 15.
    fails("address 1,5", "1,5", 3, Param::DeviceAddress,
          [](const Target& t) { return SendRun(t, 3); });
    // The &H prefix marks a hexadecimal number: &H0C is 12, sent as 0c.
    sends("address &H0C", "&H0C", 3, "ffaa0c030200000000ba",
          [](const Target& t) { return SendReadArrived(t); });
    sends("address 255", "255", 3, "ffaaff030200000000ad",
          [](const Target& t) { return SendReadArrived(t); });
    // The address is rounded before its range is checked: 255.4 becomes 255 and goes out, while
    // 255.5 below becomes 256 and fails.
    sends("address 255.4", "255.4", 3, "ffaaff030200000000ad",
          [](const Target& t) { return SendReadArrived(t); });
    // Blanks are dropped, also between digits, so " 1 2" is 12.
    sends("address blanks", " 1 2", 3, "ffaa0c030200000000ba",
          [](const Target& t) { return SendReadArrived(t); });
    fails("address 255.5", "255.5", 3, Param::DeviceAddress,
          [](const Target& t) { return SendReadArrived(t); });
    fails("address 256", "256", 3, Param::DeviceAddress,
          [](const Target& t) { return SendRun(t, 3); });
    fails("address -1", "-1", 3, Param::DeviceAddress,
          [](const Target& t) { return SendIo(t, Wire::IoFunction::LedOff); });
    // Both the speed and the address are bad. That Speed is reported fixes the order: the
    // parameters are converted before the address.
    fails("parameters before address", "256", 3, Param::Speed,
          [](const Target& t) { return SendSpeed(t, t.MotorChannel, realField("-1"), 20); });
    // The address 256 would stop the other senders, but this frame has no place for one, so it is
    // not converted.
    sends("id frames carry no address", "256", 3, "ffaabd0500000000006b",
          [](const Target& t) { return SendSetId(t, byteField("5")); });
    sends("set id 5", "5", 3, "ffaabd0500000000006b",
          [](const Target& t) { return SendSetId(t, byteField("5")); });

    // Run speed: split as a real, rounded in the low byte only.
    const auto speed = [](const char* text) {
        // The lambda keeps only the pointer and is called after frames_data() has returned. That
        // works because the texts passed in are string literals, which live as long as the
        // program.
        return
            [text](const Target& t) { return SendSpeed(t, t.MotorChannel, realField(text), 20); };
    };
    // The largest speed that goes out: 7fff hex, sent as ff 7f. The next two rows lie just above
    // it.
    sends("speed 32767", "1", 3, "ffaa0103051400ff7f44", speed("32767"));
    fails("speed 32768", "1", 3, Param::Speed, speed("32768"));
    fails("speed 32767.5", "1", 3, Param::Speed, speed("32767.5"));
    // A half goes to the even neighbour: 200.5 is sent as 200 (c8), and 201.5 in the next row as
    // 202 (ca).
    sends("speed 200.5", "1", 3, "ffaa0103051400c8008e", speed("200.5"));
    sends("speed 201.5", "1", 3, "ffaa0103051400ca0090", speed("201.5"));
    sends("speed 255.4", "1", 3, "ffaa0103051400ff00c5", speed("255.4"));
    // The low byte is rounded alone and does not carry into the high byte: 255.5 becomes 256,
    // which one byte cannot hold, so the call fails although 256 itself is a valid speed.
    fails("speed 255.5", "1", 3, Param::Speed, speed("255.5"));
    fails("speed -1", "1", 3, Param::Speed, speed("-1"));
    // Would round to 0, but anything below zero is refused before rounding can hide the sign.
    fails("speed -0.3", "1", 3, Param::Speed, speed("-0.3"));
    fails("speed inf", "1", 3, Param::Speed, speed("1E400"));
    sends("acc 32767", "1", 3, "ffaa010305ff7fc800f8",
          [](const Target& t) { return SendSpeed(t, t.MotorChannel, 200, int16Field("32767")); });
    fails("acc -1", "1", 3, Param::AccFreq,
          [](const Target& t) { return SendSpeed(t, t.MotorChannel, 200, int16Field("-1")); });

    // Run distance: three bytes, rounded in the lowest only.
    const auto distance = [](const char* text) {
        return [text](const Target& t) { return SendDistance(t, t.MotorChannel, realField(text)); };
    };
    // The top of the range, 2 to the power of 24 less 1, fills all three bytes; one more would
    // need a fourth.
    sends("distance 16777215", "1", 3, "ffaa010303ffffff00ad", distance("16777215"));
    fails("distance 16777216", "1", 3, Param::Distance, distance("16777216"));
    // 1600.5 is 6 times 256 plus 64.5. The half goes to the even 64, so the bytes are the same 40
    // 06 00 as for 1600.
    sends("distance 1600.5", "1", 3, "ffaa01030340060000f6", distance("1600.5"));
    // The missing carry shows here too: the low part 255.5 rounds to 256 and does not fit.
    fails("distance 65535.5", "1", 3, Param::Distance, distance("65535.5"));
    fails("distance -1", "1", 3, Param::Distance, distance("-1"));
    // NaN compares false with every limit, so a check that only looks for values outside the range
    // would let it through. This row requires that it is refused.
    fails("distance nan", "1", 3, Param::Distance,
          [](const Target& t) { return SendDistance(t, t.MotorChannel, qQNaN()); });

    // 16-bit values split into low and high byte; negative ones have no high byte.
    sends("microsteps 32767", "1", 3, "ffaa010301ff7fb400e0", [](const Target& t) {
        return SendStepAngle(t, t.MotorChannel, int16Field("32767"), 180);
    });
    fails("microsteps -1", "1", 3, Param::Microsteps,
          [](const Target& t) { return SendStepAngle(t, t.MotorChannel, int16Field("-1"), 180); });
    sends("start freq 32767", "1", 3, "ffaa01030401ff7f0030",
          [](const Target& t) { return SendStartFreq(t, t.MotorChannel, 1, int16Field("32767")); });
    fails("start freq -1", "1", 3, Param::StartFreq,
          [](const Target& t) { return SendStartFreq(t, t.MotorChannel, 1, int16Field("-1")); });
    // Only the direction byte and the checksum differ from the start freq frame with direction 1:
    // e3 in place of e4.
    sends("direction 0", "1", 3, "ffaa01030400320000e3",
          [](const Target& t) { return SendStartFreq(t, t.MotorChannel, 0, 50); });
    fails("direction -1", "1", 3, Param::Direction,
          [](const Target& t) { return SendStartFreq(t, t.MotorChannel, -1, 50); });

    // Step angle: the hundredfold narrowed into one byte.
    const auto stepAngle = [](const char* text) {
        return [text](const Target& t) {
            return SendStepAngle(t, t.MotorChannel, 8, stepAngleField(text));
        };
    };
    // 2.55 gives 255, the last hundredfold that fits the byte. 2.56 passes the field's conversion
    // as 256 and fails only in the sender.
    sends("step angle 2.55", "1", 3, "ffaa0103010800ff00b5", stepAngle("2.55"));
    sends("step angle 0", "1", 3, "ffaa01030108000000b6", stepAngle("0"));
    fails("step angle 2.56", "1", 3, Param::StepAngle, stepAngle("2.56"));
    sends("run mode 255", "1", 3, "ffaa01030aff000000b6",
          [](const Target& t) { return SendRunMode(t, byteField("255")); });

    // The ID markers are no address and no ID: the board would take such a frame for a
    // device-ID frame.
    fails("stop to 189", "189", 3, Param::DeviceAddress,
          [](const Target& t) { return SendStop(t, t.MotorChannel); });
    fails("read inputs at 190", "190", 3, Param::DeviceAddress,
          [](const Target& t) { return SendIo(t, Wire::IoFunction::ReadIn1In2); });
    sends("stop to 188", "188", 3, "ffaabc0306000000006e",
          [](const Target& t) { return SendStop(t, t.MotorChannel); });
    fails("new ID 189", "1", 3, Param::NewId, [](const Target& t) { return SendSetId(t, 189); });
    fails("new ID 190", "1", 3, Param::NewId, [](const Target& t) { return SendSetId(t, 190); });
    sends("new ID 191", "1", 3, "ffaabdbf000000000025",
          [](const Target& t) { return SendSetId(t, 191); });
}

void TestModule1::frames() {
    QFETCH(QString, deviceId);
    QFETCH(int, channel);
    QFETCH(QByteArray, frame);
    QFETCH(Param, failed);
    QFETCH(Sender, send);

    // The target as a click makes it: the device ID field's text as an address.
    const Target target{&m_link->comm, ByteField(deviceId), qint16(channel)};
    const SendResult result = send(target);
    if (frame.isEmpty()) {
        QCOMPARE(result.status, SendResult::Status::ConversionFailed);
        QCOMPARE(result.param, failed);
    } else {
        QCOMPARE(result.status, SendResult::Status::Sent);
        // Compares the buffer only after a success; what a refused call leaves in SendBuf is not
        // laid down here.
        QCOMPARE(sendBufBytes(), frame);
    }

    // Serves as an end mark. After a failed send there would be nothing to wait for, but this
    // frame always arrives, and any stray byte sent before it would shift the comparison.
    QVERIFY(SendReadId(m_target).sent());
    const QByteArray expected = frame + readIdFrame;
    // Reads 20 bytes for a row that sends and 10 for one that fails, where `frame` adds nothing.
    QCOMPARE(m_link->line->read(int(expected.size())).toHex(), expected.toHex());
}

// A frame value goes out as it stands but for byte 9, which the send step makes again: a recorded
// frame sent again carries the checksum that fits it.
void TestModule1::frameValueSentWithItsChecksum() {
    Frame frame{};
    // Motor 2 of device 2, while m_target is device 1 on channel 3. It must arrive with 02 and 04,
    // so SendFrame() takes only the port from the target here.
    const QByteArray run = QByteArray::fromHex("ffaa02040900000000b8");
    // Stops one short of the end, which leaves byte 9 at 0. The b8 read back must therefore come
    // from the send step.
    for (size_t i = 0; i + 1 < frame.size(); ++i) {
        frame[i] = quint8(run[qsizetype(i)]);
    }
    QVERIFY(SendFrame(m_target, frame).sent());
    QCOMPARE(m_link->line->read(10).toHex(), run.toHex());
}

// Pressed twice without an answer: both frames are the same, and the threshold stays at one
// short answer, so that the readout's wait holds back no other answer.
void TestModule1::readDataTwice() {
    QCOMPARE(m_link->comm.RThreshold(), 7);
    QVERIFY(SendReadData(m_target).sent());
    QVERIFY(SendReadData(m_target).sent());
    QCOMPARE(m_link->comm.RThreshold(), 7);
    const QByteArray frame = QByteArray::fromHex("ffaa01030f00000000bc");
    // Twenty bytes are two whole frames, so the second press was neither dropped nor merged with
    // the first.
    QCOMPARE(m_link->line->read(20).toHex(), (frame + frame).toHex());
}

// A frame for a port that is not open never leaves: the sender says so, and no readout
// answer is awaited for it.
void TestModule1::closedPortSendsNothing() {
    m_link->comm.SetPortOpen(false);
    const SendResult read = SendReadData(m_target);
    QCOMPARE(read.status, SendResult::Status::LinkFailed);
    QCOMPARE(read.link.error, LinkError::NotOpen);
    // The threshold must still be that of one short answer: a readout that was refused may not
    // leave the port waiting for its longer one.
    QCOMPARE(m_link->comm.RThreshold(), 7);
    QCOMPARE(SendSetId(m_target, 1).link.error, LinkError::NotOpen);

    // After the port is opened again the read-ID frame has to be the first to arrive, which shows
    // that the two refused frames were not kept for later.
    QVERIFY(ConnectPort(m_link->comm, 1).ok());
    QVERIFY(SendReadId(m_target).sent());
    QCOMPARE(m_link->line->read(10).toHex(), readIdFrame.toHex());
}

void TestModule1::targetWithoutPortFails() {
    const SendResult result = SendRun({nullptr, 1, 3}, 3);
    QCOMPARE(result.status, SendResult::Status::LinkFailed);
    QCOMPARE(result.link.error, LinkError::NotOpen);
    // The frame is complete in SendBuf, checksum included, although there was no port: it is built
    // before the port is looked at. Both sides are hex text here, so the literal is not passed
    // through fromHex().
    QCOMPARE(sendBufBytes().toHex(), QByteArray("ffaa01030900000000b6"));
}

// With no pause a click's handling runs to its end before any other event, a board's
// answer included.
void TestModule1::zeroPauseProcessesNoEvents() {
    bool ran = false;
    // Declared after `ran`, so it is destroyed first and takes a call still queued with it, before
    // the variable that call writes to is gone.
    QObject receiver;
    // The queued call only runs when events are processed, so `ran` tells whether any of the steps
    // below let the event loop in.
    QMetaObject::invokeMethod(
        &receiver, [&ran] { ran = true; }, Qt::QueuedConnection);

    DelayMs(0);
    // A negative pause counts as none: it must neither wait nor process events.
    DelayMs(-5);
    QVERIFY(SendReadId(m_target).sent());
    // Also covers the sending itself, which may not run the event loop either.
    QVERIFY(!ran);

    QElapsedTimer timer;
    timer.start();
    // A real pause does process events, which proves that the call was waiting all along and that
    // the check above meant something.
    DelayMs(2);
    QVERIFY(ran);
    QVERIFY(timer.elapsed() >= 2);
}

// Supplies the QCoreApplication that the serial control's and the queued call's events depend on,
// without a display.
QTEST_GUILESS_MAIN(TestModule1)
#include "tst_module1.moc"
