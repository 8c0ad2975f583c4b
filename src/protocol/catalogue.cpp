// SPDX-License-Identifier: MIT
#include "protocol/catalogue.h"

namespace Wire {

namespace {

quint8 at(QByteArrayView bytes, int position) {
    return quint8(bytes[position]);
}

bool hasAnswerHeader(QByteArrayView answer, int lastPosition) {
    return answer.size() > lastPosition && at(answer, 0) == kAnswerHeader0 &&
           at(answer, 1) == kAnswerHeader1;
}

bool hasCode(QByteArrayView answer, Code code) {
    return hasAnswerHeader(answer, AnswerPos::kCode) && at(answer, AnswerPos::kCode) == byte(code);
}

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
    return quint8(sum & 0xFF);
}

bool isFrame(QByteArrayView bytes) {
    return bytes.size() == kFrameSize && at(bytes, 0) == kFrameHeader0 &&
           at(bytes, 1) == kFrameHeader1 && at(bytes, FramePos::kChecksum) == frameChecksum(bytes);
}

Command commandOf(QByteArrayView frame) {
    if (frame.size() < kFrameSize || at(frame, 0) != kFrameHeader0 ||
        at(frame, 1) != kFrameHeader1) {
        return Command::Unknown;
    }
    switch (Code(at(frame, FramePos::kCode))) {
        case Code::StepAngle:
            return Command::SetStepAngle;
        case Code::ReadArrived:
            return Command::ReadArrived;
        case Code::Distance:
            return Command::SetDistance;
        case Code::StartFreq:
            return Command::SetStartFreq;
        case Code::Speed:
            return Command::SetSpeed;
        case Code::Stop:
            return Command::Stop;
        case Code::Forward:
            return Command::Forward;
        case Code::Reverse:
            return Command::Reverse;
        case Code::Run:
            return Command::Run;
        case Code::RunMode:
            return Command::SetRunMode;
        case Code::StopMode:
            return Command::SetStopMode;
        case Code::HomingOrIo:
            return at(frame, FramePos::kChannel) == kIoChannel &&
                           at(frame, FramePos::kParams) == kIoSelector
                       ? Command::Io
                       : Command::SetHoming;
        case Code::Mode5Type:
            return Command::SetMode5Type;
        case Code::Save:
            return Command::Save;
        case Code::ReadData:
            return Command::ReadData;
        case Code::IdFrame:
            switch (IdMarker(at(frame, FramePos::kAddress))) {
                case IdMarker::Set:
                    return Command::SetId;
                case IdMarker::Read:
                    return Command::ReadId;
            }
            break;
    }
    return Command::Unknown;
}

std::optional<IoFunction> ioFunctionOf(QByteArrayView frame) {
    if (commandOf(frame) != Command::Io) {
        return std::nullopt;
    }
    const quint8 function = at(frame, FramePos::kParams + 1);
    if (function > byte(IoFunction::ReadIn1In2)) {
        return std::nullopt;
    }
    return IoFunction(function);
}

QString commandName(Command command, QByteArrayView frame) {
    switch (command) {
        case Command::Unknown:
            return QStringLiteral("未知命令");
        case Command::SetStepAngle:
            return QStringLiteral("步进角和细分数设定");
        case Command::ReadArrived:
            return QStringLiteral("读是否运行到位");
        case Command::SetDistance:
            return QStringLiteral("运行距离设定");
        case Command::SetStartFreq:
            return QStringLiteral("运行方向和启动频率设定");
        case Command::SetSpeed:
            return QStringLiteral("加减频率和运行速度设定");
        case Command::Stop:
            return QStringLiteral("停止");
        case Command::Forward:
            return QStringLiteral("正转");
        case Command::Reverse:
            return QStringLiteral("反转");
        case Command::Run:
            return QStringLiteral("运行");
        case Command::SetRunMode:
            return QStringLiteral("运行模式设定");
        case Command::SetStopMode:
            return QStringLiteral("停止模式设定");
        case Command::SetHoming:
            return QStringLiteral("回零设定");
        case Command::SetMode5Type:
            return QStringLiteral("模式5设定");
        case Command::Save:
            return QStringLiteral("数据保存");
        case Command::ReadData:
            return QStringLiteral("数据读取");
        case Command::SetId:
            return QStringLiteral("设定ID");
        case Command::ReadId:
            return QStringLiteral("读取ID");
        case Command::Io:
            break;
    }
    const std::optional<IoFunction> function = ioFunctionOf(frame);
    if (!function) {
        return QStringLiteral("输入输出");
    }
    switch (*function) {
        case IoFunction::LedOff:
            return QStringLiteral("LED熄灭");
        case IoFunction::LedOn:
            return QStringLiteral("LED点亮");
        case IoFunction::Oc1On:
            return QStringLiteral("OC1_ON");
        case IoFunction::Oc1Off:
            return QStringLiteral("OC1_OFF");
        case IoFunction::Oc2On:
            return QStringLiteral("OC2_ON");
        case IoFunction::Oc2Off:
            return QStringLiteral("OC2_OFF");
        case IoFunction::Oc3On:
            return QStringLiteral("OC3_ON");
        case IoFunction::Oc3Off:
            return QStringLiteral("OC3_OFF");
        case IoFunction::ReadIn3In4:
            return QStringLiteral("读取IN3\\IN4");
        case IoFunction::ReadIn1In2:
            return QStringLiteral("读取IN1\\IN2");
    }
    return QStringLiteral("输入输出");
}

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
    if (hasAnswerHeader(answer, AnswerPos::kDeviceId) &&
        at(answer, AnswerPos::kIdMarker) == byte(IdMarker::Read)) {
        kinds |= kDeviceId;
    }
    return kinds;
}

int answerLength(quint8 code) {
    return code == byte(Code::ReadData) ? kReadoutSize : kAnswerSize;
}

unsigned expectedAnswer(Command command, QByteArrayView frame) {
    switch (command) {
        case Command::SetDistance:
            return kDistanceAck;
        case Command::Save:
            return kSaveAck;
        case Command::ReadData:
            return kReadout;
        case Command::ReadId:
            return kDeviceId;
        case Command::Io: {
            const std::optional<IoFunction> function = ioFunctionOf(frame);
            if (function == IoFunction::ReadIn3In4) {
                return kIn3In4;
            }
            if (function == IoFunction::ReadIn1In2) {
                return kIn1In2;
            }
            return 0;
        }
        default:
            return 0;
    }
}

std::optional<MotorRecord> motorRecord(QByteArrayView readout, int motor) {
    const int base = motor == 1 ? kMotor1Record : kMotor2Record;
    const int last = base + (motor == 1 ? RecordPos::kDeviceId : RecordPos::kMode5Type);
    if ((motor != 1 && motor != 2) || readout.size() <= last) {
        return std::nullopt;
    }
    const auto byteAt = [&](int offset) { return at(readout, base + offset); };
    const auto word = [&](int offset) { return quint16(byteAt(offset) | byteAt(offset + 1) << 8); };
    MotorRecord record;
    record.microsteps = word(RecordPos::kMicrosteps);
    record.stepAngle100 = byteAt(RecordPos::kStepAngle100);
    record.distance =
        quint32(word(RecordPos::kDistance)) | quint32(byteAt(RecordPos::kDistance + 2)) << 16;
    record.direction = byteAt(RecordPos::kDirection);
    record.startFreq = word(RecordPos::kStartFreq);
    record.accFreq = word(RecordPos::kAccFreq);
    record.speed = word(RecordPos::kSpeed);
    record.runMode = byteAt(RecordPos::kRunMode);
    record.stopMode = byteAt(RecordPos::kStopMode);
    record.homing = byteAt(RecordPos::kHoming);
    record.mode5Type = byteAt(RecordPos::kMode5Type);
    if (motor == 1) {
        record.deviceId = byteAt(RecordPos::kDeviceId);
    }
    return record;
}

}  // namespace Wire
