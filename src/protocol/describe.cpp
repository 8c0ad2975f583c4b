// SPDX-License-Identifier: MIT
#include "protocol/describe.h"

#include <QStringList>
#include <algorithm>
#include <optional>

#include "protocol/convert.h"
#include "protocol/params.h"

namespace Wire {

namespace {

// QByteArrayView yields signed char on common platforms, so the cast is what makes a byte such as
// 0xFF read as 255 and not -1. There is no bounds check: callers make sure that position is below
// bytes.size() before they ask.
quint8 at(QByteArrayView bytes, int position) {
    return quint8(bytes[position]);
}

QString motorName(quint8 channel) {
    if (channel == kChannelMotor1) {
        return QStringLiteral("电机1");
    }
    if (channel == kChannelMotor2) {
        return QStringLiteral("电机2");
    }
    // A byte that is neither motor's channel is still shown by its number, so the operator sees
    // what the frame really holds.
    return QStringLiteral("通道 %1").arg(channel);
}

// Only 0 reads as reverse; any other byte reads as forward, the same split DirectionField makes on
// the way in.
QString direction(quint8 value) {
    return value == 0 ? QStringLiteral("反向") : QStringLiteral("正向");
}

// A parameter's row, when it has a word.
const ParamInfo* wordsOf(Param param) {
    const ParamInfo* info = paramInfo(param);
    // The null test comes first because a parameter may have no row at all; callers therefore get
    // one null for both cases, no row and no word.
    return info && info->word ? info : nullptr;
}

// A run mode with the name the form's panel gives it: "4（模式5）"; one the panel does not
// list, as it is.
QString runModeText(quint32 value) {
    // The value is unsigned, so the upper bound is the only one needed. Modes count from 0 in the
    // frame and from 1 on the panel, hence value + 1.
    if (value < kRunModes) {
        return QStringLiteral("%1（模式%2）").arg(value).arg(value + 1);
    }
    return QString::number(value);
}

// A value in its parameter's own unit (the step angle in degrees); the direction and the run
// mode in words.
QString valueText(Param param, quint32 value) {
    switch (param) {
        case Param::Direction:
            return direction(quint8(value));
        case Param::RunMode:
            return runModeText(value);
        default:
            break;
    }
    // A scaled parameter is divided back into its unit: a step angle sent as 180 with a scale of
    // 100 shows as 1.8. A parameter without a row, or with scale 1, shows its integer unchanged.
    const ParamInfo* info = paramInfo(param);
    return info && info->scale != 1 ? Module1::FormatReal(value / info->scale)
                                    : QString::number(value);
}

// A value with its word and unit, "运行距离 1600 脉冲"; empty for a parameter without a word.
QString paramText(Param param, quint32 value) {
    const ParamInfo* words = wordsOf(param);
    if (!words) {
        return {};
    }
    // The three strings go into one arg call, which fills all places at once, so a percent sign
    // inside a word or unit cannot be taken for a further place marker.
    return QStringLiteral("%1 %2%3").arg(QString::fromUtf8(words->word), valueText(param, value),
                                         QString::fromUtf8(words->unit));
}

// What the values of a frame say, in the order they stand; the input/output function is in
// the frame's name already.
QStringList parameters(Command command, QByteArrayView frame) {
    QStringList said;
    for (const ParamSlot& slot : paramsOf(command)) {
        // Slots without a word are skipped here, since paramText would give an empty string and
        // the joined sentence would get a stray comma.
        if (wordsOf(slot.param)) {
            said << paramText(slot.param, paramValue(frame, slot));
        }
    }
    return said;
}

QString hexByte(quint8 value) {
    // Pads to two digits, so 10 gives "0A" where FormatHexByte gives "A". The upper-casing is
    // needed because arg writes hexadecimal letters in lower case.
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// The fields of `bytes` from `named`, in byte order; every byte no field names, up to the end
// of `bytes`, is a field of `rest`'s words, a run of them one field.
std::vector<Field> withGaps(QByteArrayView bytes, std::vector<Field> named, const QString& rest) {
    // The walk below moves forward only, so it depends on ascending starts; callers may add fields
    // in any order. The vector is taken by value because it is sorted, clipped and moved from.
    // With 10 bytes and fields at 0 (2 bytes), 4 (1 byte) and 9 (1 byte), the gaps added are 2 to
    // 3 and 5 to 8.
    std::sort(named.begin(), named.end(),
              [](const Field& a, const Field& b) { return a.first < b.first; });
    std::vector<Field> all;
    // The first byte that no field has covered yet.
    int next = 0;
    const auto gapTo = [&](int end) {
        // Fields that touch leave no gap, and an empty one is not added.
        if (end > next) {
            all.push_back({next, end - next, rest});
        }
    };
    for (Field& field : named) {
        // Once one field starts past the end, so do all that follow, because they are sorted.
        // Callers can thus add fields for a short input without testing its length first.
        if (field.first >= bytes.size()) {
            break;
        }
        // A field that begins inside the bytes but runs past them is cut: the two-byte header of a
        // one-byte input gets a count of 1.
        field.count = int(qMin<qsizetype>(field.count, bytes.size() - field.first));
        // The gap must be added before next moves past this field, and before the field itself, to
        // keep the result in byte order.
        gapTo(field.first);
        next = field.first + field.count;
        all.push_back(std::move(field));
    }
    gapTo(int(bytes.size()));
    return all;
}

const QString kUnused = QStringLiteral("未用");
const QString kNotRead = QStringLiteral("主机不读取");

// The command an answer's code names: the read answered for an input-state answer.
QString answeredCommand(QByteArrayView answer) {
    // Read without a length check, so the answer must be longer than AnswerPos::kCode;
    // answerFields tests that before calling.
    const quint8 code = at(answer, AnswerPos::kCode);
    if (code == byte(Code::HomingOrIo) && answer.size() > AnswerPos::kIoFunction) {
        for (const IoFunctionInfo& io : kIoFunctions) {
            // Functions whose answer is 0 are passed over; if none matches, the lookup by code
            // below names the answer.
            if (io.answer != 0 && byte(io.function) == at(answer, AnswerPos::kIoFunction)) {
                return QString::fromUtf8(io.name);
            }
        }
    }
    // Several commands can share one code, and the answer alone does not tell them apart, so all
    // their names are given, joined by "或".
    QStringList names;
    for (const CommandInfo& info : kCommands) {
        if (byte(info.code) == code) {
            names << QString::fromUtf8(info.name);
        }
    }
    return names.isEmpty() ? QStringLiteral("未识别") : names.join(QStringLiteral("或"));
}

// `first` is the number of the lower input of the pair, 1 or 3. With first 3 and the state Second,
// the text is "IN3 无效，IN4 有效".
QString inputStates(quint8 state, int first) {
    const auto pair = [first](bool firstActive, bool secondActive) {
        const auto one = [](int input, bool active) {
            return QStringLiteral("IN%1 %2").arg(input).arg(active ? QStringLiteral("有效")
                                                                   : QStringLiteral("无效"));
        };
        return one(first, firstActive) + QStringLiteral("，") + one(first + 1, secondActive);
    };
    switch (InputState(state)) {
        case InputState::None:
            return pair(false, false);
        case InputState::First:
            return pair(true, false);
        case InputState::Second:
            return pair(false, true);
        case InputState::Both:
            return pair(true, true);
    }
    // Reached for a byte that matches none of the four states; it is shown in hexadecimal instead
    // of being forced into one of them.
    return QStringLiteral("IN%1/IN%2 状态 %3（不是约定的值）")
        .arg(first)
        .arg(first + 1)
        .arg(QStringLiteral("%1").arg(state, 2, 16, QLatin1Char('0')).toUpper());
}

// Reads the address and channel bytes without checking the length, so it must be called only for a
// frame whose command was recognised.
QString describeKnownFrame(QByteArrayView frame, Command command) {
    const QString name = commandName(command, frame);
    // The device-ID frames carry no address, and no motor; the input/output frame no motor.
    const bool idFrame = command == Command::SetId || command == Command::ReadId;
    QStringList parts;
    if (!idFrame) {
        parts << QStringLiteral("设备 %1").arg(at(frame, FramePos::kAddress));
    }
    if (!idFrame && command != Command::Io) {
        parts << motorName(at(frame, FramePos::kChannel));
    }
    parts << parameters(command, frame);
    // A command with nothing to add is given by its name alone, without a dangling colon.
    return parts.isEmpty() ? name : name + QStringLiteral("：") + parts.join(QStringLiteral("，"));
}

// The device-ID frame that the board takes a whole `frame` for when its byte 2 is an ID marker
// and its code names another command (the board reads the marker first); none otherwise.
std::optional<Command> takenForIdFrame(QByteArrayView frame, Command command) {
    // The whole-frame test stands first so that the address byte is read only when it exists. Real
    // ID frames are excluded, since for them the marker is meant.
    if (!isFrame(frame) || !isIdMarker(at(frame, FramePos::kAddress)) ||
        command == Command::SetId || command == Command::ReadId) {
        return std::nullopt;
    }
    // isIdMarker has already passed, so a value other than Set is taken for the read marker.
    return at(frame, FramePos::kAddress) == byte(IdMarker::Set) ? Command::SetId : Command::ReadId;
}

}  // namespace

QString hexBytes(QByteArrayView bytes) {
    static const char digits[] = "0123456789ABCDEF";
    QString text;
    // Three characters per byte: two digits and a blank, one more than needed in total.
    text.reserve(bytes.size() * 3);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text += u' ';
        }
        // The unsigned copy matters: shifting a negative char would give a negative index into
        // digits.
        const quint8 byte = quint8(bytes[i]);
        text += QLatin1Char(digits[byte >> 4]);
        text += QLatin1Char(digits[byte & 0xF]);
    }
    return text;
}

QString paramWord(Param param) {
    const ParamInfo* words = wordsOf(param);
    return words ? QString::fromUtf8(words->word) : QString();
}

QString describeFrame(QByteArrayView frame) {
    const Command command = commandOf(frame);
    if (const std::optional<Command> taken = takenForIdFrame(frame, command)) {
        // The frame as the board reads it: the marker, byte 3 (the new ID) and nothing else.
        QByteArray idFrame(kFrameSize, '\0');
        // Copies bytes 0 to 3 over the same number of zeros, so the array keeps its length of
        // kFrameSize.
        idFrame.replace(0, FramePos::kChannel + 1,
                        frame.first(FramePos::kChannel + 1).toByteArray());
        // Set after the copy, because the sum covers the bytes just copied.
        idFrame[FramePos::kChecksum] = char(frameChecksum(idFrame));
        const quint8 address = at(frame, FramePos::kAddress);
        // The nested describeFrame call goes one level deep: the rebuilt frame is an ID frame to
        // commandOf, and for those takenForIdFrame gives nothing.
        return QStringLiteral("%1。地址 %2 是%3帧的标记，板子会把这一帧当作%4")
            .arg(command == Command::Unknown ? QStringLiteral("未识别的帧")
                                             : describeKnownFrame(frame, command))
            .arg(address)
            .arg(commandName(*taken), describeFrame(idFrame));
    }
    // Must stay ahead of describeKnownFrame, which reads fixed positions that an unrecognised
    // frame may not have.
    if (command == Command::Unknown) {
        return QStringLiteral("未识别的帧");
    }
    return describeKnownFrame(frame, command);
}

QString checksumVerdict(QByteArrayView frame) {
    // Without this test byte 9 would be read past the end of a short frame.
    if (frame.size() < kFrameSize) {
        return QStringLiteral("没有校验和（帧不完整）");
    }
    const quint8 expected = frameChecksum(frame);
    return at(frame, FramePos::kChecksum) == expected
               ? QStringLiteral("正确")
               : QStringLiteral("错误，应为 %1").arg(hexByte(expected));
}

std::vector<Field> frameFields(QByteArrayView frame) {
    std::vector<Field> fields{{0, 2, QStringLiteral("帧头")}};
    // With fewer than two bytes the header cannot be judged, so it keeps its ordinary name.
    if (frame.size() >= 2 && (at(frame, 0) != kFrameHeader0 || at(frame, 1) != kFrameHeader1)) {
        fields.front().words = QStringLiteral("不是帧头（应为 FF AA）");
    }
    const Command command = commandOf(frame);
    // The 0 for a short frame is never shown: its field starts past the end and withGaps drops it.
    const quint8 address = frame.size() > FramePos::kAddress ? at(frame, FramePos::kAddress) : 0;
    // The device-ID frames carry a marker for the address, and no motor (the new ID stands in
    // byte 3 of the one that sets it); the input/output frame no motor.
    const bool idFrame = command == Command::SetId || command == Command::ReadId;
    if (idFrame) {
        fields.push_back(
            {FramePos::kAddress, 1, QStringLiteral("%1标记").arg(commandName(command))});
    } else if (const std::optional<Command> taken = takenForIdFrame(frame, command)) {
        // "%2" stands twice in the text, and one argument fills both places.
        fields.push_back({FramePos::kAddress, 1,
                          QStringLiteral("设备地址 %1：%2帧的标记，板子会当作%2")
                              .arg(QString::number(address), commandName(*taken))});
    } else {
        fields.push_back({FramePos::kAddress, 1, QStringLiteral("设备地址 %1").arg(address)});
    }
    if (!idFrame && command != Command::Io && frame.size() > FramePos::kChannel) {
        fields.push_back({FramePos::kChannel, 1, motorName(at(frame, FramePos::kChannel))});
    }
    if (frame.size() > FramePos::kCode) {
        fields.push_back({FramePos::kCode, 1,
                          QStringLiteral("命令码 %1：%2")
                              .arg(hexByte(at(frame, FramePos::kCode)),
                                   command == Command::Unknown ? QStringLiteral("未识别")
                                                               : commandName(command, frame))});
    }
    if (command == Command::Io) {
        fields.push_back({FramePos::kParams, 1, QStringLiteral("输入输出选择码")});
    }
    for (const ParamSlot& slot : paramsOf(command)) {
        const quint32 value = paramValue(frame, slot);
        QString words = paramText(slot.param, value);
        // The input/output function has no word, so paramText gave an empty string; the function's
        // number and name replace it.
        if (slot.param == Param::IoFunction) {
            words = QStringLiteral("功能 %1：%2").arg(value).arg(commandName(command, frame));
        }
        fields.push_back({slot.position, slot.width, words});
    }
    // Added whatever the length; for a short frame withGaps leaves it out.
    fields.push_back(
        {FramePos::kChecksum, 1, QStringLiteral("校验和：%1").arg(checksumVerdict(frame))});
    // Bytes beyond kFrameSize are cut off first, so a surplus is not listed as unused bytes of the
    // command.
    return withGaps(frame.first(qMin<qsizetype>(frame.size(), kFrameSize)), fields, kUnused);
}

std::vector<Field> answerFields(QByteArrayView answer) {
    // A set of bits, not a single kind, hence separate tests below. The reads under a kind bit
    // have no length check of their own and rely on answerKinds setting it only for an answer long
    // enough.
    const unsigned kinds = answerKinds(answer);
    std::vector<Field> fields{{0, 2, QStringLiteral("应答头")}};
    if (answer.size() >= 2 &&
        (at(answer, 0) != kAnswerHeader0 || at(answer, 1) != kAnswerHeader1)) {
        fields.front().words = QStringLiteral("不是应答头（应为 FF EF）");
    }
    if (kinds & kDeviceId) {
        fields.push_back({AnswerPos::kIdMarker, 1, QStringLiteral("读取ID标记")});
        fields.push_back({AnswerPos::kDeviceId, 1,
                          QStringLiteral("设备ID %1").arg(at(answer, AnswerPos::kDeviceId))});
    }
    if (answer.size() > AnswerPos::kCode) {
        fields.push_back(
            {AnswerPos::kCode, 1,
             QStringLiteral("命令码 %1：%2")
                 .arg(hexByte(at(answer, AnswerPos::kCode)), answeredCommand(answer))});
    }
    if (kinds & (kIn1In2 | kIn3In4)) {
        const int first = (kinds & kIn1In2) ? 1 : 3;
        fields.push_back({AnswerPos::kIoFunction, 1,
                          QStringLiteral("功能 %1：%2")
                              .arg(at(answer, AnswerPos::kIoFunction))
                              .arg(answeredCommand(answer))});
        fields.push_back(
            {AnswerPos::kInputState, 1, inputStates(at(answer, AnswerPos::kInputState), first)});
    }
    if (kinds & kReadout) {
        for (const int motor : {1, 2}) {
            const int record = motor == 1 ? kMotor1Record : kMotor2Record;
            for (const ParamInfo& field : kParams) {
                if (field.recordWidth == 0) {
                    continue;
                }
                const int first = record + field.offset;
                // A value that would run past the end is not decoded from part of its bytes; those
                // that did arrive fall to kNotRead. A two-byte value starting at the last byte is
                // skipped this way.
                if (first + field.recordWidth <= answer.size()) {
                    fields.push_back(
                        {first, field.recordWidth,
                         QStringLiteral("电机%1 %2")
                             .arg(motor)
                             .arg(paramText(field.param,
                                            valueAt(answer, first, field.recordWidth)))});
                }
            }
        }
        // The device ID is taken from motor 1's record only, as describeAnswer does.
        const int id = kMotor1Record + RecordPos::kDeviceId;
        if (id < answer.size()) {
            fields.push_back({id, 1, QStringLiteral("设备ID %1").arg(at(answer, id))});
        }
    }
    return withGaps(answer, fields, kNotRead);
}

QString describeRecord(const MotorRecord& record) {
    QStringList parts;
    for (const ParamInfo& info : kParams) {
        // A width of 0 marks a parameter that has no place in a motor's record.
        if (info.recordWidth == 0) {
            continue;
        }
        const QString value = valueText(info.param, record.value(info.param));
        // The direction is its own word.
        parts << (info.param == Param::Direction
                      ? value
                      : QStringLiteral("%1 %2").arg(QString::fromUtf8(info.word), value));
    }
    return parts.join(QStringLiteral("，"));
}

QString describeAnswer(QByteArrayView answer, const QString& answering) {
    const unsigned kinds = answerKinds(answer);
    QStringList parts;
    if (kinds & kDistanceAck) {
        parts << QStringLiteral("确认：%1").arg(commandName(Command::SetDistance));
    }
    if (kinds & kSaveAck) {
        parts << QStringLiteral("确认：%1").arg(commandName(Command::Save));
    }
    if (kinds & kReadout) {
        const std::optional<MotorRecord> motor1 = motorRecord(answer, 1);
        const std::optional<MotorRecord> motor2 = motorRecord(answer, 2);
        // Both records must decode; with one missing, the readout is called incomplete and no
        // values are shown.
        if (motor1 && motor2) {
            parts << QStringLiteral("参数读出：电机1 %1；电机2 %2；设备ID %3")
                         .arg(describeRecord(*motor1), describeRecord(*motor2))
                         .arg(motor1->deviceId);
        } else {
            parts << QStringLiteral("参数读出（不完整）");
        }
    }
    if (kinds & kIn3In4) {
        parts << inputStates(at(answer, AnswerPos::kInputState), 3);
    }
    if (kinds & kIn1In2) {
        parts << inputStates(at(answer, AnswerPos::kInputState), 1);
    }
    if (kinds & kDeviceId) {
        parts << QStringLiteral("设备ID：%1").arg(at(answer, AnswerPos::kDeviceId));
    }
    // What the answer itself says comes before the request's name, which serves only when no kind
    // was recognised.
    if (!parts.isEmpty()) {
        return parts.join(QStringLiteral("；"));
    }
    if (!answering.isEmpty()) {
        return QStringLiteral("应答：%1").arg(answering);
    }
    return QStringLiteral("未识别的应答");
}

QString describeAnswerTo(QByteArrayView answer, QByteArrayView request) {
    return describeAnswer(answer,
                          request.isEmpty() ? QString() : commandName(commandOf(request), request));
}

}  // namespace Wire
