// SPDX-License-Identifier: MIT
// What the protocol layer reads out of frames and answers, checked against the worked frames
// and answers of the board's protocol, typed in by hand.
#include <QSet>
#include <QTest>
#include <utility>
#include <vector>

#include "protocol/catalogue.h"
#include "protocol/describe.h"
#include "protocol/params.h"

using namespace Wire;

// Runs hand-typed byte strings through the catalogue and description functions and compares
// command, answer kinds, parameter values and text. Two tables drive frames() and answers(), with
// Command carried through QVariant thanks to this declaration. paramTableBothWays() reads and
// writes parameters through kCommandParams and insists that its rows are all covered. The
// remaining tests probe the edges: malformed frames, readouts cut short and the hex display.
Q_DECLARE_METATYPE(Wire::Command)

namespace {

QByteArray fromHex(const char* text) {
    // Qt skips characters that are not hex digits, so a typing slip yields other or fewer bytes,
    // not an error.
    return QByteArray::fromHex(text);
}

// A readout whose motor-1 record holds the window's start values and motor 2's others.
const QByteArray kReadoutAnswer = fromHex(
    "ffef01030f0000"
    "0800b400000000400600000132001400c800000000010000010000000000"
    "ffff9611111111ffffff2200ff7f008010273333040201ff074444444444");

}  // namespace

class TestCatalogue : public QObject {
    Q_OBJECT
private slots:
    void frames_data();
    void frames();
    void answers_data();
    void answers();
    void records();
    void paramTableBothWays();
    void paramTableComplete();
    void wellFormedFrames();
    void hexText();
};

void TestCatalogue::frames_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<Command>("command");
    QTest::addColumn<unsigned>("expected");
    QTest::addColumn<QString>("description");

    const auto row = [](const char* frame, Command command, unsigned expected,
                        const char* description) {
        QTest::newRow(description)
            << fromHex(frame) << command << expected << QString::fromUtf8(description);
    };
    row("ffaa0103010800b4006a", Command::SetStepAngle, 0,
        "步进角和细分数设定：设备 1，电机1，细分数 8，步进角 1.8");
    row("ffaa01030200000000af", Command::ReadArrived, 0, "读是否运行到位：设备 1，电机1");
    row("ffaa01030340060000f6", Command::SetDistance, kDistanceAck,
        "运行距离设定：设备 1，电机1，运行距离 1600 脉冲");
    row("ffaa010303a0860100d7", Command::SetDistance, kDistanceAck,
        "运行距离设定：设备 1，电机1，运行距离 100000 脉冲");
    row("ffaa01030401320000e4", Command::SetStartFreq, 0,
        "运行方向和启动频率设定：设备 1，电机1，运行方向 正向，启动频率 50");
    row("ffaa0104052c01e803cb", Command::SetSpeed, 0,
        "加减频率和运行速度设定：设备 1，电机2，加减频率 300 HZ，运行速度 1000 RPM");
    row("ffaa01030600000000b3", Command::Stop, 0, "停止：设备 1，电机1");
    row("ffaa01030700000000b4", Command::Forward, 0, "正转：设备 1，电机1");
    row("ffaa01030800000000b5", Command::Reverse, 0, "反转：设备 1，电机1");
    row("ffaa01010900000000b4", Command::Run, 0, "运行：设备 1，通道 1");
    row("ffaa01030a00000000b7", Command::SetRunMode, 0,
        "运行模式设定：设备 1，电机1，运行模式 0（模式1）");
    // The panel names the modes 0 to 4 only.
    row("ffaa01030a04000000bb", Command::SetRunMode, 0,
        "运行模式设定：设备 1，电机1，运行模式 4（模式5）");
    row("ffaa01030a05000000bc", Command::SetRunMode, 0, "运行模式设定：设备 1，电机1，运行模式 5");
    row("ffaa01030b01000000b9", Command::SetStopMode, 0, "停止模式设定：设备 1，电机1，停止模式 1");
    row("ffaa01030c00000000b9", Command::SetHoming, 0, "回零设定：设备 1，电机1，回零 0");
    row("ffaa01000c05010000bc", Command::Io, 0, "LED点亮：设备 1");
    row("ffaa01000c05090000c4", Command::Io, kIn1In2, "读取IN1\\IN2：设备 1");
    row("ffaa01000c05080000c3", Command::Io, kIn3In4, "读取IN3\\IN4：设备 1");
    row("ffaa01030d00000000ba", Command::SetMode5Type, 0,
        "模式5设定：设备 1，电机1，模式5触发方式 0");
    row("ffaa01030e00000000bb", Command::Save, kSaveAck, "数据保存：设备 1，电机1");
    row("ffaa01030f00000000bc", Command::ReadData, kReadout, "数据读取：设备 1，电机1");
    row("ffaabd0500000000006b", Command::SetId, 0, "设定ID：新ID 5");
    row("ffaabe00000000000067", Command::ReadId, kDeviceId, "读取ID");
    // The host names a frame by its code; the board reads the marker in byte 2 first, and the
    // description says what it takes the frame for.
    row("ffaabe030e0000000078", Command::Save, kSaveAck,
        "数据保存：设备 190，电机1。地址 190 是读取ID帧的标记，板子会把这一帧当作读取ID");
    row("ffaabd0306000000006f", Command::Stop, 0,
        "停止：设备 189，电机1。地址 189 是设定ID帧的标记，板子会把这一帧当作设定ID：新ID 3");
    row("ffaabd03100000000079", Command::Unknown, 0,
        "未识别的帧。地址 189 是设定ID帧的标记，板子会把这一帧当作设定ID：新ID 3");
    // With a wrong checksum the board takes it for nothing.
    row("ffaabd03060000000070", Command::Stop, 0, "停止：设备 189，电机1");
    row("ffaa01031000000000bd", Command::Unknown, 0, "未识别的帧");
    row("ffab01030e00000000bc", Command::Unknown, 0, "未识别的帧 ");
    row("ffaa01030e", Command::Unknown, 0, "未识别的帧  ");
}

void TestCatalogue::frames() {
    QFETCH(QByteArray, frame);
    QFETCH(Command, command);
    QFETCH(unsigned, expected);
    QFETCH(QString, description);

    QCOMPARE(commandOf(frame), command);
    // The frame is passed along with the command because for Io the command alone does not settle
    // the answer.
    QCOMPARE(expectedAnswer(command, frame), expected);
    QCOMPARE(describeFrame(frame), description.trimmed());
}

void TestCatalogue::answers_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<unsigned>("kinds");
    QTest::addColumn<QString>("answering");
    QTest::addColumn<QString>("description");

    const auto row = [](const char* name, const QByteArray& answer, unsigned kinds,
                        const char* answering, const char* description) {
        QTest::newRow(name) << answer << kinds << QString::fromUtf8(answering)
                            << QString::fromUtf8(description);
    };
    row("distance ack", fromHex("ffef0103030000"), kDistanceAck, "", "确认：运行距离设定");
    row("save ack", fromHex("ffef01030e0000"), kSaveAck, "", "确认：数据保存");
    row("IN3 active", fromHex("ffef01000c080f"), kIn3In4, "", "IN3 有效，IN4 无效");
    row("IN4 active", fromHex("ffef01000c08f0"), kIn3In4, "", "IN3 无效，IN4 有效");
    row("IN1 IN2 both", fromHex("ffef01000c09ff"), kIn1In2, "", "IN1 有效，IN2 有效");
    row("IN1 IN2 none", fromHex("ffef01000c0900"), kIn1In2, "", "IN1 无效，IN2 无效");
    row("IN1 IN2 other", fromHex("ffef01000c0955"), kIn1In2, "", "IN1/IN2 状态 55（不是约定的值）");
    row("device ID", fromHex("ffefbe05000000"), kDeviceId, "", "设备ID：5");
    row("device ID and ack", fromHex("ffefbe05030000"), kDistanceAck | kDeviceId, "",
        "确认：运行距离设定；设备ID：5");
    row("ack of a run", fromHex("ffef0103090000"), 0, "运行", "应答：运行");
    row("nobody asked", fromHex("ffef0103090000"), 0, "", "未识别的应答");
    row("io function 05", fromHex("ffef01000c050f"), 0, "", "未识别的应答");
    row("ID cut before byte 3", fromHex("ffefbe"), 0, "", "未识别的应答");
    row("readout", kReadoutAnswer, kReadout, "",
        "参数读出：电机1 细分数 8，步进角 1.8，运行距离 1600，正向，启动频率 50，加减频率 20，"
        "运行速度 200，运行模式 0（模式1），停止模式 1，回零 0，模式5触发方式 0；电机2 细分数 "
        "65535，步进角 1.5，运行距离 16777215，反向，启动频率 32767，加减频率 32768，运行速度 "
        "10000，运行模式 4（模式5），停止模式 2，回零 1，模式5触发方式 255；设备ID 1");
}

void TestCatalogue::answers() {
    QFETCH(QByteArray, answer);
    QFETCH(unsigned, kinds);
    QFETCH(QString, answering);
    QFETCH(QString, description);

    QCOMPARE(answerKinds(answer), kinds);
    QCOMPARE(describeAnswer(answer, answering), description);
}

// Every row of the parameter table, both ways, against worked frames typed in by hand: the
// values read out of a frame through the table are the ones it was made with, and writing
// them back through the table into the frame with its parameter bytes cleared gives the frame
// again, byte for byte.
void TestCatalogue::paramTableBothWays() {
    struct Worked {
        const char* frame;
        Command command;
        std::vector<std::pair<Param, quint32>> values;  // in the order they stand
    };
    const Worked worked[] = {
        {"ffaa0103010800b4006a",
         Command::SetStepAngle,
         {{Param::Microsteps, 8}, {Param::StepAngle, 180}}},
        {"ffaa010301ff7fb400e0",
         Command::SetStepAngle,
         {{Param::Microsteps, 32767}, {Param::StepAngle, 180}}},
        {"ffaa01030340060000f6", Command::SetDistance, {{Param::Distance, 1600}}},
        {"ffaa010303a0860100d7", Command::SetDistance, {{Param::Distance, 100000}}},
        {"ffaa010303ffffff00ad", Command::SetDistance, {{Param::Distance, 16777215}}},
        {"ffaa01030401320000e4",
         Command::SetStartFreq,
         {{Param::Direction, 1}, {Param::StartFreq, 50}}},
        {"ffaa01030400320000e3",
         Command::SetStartFreq,
         {{Param::Direction, 0}, {Param::StartFreq, 50}}},
        {"ffaa0103051400c8008e", Command::SetSpeed, {{Param::AccFreq, 20}, {Param::Speed, 200}}},
        {"ffaa0104052c01e803cb", Command::SetSpeed, {{Param::AccFreq, 300}, {Param::Speed, 1000}}},
        {"ffaa0103051400ff7f44", Command::SetSpeed, {{Param::AccFreq, 20}, {Param::Speed, 32767}}},
        {"ffaa01030a00000000b7", Command::SetRunMode, {{Param::RunMode, 0}}},
        {"ffaa01030aff000000b6", Command::SetRunMode, {{Param::RunMode, 255}}},
        {"ffaa01030b01000000b9", Command::SetStopMode, {{Param::StopMode, 1}}},
        {"ffaa01030c00000000b9", Command::SetHoming, {{Param::Homing, 0}}},
        {"ffaa01000c05010000bc", Command::Io, {{Param::IoFunction, 1}}},
        {"ffaa01000c05090000c4", Command::Io, {{Param::IoFunction, 9}}},
        {"ffaa01030d00000000ba", Command::SetMode5Type, {{Param::Mode5Type, 0}}},
        {"ffaabd0500000000006b", Command::SetId, {{Param::NewId, 5}}},
        {"ffaa01030900000000b6", Command::Run, {}},
        {"ffaa01030f00000000bc", Command::ReadData, {}},
        {"ffaabe00000000000067", Command::ReadId, {}},
    };
    QSet<int> rowsRun;
    for (const Worked& w : worked) {
        const QByteArray frame = fromHex(w.frame);
        QCOMPARE(commandOf(frame), w.command);
        const std::vector<ParamSlot> slotRows = paramsOf(w.command);
        QCOMPARE(slotRows.size(), w.values.size());

        std::array<quint8, kFrameSize> written{};
        std::copy(frame.begin(), frame.end(), written.begin());
        for (const ParamSlot& slot : slotRows) {
            for (int i = 0; i < slot.width; ++i) {
                written[size_t(slot.position + i)] = 0;
            }
        }
        for (size_t i = 0; i < slotRows.size(); ++i) {
            const ParamSlot& slot = slotRows[i];
            QCOMPARE(slot.param, w.values[i].first);
            QCOMPARE(paramValue(frame, slot), w.values[i].second);
            putParam(written, slot, w.values[i].second);
            for (const ParamInfo& row : kParams) {
                if (row.command == slot.command && row.param == slot.param) {
                    rowsRun << int(&row - kParams);
                }
            }
        }
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(written.data()), kFrameSize).toHex(),
                 frame.toHex());
    }
    for (int row = 0; row < int(std::size(kParams)); ++row) {
        QVERIFY2(kParams[row].command == Command::Unknown || rowsRun.contains(row),
                 qPrintable(QStringLiteral("row %1 has no worked frame").arg(row)));
    }
}

// Every parameter has one row; every control of the window that holds a parameter, every value
// of a motor record and every frame's values are some row's, and no two rows share a byte.
void TestCatalogue::paramTableComplete() {
    for (int p = int(Param::DeviceAddress); p <= int(Param::PortNumber); ++p) {
        const auto rows = std::count_if(std::begin(kParams), std::end(kParams),
                                        [p](const ParamInfo& row) { return int(row.param) == p; });
        QVERIFY2(rows == 1, qPrintable(QStringLiteral("parameter %1: %2 rows").arg(p).arg(rows)));
    }

    // The fields of the window's parameters; Text9 is both the address and the new ID.
    const QList<Control> fields{Control::Text1,  Control::Text2,  Control::Text3,  Control::Text6,
                                Control::Text7,  Control::Text9,  Control::Text10, Control::Text11,
                                Control::Text12, Control::Text13, Control::Text14, Control::Text15,
                                Control::Text17, Control::Combo5};
    QList<Control> held;
    QSet<QString> keys;
    for (const ParamInfo& row : kParams) {
        if (row.field) {
            QVERIFY(fields.contains(*row.field));
            QVERIFY(*row.field == Control::Text9 || !held.contains(*row.field));
            held << *row.field;
        }
        if (row.key) {
            QVERIFY2(!keys.contains(row.key), row.key);
            keys << row.key;
            // A value of a parameter set is read back from the readout and described.
            QVERIFY2(row.recordWidth > 0 && row.word, row.key);
        }
        QVERIFY(row.label || !row.scripted);
    }
    for (const Control field : fields) {
        QVERIFY2(held.contains(field), controlName(field).data());
    }

    // The values of a motor record, each at its offset in exactly one row, every one of them
    // carried by a frame that sets it and named in a parameter set.
    const QList<int> values{RecordPos::kMicrosteps, RecordPos::kStepAngle100, RecordPos::kDistance,
                            RecordPos::kDirection,  RecordPos::kStartFreq,    RecordPos::kAccFreq,
                            RecordPos::kSpeed,      RecordPos::kRunMode,      RecordPos::kStopMode,
                            RecordPos::kHoming,     RecordPos::kMode5Type};
    QList<int> recordBytes;
    for (const ParamInfo& row : kParams) {
        if (row.recordWidth == 0) {
            continue;
        }
        QVERIFY(values.contains(row.offset));
        QVERIFY(row.key && row.command != Command::Unknown);
        QVERIFY(row.offset + row.recordWidth <= RecordPos::kDeviceId);
        for (int i = 0; i < row.recordWidth; ++i) {
            QVERIFY(!recordBytes.contains(row.offset + i));
            recordBytes << row.offset + i;
        }
    }
    for (const int offset : values) {
        QVERIFY2(recordBytes.contains(offset), qPrintable(QString::number(offset)));
    }

    // A frame's values stand between the address and the checksum, each byte in one row.
    for (int c = int(Command::SetStepAngle); c <= int(Command::ReadId); ++c) {
        QList<int> frameBytes;
        for (const ParamSlot& slot : paramsOf(Command(c))) {
            QVERIFY(slot.position > FramePos::kAddress &&
                    slot.position + slot.width <= FramePos::kChecksum);
            for (int i = 0; i < slot.width; ++i) {
                QVERIFY(!frameBytes.contains(slot.position + i));
                frameBytes << slot.position + i;
            }
        }
    }
}

// A frame is ten bytes with the header and a checksum that fits, whatever its command.
void TestCatalogue::wellFormedFrames() {
    // The low byte of the sum of the nine bytes before it: ff + aa + 01 + 03 + 0e is 0x1BB, which
    // leaves BB.
    QCOMPARE(frameChecksum(fromHex("ffaa01030e00000000")), quint8(0xBB));
    QVERIFY(isFrame(fromHex("ffaa01030e00000000bb")));
    QVERIFY(isFrame(fromHex("ffaa01031000000000bd")));
    QVERIFY(!isFrame(fromHex("ffaa01030e00000000bc")));
    // The checksum fits the altered header here, as it does in the nine-byte and ff ef cases
    // below, so it is the header or the length that must cause the refusal.
    QVERIFY(!isFrame(fromHex("ffab01030e00000000bc")));
    QVERIFY(!isFrame(fromHex("ffaa01030e000000bb")));
    QVERIFY(!isFrame(fromHex("ffef01030e0000000000")));
}

// The readout's records end where the last byte read of them stands.
void TestCatalogue::records() {
    QVERIFY(motorRecord(kReadoutAnswer, 1).has_value());
    QCOMPARE(motorRecord(kReadoutAnswer.left(32), 1)->deviceId, quint8(1));
    QVERIFY(!motorRecord(kReadoutAnswer.left(31), 1));
    QCOMPARE(motorRecord(kReadoutAnswer.left(61), 2)->value(Param::Mode5Type), 255u);
    QVERIFY(!motorRecord(kReadoutAnswer.left(60), 2));
    QVERIFY(!motorRecord(kReadoutAnswer, 3));
    QCOMPARE(answerLength(0x0F), kReadoutSize);
    QCOMPARE(answerLength(0x03), kAnswerSize);
}

void TestCatalogue::hexText() {
    QCOMPARE(hexBytes(fromHex("ffef0a00")), QStringLiteral("FF EF 0A 00"));
    // Empty input gives empty text, with no stray separator.
    QCOMPARE(hexBytes({}), QString());
}

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
