// SPDX-License-Identifier: MIT
#include "protocol/describe.h"

#include <QStringList>

#include "protocol/convert.h"

namespace Wire {

namespace {

quint8 at(QByteArrayView bytes, int position) {
    return quint8(bytes[position]);
}

quint16 word(QByteArrayView bytes, int position) {
    return quint16(at(bytes, position) | at(bytes, position + 1) << 8);
}

QString motorName(quint8 channel) {
    if (channel == kChannelMotor1) {
        return QStringLiteral("电机1");
    }
    if (channel == kChannelMotor2) {
        return QStringLiteral("电机2");
    }
    return QStringLiteral("通道 %1").arg(channel);
}

QString direction(quint8 value) {
    return value == 0 ? QStringLiteral("反向") : QStringLiteral("正向");
}

// What the parameters of a frame say, after its motor.
QString parameters(Command command, QByteArrayView frame) {
    const int p = FramePos::kParams;
    switch (command) {
        case Command::SetStepAngle:
            return QStringLiteral("细分数 %1，步进角 %2")
                .arg(word(frame, p))
                .arg(Module1::FormatReal(at(frame, p + 2) / 100.0));
        case Command::SetDistance:
            return QStringLiteral("运行距离 %1 脉冲")
                .arg(quint32(word(frame, p)) | quint32(at(frame, p + 2)) << 16);
        case Command::SetStartFreq:
            return QStringLiteral("运行方向 %1，启动频率 %2")
                .arg(direction(at(frame, p)))
                .arg(word(frame, p + 1));
        case Command::SetSpeed:
            return QStringLiteral("加减频率 %1 HZ，运行速度 %2 RPM")
                .arg(word(frame, p))
                .arg(word(frame, p + 2));
        case Command::SetRunMode:
            return QStringLiteral("运行模式 %1").arg(at(frame, p));
        case Command::SetStopMode:
            return QStringLiteral("停止模式 %1").arg(at(frame, p));
        case Command::SetHoming:
            return QStringLiteral("回零 %1").arg(at(frame, p));
        case Command::SetMode5Type:
            return QStringLiteral("模式5触发方式 %1").arg(at(frame, p));
        default:
            return {};
    }
}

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
    return QStringLiteral("IN%1/IN%2 状态 %3（不是约定的值）")
        .arg(first)
        .arg(first + 1)
        .arg(QStringLiteral("%1").arg(state, 2, 16, QLatin1Char('0')).toUpper());
}

}  // namespace

QString hexBytes(QByteArrayView bytes) {
    static const char digits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(bytes.size() * 3);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text += u' ';
        }
        const quint8 byte = quint8(bytes[i]);
        text += QLatin1Char(digits[byte >> 4]);
        text += QLatin1Char(digits[byte & 0xF]);
    }
    return text;
}

QString describeFrame(QByteArrayView frame) {
    const Command command = commandOf(frame);
    if (command == Command::Unknown) {
        return QStringLiteral("未识别的帧");
    }
    const QString name = commandName(command, frame);
    if (command == Command::SetId) {
        return QStringLiteral("%1：新ID %2").arg(name).arg(at(frame, FramePos::kChannel));
    }
    if (command == Command::ReadId) {
        return name;
    }
    QStringList parts{QStringLiteral("设备 %1").arg(at(frame, FramePos::kAddress))};
    if (command != Command::Io) {
        parts << motorName(at(frame, FramePos::kChannel));
    }
    const QString values = parameters(command, frame);
    if (!values.isEmpty()) {
        parts << values;
    }
    return name + QStringLiteral("：") + parts.join(QStringLiteral("，"));
}

QString describeRecord(const MotorRecord& record) {
    return QStringLiteral(
               "细分数 %1，步进角 %2，运行距离 %3，%4，启动频率 %5，加减频率 %6，运行速度 %7，"
               "运行模式 %8，停止模式 %9，回零 %10，模式5触发方式 %11")
        .arg(record.microsteps)
        .arg(Module1::FormatReal(record.stepAngle100 / 100.0))
        .arg(record.distance)
        .arg(direction(record.direction))
        .arg(record.startFreq)
        .arg(record.accFreq)
        .arg(record.speed)
        .arg(record.runMode)
        .arg(record.stopMode)
        .arg(record.homing)
        .arg(record.mode5Type);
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
