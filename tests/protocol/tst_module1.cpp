#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QTest>
#include <functional>
#include <memory>

#include "link/serialcontrol.h"
#include "protocol/convert.h"
#include "protocol/module1.h"
#include "pty.h"

using namespace Module1;

using Sender = std::function<SendResult()>;
// Each row stores its send as a callable, because the call must wait until frames() has set the
// address text and the channel.
Q_DECLARE_METATYPE(Sender)
Q_DECLARE_METATYPE(Module1::Param)

namespace {

// The window as far as the senders see it: the device ID field.
class Fields : public Controls {
public:
    // A name that was never set reads as an empty text.
    QString text(const QString& name) const override { return m_texts.value(name); }
    void setText(const QString& name, const QString& text) override { m_texts[name] = text; }
    void appendText(const QString&, const QString&, qsizetype) override {}
    void setBackColor(const QString&, quint32) override {}
    QString listEntry(const QString&, int) const override { return {}; }

private:
    QHash<QString, QString> m_texts;
};

// The console's conversions of the fields, as a button press applies them. A text that
// fails here is out of reach of the sender, so the tables only use texts that pass.
qint16 int16Field(const char* text) {
    // value() relies on the conversion having succeeded. That holds for -1 and 32767, which fit 16
    // bits and are left for the sender to judge.
    return RoundToInt16(ParseLenient(QString::fromUtf8(text))).value();
}
qint16 stepAngleField(const char* text) {
    // The factor comes before the rounding, so "1.8" gives 180. "2.56" gives 256, which passes
    // here and is refused by the sender, since the angle has one byte.
    return RoundToInt16(ParseLenient(QString::fromUtf8(text)) * 100).value();
}
quint8 byteField(const char* text) {
    return RoundToByte(ParseLenient(QString::fromUtf8(text))).value();
}
double realField(const char* text) {
    // Nothing is rounded here, so fractions such as 255.5 reach the sender whole and its own
    // rounding is what gets tested.
    return ParseLenient(QString::fromUtf8(text));
}

// This frame depends on neither the address nor the channel, which makes it a fixed marker to send
// after any row.
const QByteArray readIdFrame = QByteArray::fromHex("ffaabe00000000000067");

QByteArray sendBufBytes() {
    // The bytes are copied, so the result stays as it was when the next send overwrites SendBuf.
    return QByteArray(reinterpret_cast<const char*>(SendBuf.data()), FrameSize);
}

}  // namespace

class TestModule1 : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void frames_data();
    void frames();
    void checksum_data();
    void checksum();
    void readDataRaisesThreshold();
    void closedPortSendsNothing();
    void unboundPortFails();
    void zeroPauseProcessesNoEvents();

private:
    std::unique_ptr<PtyPair> m_pty;
    // The control holds the slave side of m_pty open. It is declared after m_pty so that it is
    // also destroyed before it.
    std::unique_ptr<SerialControl> m_comm;
    Fields m_fields;
};

void TestModule1::init() {
    m_pty = std::make_unique<PtyPair>();
    QVERIFY(m_pty->ok());
    PortMap ports;
    // Port number 1 is mapped to the pseudo-terminal's path, so ConnectPort(1) opens it like any
    // other port.
    ports.setDevice(1, m_pty->slavePath());
    m_comm = std::make_unique<SerialControl>(ports);
    // The defaults are applied before the port is opened. A receive threshold of 7 is what the
    // tests then expect to find.
    SetPortDefaults(*m_comm);
    QVERIFY(ConnectPort(*m_comm, 1).ok());
    m_fields.setText(QStringLiteral("Text9"), QStringLiteral("1"));
    Bind(m_comm.get(), &m_fields);
    // MotorChannel is a global that the table rows change, so it has to be put back for the tests
    // that rely on motor 1.
    MotorChannel = 3;
}

void TestModule1::cleanup() {
    // Unbinding comes first, so that the senders hold no pointer to a control that is about to be
    // destroyed. The control then goes before the line it has open.
    Bind(nullptr, nullptr);
    m_comm.reset();
    m_pty.reset();
}

// Every frame goes through the serial control to the far end of the line. A failed
// conversion must leave nothing on the line: the read-ID frame sent next arrives first.
void TestModule1::frames_data() {
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<int>("channel");
    QTest::addColumn<Sender>("send");
    QTest::addColumn<QByteArray>("frame");  // empty: the sender fails
    QTest::addColumn<Param>("failed");

    // Rows that succeed leave out `failed`. Rows that fail pass an empty hex text, which turns
    // into the empty frame that frames() looks for.
    const auto row = [](const char* name, const char* id, int channel, Sender send, const char* hex,
                        Param failed = Param::None) {
        QTest::newRow(name) << QString::fromUtf8(id) << channel << send << QByteArray::fromHex(hex)
                            << failed;
    };
    // MotorChannel is read when the row runs, not when the table is built. Capturing its value
    // here would freeze the same channel into every row.
    const auto ch = [] { return MotorChannel; };

    // The window's initial texts, device ID 1, motor 1.
    row(
        "step angle", "1", 3,
        [=] { return SendStepAngle(ch(), int16Field("8"), stepAngleField("1.8")); },
        "ffaa0103010800b4006a");
    row(
        "read arrived", "1", 3, [] { return SendReadArrived(); }, "ffaa01030200000000af");
    row(
        "distance", "1", 3, [=] { return SendDistance(ch(), realField("1600")); },
        "ffaa01030340060000f6");
    row(
        "start freq", "1", 3, [=] { return SendStartFreq(ch(), 1, int16Field("50")); },
        "ffaa01030401320000e4");
    // The acceleration goes first on the wire although it is the last argument: 20 as 14 00, then
    // 200 as c8 00.
    row(
        "speed", "1", 3, [=] { return SendSpeed(ch(), realField("200"), int16Field("20")); },
        "ffaa0103051400c8008e");
    row(
        "stop", "1", 3, [=] { return SendStop(ch()); }, "ffaa01030600000000b3");
    row(
        "forward", "1", 3, [=] { return SendForward(ch()); }, "ffaa01030700000000b4");
    row(
        "reverse", "1", 3, [=] { return SendReverse(ch()); }, "ffaa01030800000000b5");
    row(
        "run", "1", 3, [=] { return SendRun(ch()); }, "ffaa01030900000000b6");
    row(
        "run mode", "1", 3, [] { return SendRunMode(byteField("0")); }, "ffaa01030a00000000b7");
    row(
        "stop mode", "1", 3, [] { return SendStopMode(byteField("1")); }, "ffaa01030b01000000b9");
    row(
        "homing", "1", 3, [] { return SendHomingMode(byteField("0")); }, "ffaa01030c00000000b9");
    row(
        "io led on", "1", 3, [] { return SendIo(1); }, "ffaa01000c05010000bc");
    row(
        "io read in1 in2", "1", 3, [] { return SendIo(9); }, "ffaa01000c05090000c4");
    row(
        "mode5 type", "1", 3, [] { return SendMode5Type(byteField("0")); }, "ffaa01030d00000000ba");
    row(
        "save", "1", 3, [] { return SendSaveData(); }, "ffaa01030e00000000bb");
    row(
        "read data", "1", 3, [] { return SendReadData(); }, "ffaa01030f00000000bc");
    // The command bd takes the place of the address, and the new ID follows it in byte 3.
    row(
        "set id", "1", 3, [] { return SendSetId(byteField("1")); }, "ffaabd01000000000067");
    row(
        "read id", "1", 3, [] { return SendReadId(); }, "ffaabe00000000000067");
    row(
        "motor 2 speed", "1", 4,
        [=] { return SendSpeed(ch(), realField("1000"), int16Field("300")); },
        "ffaa0104052c01e803cb");
    row(
        "distance 100000", "1", 3, [=] { return SendDistance(ch(), realField("100000")); },
        "ffaa010303a0860100d7");

    // Motor 2: every channel byte is 4, the input/output and read-ID frames keep 0.
    row(
        "motor 2 step angle", "1", 4,
        [=] { return SendStepAngle(ch(), int16Field("8"), stepAngleField("1.8")); },
        "ffaa0104010800b4006b");
    row(
        "motor 2 run", "1", 4, [=] { return SendRun(ch()); }, "ffaa01040900000000b7");
    row(
        "motor 2 read data", "1", 4, [] { return SendReadData(); }, "ffaa01040f00000000bd");
    row(
        "motor 2 io", "1", 4, [] { return SendIo(1); }, "ffaa01000c05010000bc");
    row(
        "motor 2 read id", "1", 4, [] { return SendReadId(); }, "ffaabe00000000000067");
    // A channel given to the sender is used as it is, without regard to the selected motor: byte 3
    // is 01 while 3 is selected.
    row(
        "hidden run 1", "1", 3, [] { return SendRun(1); }, "ffaa01010900000000b4");
    row(
        "hidden stop 4", "1", 3, [] { return SendStop(4); }, "ffaa01040600000000b4");
    row(
        "channel -1", "1", 3, [] { return SendRun(-1); }, "", Param::Channel);
    // SendReadData has no channel argument, so the value that does not fit a byte comes from
    // MotorChannel.
    row(
        "selected channel 256", "1", 256, [] { return SendReadData(); }, "", Param::Channel);

    // The device address, read from Text9 at the moment of sending.
    row(
        "address empty", "", 3, [] { return SendReadArrived(); }, "ffaa00030200000000ae");
    // Text without a number reads as 0, so like the empty field it addresses device 0 and is not
    // an error.
    row(
        "address letters", "abc", 3, [] { return SendReadArrived(); }, "ffaa00030200000000ae");
    row(
        "address 255", "255", 3, [] { return SendReadArrived(); }, "ffaaff030200000000ad");
    row(
        "address 255.4", "255.4", 3, [] { return SendReadArrived(); }, "ffaaff030200000000ad");
    // Blanks inside the number are skipped: " 1 2" reads as 12, sent as 0c.
    row(
        "address blanks", " 1 2", 3, [] { return SendReadArrived(); }, "ffaa0c030200000000ba");
    // 255.4 rounds down to 255 and fits, while 255.5 goes to the even 256 and no longer fits a
    // byte.
    row(
        "address 255.5", "255.5", 3, [] { return SendReadArrived(); }, "", Param::DeviceAddress);
    row(
        "address 256", "256", 3, [] { return SendRun(3); }, "", Param::DeviceAddress);
    row(
        "address -1", "-1", 3, [] { return SendIo(0); }, "", Param::DeviceAddress);
    // Both the address and the speed are unusable. The speed is reported because the parameters
    // are converted before Text9 is read.
    row(
        "parameters before address", "256", 3, [=] { return SendSpeed(ch(), realField("-1"), 20); },
        "", Param::Speed);
    // The address 256 would make other senders fail; here it is never needed, so the frame goes
    // out.
    row(
        "id frames carry no address", "256", 3, [] { return SendSetId(byteField("5")); },
        "ffaabd0500000000006b");

    // Run speed: split as a real, rounded in the low byte only.
    row(
        "speed 32767", "1", 3, [=] { return SendSpeed(ch(), realField("32767"), 20); },
        "ffaa0103051400ff7f44");
    row(
        "speed 32768", "1", 3, [=] { return SendSpeed(ch(), realField("32768"), 20); }, "",
        Param::Speed);
    // The high byte is 127 and the low part 255.5, which rounds to 256. There is no carry into the
    // high byte, so the whole value fails.
    row(
        "speed 32767.5", "1", 3, [=] { return SendSpeed(ch(), realField("32767.5"), 20); }, "",
        Param::Speed);
    // Halves go to the even number: 200.5 is sent as 200 (c8), and 201.5 in the next row as 202
    // (ca).
    row(
        "speed 200.5", "1", 3, [=] { return SendSpeed(ch(), realField("200.5"), 20); },
        "ffaa0103051400c8008e");
    row(
        "speed 201.5", "1", 3, [=] { return SendSpeed(ch(), realField("201.5"), 20); },
        "ffaa0103051400ca0090");
    row(
        "speed 255.4", "1", 3, [=] { return SendSpeed(ch(), realField("255.4"), 20); },
        "ffaa0103051400ff00c5");
    // Far inside the range, yet refused: the low part rounds to 256 just as in the row for
    // 32767.5. 255.4 above still gives ff.
    row(
        "speed 255.5", "1", 3, [=] { return SendSpeed(ch(), realField("255.5"), 20); }, "",
        Param::Speed);
    row(
        "speed -1", "1", 3, [=] { return SendSpeed(ch(), realField("-1"), 20); }, "", Param::Speed);
    // It would round to 0, but a negative speed is refused even so.
    row(
        "speed -0.3", "1", 3, [=] { return SendSpeed(ch(), realField("-0.3"), 20); }, "",
        Param::Speed);
    // 1E400 is beyond the range of a double and arrives as infinity.
    row(
        "speed inf", "1", 3, [=] { return SendSpeed(ch(), realField("1E400"), 20); }, "",
        Param::Speed);
    row(
        "acc 32767", "1", 3, [=] { return SendSpeed(ch(), 200, int16Field("32767")); },
        "ffaa010305ff7fc800f8");
    row(
        "acc -1", "1", 3, [=] { return SendSpeed(ch(), 200, int16Field("-1")); }, "",
        Param::AccFreq);

    // Run distance: three bytes, rounded in the lowest only.
    row(
        "distance 16777215", "1", 3, [=] { return SendDistance(ch(), realField("16777215")); },
        "ffaa010303ffffff00ad");
    row(
        "distance 16777216", "1", 3, [=] { return SendDistance(ch(), realField("16777216")); }, "",
        Param::Distance);
    row(
        "distance 1600.5", "1", 3, [=] { return SendDistance(ch(), realField("1600.5")); },
        "ffaa01030340060000f6");
    // 65535.5 splits into 0, 255 and 255.5. The lowest part rounds to 256, so the distance fails
    // although 65536 would fit in three bytes.
    row(
        "distance 65535.5", "1", 3, [=] { return SendDistance(ch(), realField("65535.5")); }, "",
        Param::Distance);
    // Reading stops at the comma, so this is distance 1 and not 1600.
    row(
        "distance 1,600", "1", 3, [=] { return SendDistance(ch(), realField("1,600")); },
        "ffaa01030301000000b1");
    row(
        "distance -1", "1", 3, [=] { return SendDistance(ch(), realField("-1")); }, "",
        Param::Distance);
    row(
        "distance nan", "1", 3, [=] { return SendDistance(ch(), qQNaN()); }, "", Param::Distance);

    // 16-bit values split into low and high byte; negative ones have no high byte.
    row(
        "microsteps 32767", "1", 3, [=] { return SendStepAngle(ch(), int16Field("32767"), 180); },
        "ffaa010301ff7fb400e0");
    row(
        "microsteps -1", "1", 3, [=] { return SendStepAngle(ch(), int16Field("-1"), 180); }, "",
        Param::Microsteps);
    row(
        "start freq 32767", "1", 3, [=] { return SendStartFreq(ch(), 1, int16Field("32767")); },
        "ffaa01030401ff7f0030");
    row(
        "start freq -1", "1", 3, [=] { return SendStartFreq(ch(), 1, int16Field("-1")); }, "",
        Param::StartFreq);
    row(
        "direction 0", "1", 3, [=] { return SendStartFreq(ch(), 0, 50); }, "ffaa01030400320000e3");
    row(
        "direction -1", "1", 3, [=] { return SendStartFreq(ch(), -1, 50); }, "", Param::Direction);

    // Step angle: the hundredfold narrowed into one byte.
    row(
        "step angle 2.55", "1", 3, [=] { return SendStepAngle(ch(), 8, stepAngleField("2.55")); },
        "ffaa0103010800ff00b5");
    // An empty field counts as 0 and is sent as such.
    row(
        "step angle empty", "1", 3, [=] { return SendStepAngle(ch(), 8, stepAngleField("")); },
        "ffaa01030108000000b6");
    row(
        "step angle 2.56", "1", 3, [=] { return SendStepAngle(ch(), 8, stepAngleField("2.56")); },
        "", Param::StepAngle);
    row(
        "run mode 255", "1", 3, [] { return SendRunMode(byteField("255")); },
        "ffaa01030aff000000b6");
    row(
        "set id 5", "5", 3, [] { return SendSetId(byteField("5")); }, "ffaabd0500000000006b");
}

void TestModule1::frames() {
    QFETCH(QString, deviceId);
    QFETCH(int, channel);
    QFETCH(Sender, send);
    QFETCH(QByteArray, frame);
    QFETCH(Param, failed);

    m_fields.setText(QStringLiteral("Text9"), deviceId);
    MotorChannel = qint16(channel);
    const SendResult result = send();
    // The buffer is not compared after a failed conversion, since no frame is expected from it;
    // what matters is the status and which value is named.
    if (frame.isEmpty()) {
        QCOMPARE(result.status, SendResult::Status::ConversionFailed);
        QCOMPARE(result.param, failed);
    } else {
        QCOMPARE(result.status, SendResult::Status::Sent);
        QCOMPARE(sendBufBytes(), frame);
    }

    m_fields.setText(QStringLiteral("Text9"), QStringLiteral("1"));
    QVERIFY(SendReadId().sent());
    // For a failed row `frame` is empty, so the ten marker bytes are all that may arrive. Any byte
    // sent by mistake would come ahead of them and break the comparison.
    const QByteArray expected = frame + readIdFrame;
    QCOMPARE(m_pty->read(int(expected.size())).toHex(), expected.toHex());
}

void TestModule1::checksum_data() {
    QTest::addColumn<QByteArray>("bytes");  // bytes 0 to 8
    QTest::addColumn<int>("sum");

    QTest::newRow("read id") << QByteArray::fromHex("ffaabe000000000000") << 0x67;
    QTest::newRow("multiple of 256") << QByteArray::fromHex("ffaa57000000000000") << 0x00;
    QTest::newRow("nine FF") << QByteArray::fromHex("ffffffffffffffffff") << 0xF7;
}

void TestModule1::checksum() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, sum);
    for (int i = 0; i < FrameSize - 1; ++i) {
        SendBuf[size_t(i)] = quint8(bytes[i]);
    }
    // Every row of frames() ends by sending the read-ID frame, which leaves 67 here. Without the
    // filler, the first row could pass on that old byte.
    SendBuf[FrameSize - 1] = 0x5A;
    MakeCheckSum();
    QCOMPARE(int(SendBuf[FrameSize - 1]), sum);
    QCOMPARE(sendBufBytes().left(FrameSize - 1), bytes);
}

// Pressed twice without an answer: the threshold stays raised and both frames are the same.
void TestModule1::readDataRaisesThreshold() {
    QCOMPARE(m_comm->RThreshold(), 7);
    QVERIFY(SendReadData().sent());
    QCOMPARE(m_comm->RThreshold(), 67);
    QVERIFY(SendReadData().sent());
    // The threshold goes from 7 to 67 once. Raising it by the same amount again would give 127,
    // and the readout would then be waited for with the wrong count.
    QCOMPARE(m_comm->RThreshold(), 67);
    const QByteArray frame = QByteArray::fromHex("ffaa01030f00000000bc");
    QCOMPARE(m_pty->read(20).toHex(), (frame + frame).toHex());
}

// A frame for a port that is not open never leaves: the sender says so, and no readout
// answer is awaited for it.
void TestModule1::closedPortSendsNothing() {
    m_comm->SetPortOpen(false);
    const SendResult read = SendReadData();
    QCOMPARE(read.status, SendResult::Status::LinkFailed);
    QCOMPARE(read.link, LinkError::NotOpen);
    // The threshold must not stay raised for a readout that was never requested.
    QCOMPARE(m_comm->RThreshold(), 7);
    QCOMPARE(SendSetId(1).link, LinkError::NotOpen);

    QVERIFY(ConnectPort(*m_comm, 1).ok());
    QVERIFY(SendReadId().sent());
    // The marker is the first thing to arrive, so the two frames refused while the port was closed
    // were not kept and sent on reopening.
    QCOMPARE(m_pty->read(10).toHex(), readIdFrame.toHex());
}

void TestModule1::unboundPortFails() {
    // The fields stay bound, so the address can still be read and just the port is missing.
    Bind(nullptr, &m_fields);
    const SendResult result = SendRun(3);
    QCOMPARE(result.status, SendResult::Status::LinkFailed);
    QCOMPARE(result.link, LinkError::NotOpen);
    // The frame is complete in SendBuf even though it could not be sent: it is built before the
    // port is looked at.
    QCOMPARE(sendBufBytes().toHex(), QByteArray("ffaa01030900000000b6"));
}

// With no pause a click's handling runs to its end before any other event, a board's
// answer included.
void TestModule1::zeroPauseProcessesNoEvents() {
    bool ran = false;
    // Declared after `ran`, so it is destroyed first. That drops the queued call if the test ends
    // early, before the call could write to a variable that is gone.
    QObject receiver;
    // A queued call runs when the event loop gets a turn, so `ran` shows whether anything
    // processed events in the meantime.
    QMetaObject::invokeMethod(
        &receiver, [&ran] { ran = true; }, Qt::QueuedConnection);

    DelayMs(0);
    // A negative pause counts as none.
    DelayMs(-5);
    QVERIFY(SendReadId().sent());
    QVERIFY(!ran);

    QElapsedTimer timer;
    timer.start();
    // A real pause does process events, so the call queued above is delivered during it, and the
    // pause still has to last its full time.
    DelayMs(2);
    QVERIFY(ran);
    QVERIFY(timer.elapsed() >= 2);
}

// The senders need an event loop but no window, so this main sets up a QCoreApplication and runs
// without a display.
QTEST_GUILESS_MAIN(TestModule1)
#include "tst_module1.moc"
