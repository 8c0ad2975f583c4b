// SPDX-License-Identifier: MIT
#include <QTest>
#include <functional>
#include <vector>

#include "protocol/catalogue.h"
#include "protocol/module1.h"
#include "protocol/paramset.h"

using namespace Module1;

using Builder = std::function<Built(const Addressee&)>;
// QtTest keeps table cells in QVariant, so the column types that Qt does not know have to be
// declared as metatypes before addColumn and QFETCH can use them. Storing a Builder lets a row
// carry a call that runs later, in the test body, with the row's own address and channel.
Q_DECLARE_METATYPE(Builder)
Q_DECLARE_METATYPE(Module1::Param)
Q_DECLARE_METATYPE(Ctl::Values)

namespace {

// A refused Built holds no frame and gives an empty array here, the same form the tables use for a
// refusal, so one comparison covers both outcomes.
QByteArray bytesOf(const Built& built) {
    return built.frame ? FrameBytes(*built.frame) : QByteArray();
}

// The window's initial values for a motor, as the senders take them.
Ctl::Values windowValues() {
    using Key = Ctl::Key;
    // The step angle is held in hundredths, so 180 stands for 1.8, and the distance 1600 is
    // 0x0640, sent as 40 06 00. Changing a value here also means changing the matching bytes in
    // kMotor1Frames.
    return {{Key::Microsteps, 8}, {Key::StepAngle, 180}, {Key::Distance, 1600}, {Key::Direction, 1},
            {Key::StartFreq, 50}, {Key::AccFreq, 20},    {Key::Speed, 200},     {Key::RunMode, 0},
            {Key::StopMode, 1},   {Key::Homing, 0},      {Key::Mode5Type, 0}};
}

// Motor 1's frames of those values at device 1, in the order they are sent.
const QList<QByteArray> kMotor1Frames{
    QByteArray::fromHex("ffaa0103010800b4006a"), QByteArray::fromHex("ffaa01030401320000e4"),
    QByteArray::fromHex("ffaa0103051400c8008e"), QByteArray::fromHex("ffaa01030340060000f6"),
    QByteArray::fromHex("ffaa01030a00000000b7"), QByteArray::fromHex("ffaa01030b01000000b9"),
    QByteArray::fromHex("ffaa01030c00000000b9"), QByteArray::fromHex("ffaa01030d00000000ba"),
};

}  // namespace

// QtTest runs the private slots itself and pairs each test with the slot of the same name ending
// in _data, calling the test once per row. A renamed test therefore needs its _data slot renamed
// too, or it runs without its columns.
class TestFrames : public QObject {
    Q_OBJECT
private slots:
    void builders_data();
    void builders();
    void checksum_data();
    void checksum();
    void settings_data();
    void settings();
    void paramSetFrames();
    void setKeysFromTheTable();
};

// The frames the senders wrote to the line before they were built apart, each now built with
// no port; a refused value gives no frame and names the value.
void TestFrames::builders_data() {
    QTest::addColumn<int>("address");  // -1: the device ID field holds no address
    QTest::addColumn<int>("channel");
    QTest::addColumn<QByteArray>("frame");  // empty: refused
    QTest::addColumn<Param>("refused");
    QTest::addColumn<Builder>("build");

    // A frame that builds must also report Param::None, so a builder that returns bytes and still
    // names a refused value fails the row.
    const auto builds = [](const char* name, int address, int channel, const char* hex,
                           Builder build) {
        QTest::newRow(name) << address << channel << QByteArray::fromHex(hex) << Param::None
                            << build;
    };
    // The empty frame marks the row as a refusal, and `refused` says which value has to be blamed,
    // not merely that something was wrong.
    const auto refuses = [](const char* name, int address, int channel, Param refused,
                            Builder build) {
        QTest::newRow(name) << address << channel << QByteArray() << refused << build;
    };

    // Bytes 0 and 1 are the fixed start, then come address 01, channel 03, command 01 and four
    // data bytes: 08 00 for 8 microsteps and b4 for 180. The last byte is the sum of the nine
    // before it, 0x26a, cut to 6a.
    builds("step angle", 1, 3, "ffaa0103010800b4006a",
           [](const Addressee& to) { return BuildStepAngle(to, to.MotorChannel, 8, 180); });
    // 100000 is 0x0186a0 and goes out lowest byte first, as a0 86 01.
    builds("distance 100000", 1, 3, "ffaa010303a0860100d7",
           [](const Addressee& to) { return BuildDistance(to, to.MotorChannel, 100000); });
    // A half goes to the even neighbour: 1600.5 becomes 1600, sent as 40 06, while 201.5 below
    // becomes 202, sent as ca.
    builds("distance 1600.5", 1, 3, "ffaa01030340060000f6",
           [](const Addressee& to) { return BuildDistance(to, to.MotorChannel, 1600.5); });
    builds("start freq", 1, 3, "ffaa01030401320000e4",
           [](const Addressee& to) { return BuildStartFreq(to, to.MotorChannel, 1, 50); });
    // The arguments are speed, then acceleration, but the frame holds them the other way round:
    // 300 as 2c 01, then 1000 as e8 03.
    builds("motor 2 speed 1000", 1, 4, "ffaa0104052c01e803cb",
           [](const Addressee& to) { return BuildSpeed(to, to.MotorChannel, 1000, 300); });
    builds("speed 201.5", 1, 3, "ffaa0103051400ca0090",
           [](const Addressee& to) { return BuildSpeed(to, to.MotorChannel, 201.5, 20); });
    // The channel passed to the builder wins over the one selected in the Addressee, so byte 3 is
    // 04 although motor channel 3 is selected.
    builds("hidden stop 4", 1, 3, "ffaa01040600000000b4",
           [](const Addressee& to) { return BuildStop(to, 4); });
    builds("run mode 255", 1, 3, "ffaa01030aff000000b6",
           [](const Addressee& to) { return BuildRunMode(to, 255); });
    // Input/output frames carry channel 0 whichever motor is selected.
    builds("motor 2 io", 1, 4, "ffaa01000c05010000bc",
           [](const Addressee& to) { return BuildIo(to, Wire::IoFunction::LedOn); });
    builds("motor 2 read data", 1, 4, "ffaa01040f00000000bd", BuildReadData);
    // 188 (bc) is the highest address taken. 189 and 190 are the values bd and be that the set-ID
    // and read-ID frames hold in the address byte, so a device at either could not be told from
    // those frames.
    builds("stop to 188", 188, 3, "ffaabc0306000000006e",
           [](const Addressee& to) { return BuildStop(to, to.MotorChannel); });
    // The new ID sits in byte 3, where other frames have the channel. No device address is needed,
    // so a missing one must not cause a refusal.
    builds("id frames carry no address", -1, 3, "ffaabd0500000000006b",
           [](const Addressee& to) { return BuildSetId(to, 5); });
    builds("read id", 1, 4, "ffaabe00000000000067", BuildReadId);

    refuses("speed 32768", 1, 3, Param::Speed,
            [](const Addressee& to) { return BuildSpeed(to, to.MotorChannel, 32768, 20); });
    refuses("distance nan", 1, 3, Param::Distance,
            [](const Addressee& to) { return BuildDistance(to, to.MotorChannel, qQNaN()); });
    refuses("microsteps -1", 1, 3, Param::Microsteps,
            [](const Addressee& to) { return BuildStepAngle(to, to.MotorChannel, -1, 180); });
    refuses("channel -1", 1, 3, Param::Channel,
            [](const Addressee& to) { return BuildRun(to, -1); });
    // Builders without a channel argument take the selected one from the Addressee, and 256 does
    // not fit its single byte.
    refuses("selected channel 256", 1, 256, Param::Channel, BuildReadData);
    refuses("no address", -1, 3, Param::DeviceAddress, BuildReadArrived);
    // Both the speed and the address are bad here. The speed must be named, which fixes the order
    // of the checks.
    refuses("parameters before address", -1, 3, Param::Speed,
            [](const Addressee& to) { return BuildSpeed(to, to.MotorChannel, -1, 20); });
    refuses("stop to 189", 189, 3, Param::DeviceAddress,
            [](const Addressee& to) { return BuildStop(to, to.MotorChannel); });
    refuses("read inputs at 190", 190, 3, Param::DeviceAddress,
            [](const Addressee& to) { return BuildIo(to, Wire::IoFunction::ReadIn1In2); });
    // A new ID is held to the same limit as an address, otherwise a device could be given one that
    // later frames refuse to use.
    refuses("new ID 189", 1, 3, Param::NewId,
            [](const Addressee& to) { return BuildSetId(to, 189); });
    refuses("new ID 190", 1, 3, Param::NewId,
            [](const Addressee& to) { return BuildSetId(to, 190); });
}

void TestFrames::builders() {
    QFETCH(int, address);
    QFETCH(int, channel);
    QFETCH(QByteArray, frame);
    QFETCH(Param, refused);
    QFETCH(Builder, build);

    // The channel is narrowed to qint16, not to a byte, so that 256 and -1 reach the builder
    // unchanged and are refused there.
    const Addressee to{address < 0 ? std::nullopt : std::optional<quint8>(quint8(address)),
                       qint16(channel)};
    const Built built = build(to);
    QCOMPARE(built.ok(), !frame.isEmpty());
    QCOMPARE(bytesOf(built).toHex(), frame.toHex());
    QCOMPARE(built.refused, refused);
    if (built.ok()) {
        QVERIFY(Wire::isFrame(frame));
    }
}

void TestFrames::checksum_data() {
    QTest::addColumn<QByteArray>("bytes");  // bytes 0 to 8
    QTest::addColumn<int>("sum");

    QTest::newRow("read id") << QByteArray::fromHex("ffaabe000000000000") << 0x67;
    // ff + aa + 57 is 0x200, whose low byte is 0. Nine times ff in the next row is 0x8f7, which
    // leaves f7.
    QTest::newRow("multiple of 256") << QByteArray::fromHex("ffaa57000000000000") << 0x00;
    QTest::newRow("nine FF") << QByteArray::fromHex("ffffffffffffffffff") << 0xF7;
}

void TestFrames::checksum() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, sum);
    Frame frame{};
    for (int i = 0; i < Wire::kFrameSize - 1; ++i) {
        frame[size_t(i)] = quint8(bytes[i]);
    }
    // The filler differs from the sums in the table. It shows that the old last byte is replaced
    // and not added in, and without it the row expecting 0 would pass even if nothing were
    // written.
    frame[Wire::kFrameSize - 1] = 0x5A;
    MakeCheckSum(frame);
    QCOMPARE(int(frame[Wire::kFrameSize - 1]), sum);
    QCOMPARE(FrameBytes(frame).left(Wire::kFrameSize - 1), bytes);
}

// A setting frame built from a parameter set's values is the frame its own builder gives for
// them; a value missing or outside what its parameter accepts is refused, before the address.
void TestFrames::settings_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<Ctl::Values>("values");
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("frame");  // empty: refused
    QTest::addColumn<Param>("refused");

    using Wire::Command;
    const Ctl::Values all = windowValues();
    // The expected bytes come from the dedicated builder, so these rows check that the two ways
    // agree; the literal bytes are pinned in builders_data.
    const auto row = [](const char* name, Command command, const Ctl::Values& values, int address,
                        const Built& built) {
        QTest::newRow(name) << int(command) << values << address << bytesOf(built) << built.refused;
    };
    const Addressee one{1, 3};
    row("step angle", Command::SetStepAngle, all, 1, BuildStepAngle(one, 3, 8, 180));
    row("start freq", Command::SetStartFreq, all, 1, BuildStartFreq(one, 3, 1, 50));
    row("speed", Command::SetSpeed, all, 1, BuildSpeed(one, 3, 200, 20));
    // 16777215 is 2^24 - 1, the largest value three bytes hold; the row with 16777216 is one past
    // it.
    row("distance", Command::SetDistance, {{Param::Distance, 16777215}}, 1,
        BuildDistance(one, 3, 16777215));
    row("stop mode", Command::SetStopMode, all, 1, BuildStopMode(one, 1));
    row("homing 255", Command::SetHoming, {{Param::Homing, 255}}, 1, BuildHomingMode(one, 255));
    row("mode 5", Command::SetMode5Type, all, 1, BuildMode5Type(one, 0));

    // A speed frame also carries the acceleration, so a speed alone cannot fill it, and the
    // missing partner is what gets named.
    QTest::newRow("partner missing") << int(Command::SetSpeed) << Ctl::Values{{Param::Speed, 200}}
                                     << 1 << QByteArray() << Param::AccFreq;
    QTest::newRow("speed 32768") << int(Command::SetSpeed)
                                 << Ctl::Values{{Param::AccFreq, 20}, {Param::Speed, 32768}} << 1
                                 << QByteArray() << Param::Speed;
    QTest::newRow("distance 2^24")
        << int(Command::SetDistance) << Ctl::Values{{Param::Distance, 16777216}} << 1
        << QByteArray() << Param::Distance;
    QTest::newRow("microsteps -1") << int(Command::SetStepAngle)
                                   << Ctl::Values{{Param::Microsteps, -1}, {Param::StepAngle, 180}}
                                   << 1 << QByteArray() << Param::Microsteps;
    QTest::newRow("run mode 256") << int(Command::SetRunMode) << Ctl::Values{{Param::RunMode, 256}}
                                  << 1 << QByteArray() << Param::RunMode;
    // The run mode in these values is acceptable, so the check gets as far as the address.
    QTest::newRow("address 190") << int(Command::SetRunMode) << all << 190 << QByteArray()
                                 << Param::DeviceAddress;
}

void TestFrames::settings() {
    QFETCH(int, command);
    QFETCH(Ctl::Values, values);
    QFETCH(int, address);
    QFETCH(QByteArray, frame);
    QFETCH(Param, refused);

    const Built built = BuildSetting({quint8(address), 3}, 3, Wire::Command(command), values);
    QCOMPARE(bytesOf(built).toHex(), frame.toHex());
    QCOMPARE(built.refused, refused);
}

// A set's frames: each motor's eight, motor 1's first, the parameter frames before the modes,
// each carrying the values that the set holds for it. A frame with a value missing has no bytes.
void TestFrames::paramSetFrames() {
    Ctl::ParamSet set;
    // Motor 2 is filled in first to show that the order of the frames does not follow the order of
    // assignment.
    set.motors[2] = windowValues();
    set.motors[1] = windowValues();
    const std::vector<Ctl::MotorFrame> frames = Ctl::writeFrames(set);
    QCOMPARE(frames.size(), size_t(16));
    for (size_t i = 0; i < frames.size(); ++i) {
        QByteArray expected = kMotor1Frames[int(i % 8)];
        if (i >= 8) {
            // Motor 2 has the same data bytes, so just the channel and the sum change. The channel
            // must be set first because the checksum covers it: for the step angle 03 becomes 04
            // and 6a becomes 6b.
            expected[Wire::FramePos::kChannel] = char(Wire::kChannelMotor2);
            expected[Wire::FramePos::kChecksum] = char(Wire::frameChecksum(expected));
        }
        QCOMPARE(frames[i].channel, Wire::motorChannel(i < 8 ? 1 : 2));
        QCOMPARE(Ctl::frameOf(frames[i], 1).toHex(), expected.toHex());
    }

    // Speed alone: its frame, with the acceleration it shares it with to be read first.
    const std::vector<Ctl::Key> speed{Ctl::Key::Speed};
    QCOMPARE(Ctl::partnersOf(speed), std::vector<Ctl::Key>{Ctl::Key::AccFreq});
    const std::vector<Ctl::MotorFrame> alone = Ctl::framesFor(speed, {{Ctl::Key::Speed, 300}}, 3);
    QCOMPARE(alone.size(), size_t(1));
    // The frame is still listed, but it has no bytes until the acceleration is known.
    QVERIFY(Ctl::frameOf(alone.front(), 1).isEmpty());
    const std::vector<Ctl::MotorFrame> paired =
        Ctl::framesFor(speed, {{Ctl::Key::Speed, 300}, {Ctl::Key::AccFreq, 20}}, 4);
    // Acceleration 20 is 14 00 and speed 300 is 2c 01, here for channel 4 at device 7.
    QCOMPARE(Ctl::frameOf(paired.front(), 7).toHex(), QByteArray("ffaa07040514002c01fa"));
}

// What `set` takes and says is read from the protocol's table: the parameter frames' keys in the
// order they are sent, a whole number of hundredths for the step angle.
void TestFrames::setKeysFromTheTable() {
    QStringList settable;
    for (const Ctl::Key key : Ctl::allKeys()) {
        if (Ctl::settable(key)) {
            settable << Ctl::keyName(key);
        }
    }
    // This is the order of allKeys, with distance third. The message below lists the keys in
    // sending order, where distance comes last. The mode keys are missing from both, which is why
    // run_mode is rejected.
    QCOMPARE(settable, QStringList({"microsteps", "angle", "distance", "direction", "start",
                                    "accel", "speed"}));
    QString error;
    QVERIFY(!Ctl::parseAssignment(u"run_mode=1", &error));
    QCOMPARE(error,
             QStringLiteral("无法识别“run_mode=1”：set 接受 microsteps=、angle=、direction=、"
                            "start=、accel=、speed=、distance="));
    // 1.234 would be 123.4 hundredths. The upper limit 2.55 in the message is 255 hundredths, the
    // most that one byte holds.
    QVERIFY(!Ctl::parseAssignment(u"angle=1.234", &error));
    QCOMPARE(error, QStringLiteral("angle=1.234 无效：不是 0.01 的整数倍（步进角：请输入 0 到 2.55 "
                                   "之间的数）"));
    QVERIFY(!Ctl::parseAssignment(u"accel=1.5", &error));
    // Only the start is compared, up to the opening bracket, so the range text after it may change
    // without breaking this test.
    QVERIFY2(error.startsWith(QStringLiteral("accel=1.5 无效：不是整数（")), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestFrames)
#include "tst_frames.moc"
