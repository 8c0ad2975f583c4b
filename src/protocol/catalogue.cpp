// SPDX-License-Identifier: MIT
#include "protocol/catalogue.h"

#include "protocol/params.h"

namespace Wire {

namespace {

// Reads without a bounds check of its own, so each caller tests the size first. The cast matters
// where char is signed: a byte 0xFF would otherwise compare as -1 and never equal a quint8 of 255.
quint8 at(QByteArrayView bytes, int position) {
    return quint8(bytes[position]);
}

// `lastPosition` is the highest byte the caller's test needs, and at least 1. The size test comes
// first so that no read after it, here or in the caller, runs past the end.
bool hasAnswerHeader(QByteArrayView answer, int lastPosition) {
    return answer.size() > lastPosition && at(answer, 0) == kAnswerHeader0 &&
           at(answer, 1) == kAnswerHeader1;
}

bool hasCode(QByteArrayView answer, Code code) {
    return hasAnswerHeader(answer, AnswerPos::kCode) && at(answer, AnswerPos::kCode) == byte(code);
}

// The length is tested against the state byte, which is not compared here: the answer counts only
// once there is a state to read.
bool isInputState(QByteArrayView answer, IoFunction read) {
    return hasAnswerHeader(answer, AnswerPos::kInputState) &&
           at(answer, AnswerPos::kCode) == byte(Code::HomingOrIo) &&
           at(answer, AnswerPos::kIoFunction) == byte(read);
}

}  // namespace

quint8 frameChecksum(QByteArrayView frame) {
    unsigned sum = 0;
    for (int i = 0; i < FramePos::kChecksum && i < frame.size(); ++i) {
        sum += at(frame, i);
    }
    // A sum of 300 (0x12C), for example, leaves 0x2C.
    return quint8(sum & 0xFF);
}

bool isFrame(QByteArrayView bytes) {
    return bytes.size() == kFrameSize && at(bytes, 0) == kFrameHeader0 &&
           at(bytes, 1) == kFrameHeader1 && at(bytes, FramePos::kChecksum) == frameChecksum(bytes);
}

// The checksum is not looked at, and bytes after the tenth are ignored; isFrame is the strict
// test. The codes that several commands share are settled before the table search, which would
// return the first row with that code whatever the other bytes say.
Command commandOf(QByteArrayView frame) {
    if (frame.size() < kFrameSize || at(frame, 0) != kFrameHeader0 ||
        at(frame, 1) != kFrameHeader1) {
        return Command::Unknown;
    }
    const quint8 code = at(frame, FramePos::kCode);
    if (code == byte(Code::IdFrame)) {
        const quint8 marker = at(frame, FramePos::kAddress);
        return marker == byte(IdMarker::Set)    ? Command::SetId
               : marker == byte(IdMarker::Read) ? Command::ReadId
                                                : Command::Unknown;
    }
    // Homing is the fallback: a frame with this code is input/output only when both the channel
    // and the selector match.
    if (code == byte(Code::HomingOrIo)) {
        return at(frame, FramePos::kChannel) == kIoChannel &&
                       at(frame, FramePos::kParams) == kIoSelector
                   ? Command::Io
                   : Command::SetHoming;
    }
    for (const CommandInfo& info : kCommands) {
        if (byte(info.code) == code) {
            return info.command;
        }
    }
    return Command::Unknown;
}

namespace {

// The input/output function of an input/output frame.
const IoFunctionInfo* ioInfoOfFrame(QByteArrayView frame) {
    // Besides choosing the frame type, this guarantees a full-length frame, so the read of the
    // function byte below stays in range.
    if (commandOf(frame) != Command::Io) {
        return nullptr;
    }
    const quint8 function = at(frame, FramePos::kParams + 1);
    for (const IoFunctionInfo& info : kIoFunctions) {
        if (byte(info.function) == function) {
            return &info;
        }
    }
    return nullptr;
}

}  // namespace

// Empty both for a frame of another command and for an input/output frame whose function byte is
// not in kIoFunctions.
std::optional<IoFunction> ioFunctionOf(QByteArrayView frame) {
    const IoFunctionInfo* info = ioInfoOfFrame(frame);
    return info ? std::optional<IoFunction>(info->function) : std::nullopt;
}

namespace {

const CommandInfo* infoOf(Command command) {
    for (const CommandInfo& info : kCommands) {
        if (info.command == command) {
            return &info;
        }
    }
    return nullptr;
}

// Null also when the command is Io but the frame is left out or names no listed function;
// commandName and expectedAnswer then fall back to the command's own row.
const IoFunctionInfo* ioInfoOf(Command command, QByteArrayView frame) {
    return command == Command::Io ? ioInfoOfFrame(frame) : nullptr;
}

}  // namespace

QString commandName(Command command, QByteArrayView frame) {
    if (const IoFunctionInfo* io = ioInfoOf(command, frame)) {
        return QString::fromUtf8(io->name);
    }
    const CommandInfo* info = infoOf(command);
    return info ? QString::fromUtf8(info->name) : QStringLiteral("未知命令");
}

Code codeOf(Command command) {
    const CommandInfo* info = infoOf(command);
    // A command without a row gets code 0, the same as the device-ID commands, so the result alone
    // does not show that the lookup failed.
    return info ? info->code : Code::IdFrame;
}

std::vector<ParamSlot> paramsOf(Command command) {
    std::vector<ParamSlot> rows;
    for (const ParamInfo& info : kParams) {
        // The second test keeps paramsOf(Unknown) empty even if a table row is marked Unknown.
        if (info.command == command && command != Command::Unknown) {
            rows.push_back({info.command, info.param, info.position, info.width});
        }
    }
    return rows;
}

quint32 valueAt(QByteArrayView bytes, int first, int width) {
    quint32 value = 0;
    for (int i = 0; i < width && first + i < bytes.size(); ++i) {
        // Bytes 0x10 0x27 give 0x10 | 0x2700 = 10000; if the second is missing, the result is 16.
        // Widening before the shift keeps the top byte out of the sign bit of an int, and `width`
        // may be at most 4, as a shift by 32 is undefined.
        value |= quint32(at(bytes, first + i)) << (8 * i);
    }
    return value;
}

quint32 paramValue(QByteArrayView frame, const ParamSlot& slot) {
    return valueAt(frame, slot.position, slot.width);
}

// The slot must lie inside the frame, as nothing is checked here. The checksum is not updated, so
// it has to be computed after the last value is put.
void putParam(std::array<quint8, kFrameSize>& frame, const ParamSlot& slot, quint32 value) {
    for (int i = 0; i < slot.width; ++i) {
        frame[size_t(slot.position + i)] = quint8((value >> (8 * i)) & 0xFF);
    }
}

// The tests are independent and their bits are collected, so the result is a mask to be tested
// with &, not a single kind to compare with.
unsigned answerKinds(QByteArrayView answer) {
    unsigned kinds = 0;
    if (hasCode(answer, Code::Distance)) {
        kinds |= kDistanceAck;
    }
    if (hasCode(answer, Code::Save)) {
        kinds |= kSaveAck;
    }
    if (hasCode(answer, Code::ReadData)) {
        kinds |= kReadout;
    }
    if (isInputState(answer, IoFunction::ReadIn3In4)) {
        kinds |= kIn3In4;
    }
    if (isInputState(answer, IoFunction::ReadIn1In2)) {
        kinds |= kIn1In2;
    }
    // This kind is told by its marker and not by the code; the answer must also reach the device
    // ID byte.
    if (hasAnswerHeader(answer, AnswerPos::kDeviceId) &&
        at(answer, AnswerPos::kIdMarker) == byte(IdMarker::Read)) {
        kinds |= kDeviceId;
    }
    return kinds;
}

int answerLength(quint8 code) {
    return code == byte(Code::ReadData) ? kReadoutSize : kAnswerSize;
}

bool mayBecome(QByteArrayView begun, unsigned kinds) {
    if (begun.isEmpty() || at(begun, 0) != kAnswerHeader0 ||
        (begun.size() > 1 && at(begun, 1) != kAnswerHeader1)) {
        return false;
    }
    // A byte that has not come yet counts as agreeing. With only the first header byte received,
    // every kind asked for is still possible; each later byte can only rule kinds out.
    const auto agrees = [&](int position, quint8 value) {
        return begun.size() <= position || at(begun, position) == value;
    };
    const auto code = [&](Code expected) { return agrees(AnswerPos::kCode, byte(expected)); };
    const auto input = [&](IoFunction read) {
        return code(Code::HomingOrIo) && agrees(AnswerPos::kIoFunction, byte(read));
    };
    return ((kinds & kDistanceAck) && code(Code::Distance)) ||
           ((kinds & kSaveAck) && code(Code::Save)) ||
           ((kinds & kReadout) && code(Code::ReadData)) ||
           ((kinds & kIn3In4) && input(IoFunction::ReadIn3In4)) ||
           ((kinds & kIn1In2) && input(IoFunction::ReadIn1In2)) ||
           ((kinds & kDeviceId) && agrees(AnswerPos::kIdMarker, byte(IdMarker::Read)));
}

unsigned expectedAnswer(Command command, QByteArrayView frame) {
    if (const IoFunctionInfo* io = ioInfoOf(command, frame)) {
        // The function's row goes first because input/output functions differ in their answers,
        // which the command alone cannot tell.
        return io->answer;
    }
    const CommandInfo* info = infoOf(command);
    return info ? info->answer : 0;
}

// Looks up with find because operator[] would insert a missing parameter and cannot be used in a
// const method.
quint32 MotorRecord::value(Param param) const {
    const auto found = values.find(param);
    return found == values.end() ? 0 : found->second;
}

std::optional<MotorRecord> motorRecord(QByteArrayView readout, int motor) {
    // Any number but 1 takes motor 2's base for now; the test before decoding rejects everything
    // except 1 and 2.
    const int base = motor == 1 ? kMotor1Record : kMotor2Record;
    // The last byte read of the record: its last value's, or motor 1's device ID.
    int last = motor == 1 ? RecordPos::kDeviceId : 0;
    for (const ParamInfo& info : kParams) {
        if (info.recordWidth > 0) {
            // A value at offset 10 with width 4, say, ends at byte 13 of the record.
            last = qMax(last, info.offset + info.recordWidth - 1);
        }
    }
    // This one length test covers all reads below. Without it valueAt would fill in 0 for missing
    // bytes, and a cut-off readout would look like real zeros.
    if ((motor != 1 && motor != 2) || readout.size() <= base + last) {
        return std::nullopt;
    }
    MotorRecord record;
    for (const ParamInfo& info : kParams) {
        if (info.recordWidth > 0) {
            record.values[info.param] = valueAt(readout, base + info.offset, info.recordWidth);
        }
    }
    if (motor == 1) {
        record.deviceId = at(readout, base + RecordPos::kDeviceId);
    }
    return record;
}

}  // namespace Wire
