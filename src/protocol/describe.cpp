// SPDX-License-Identifier: MIT
#include "protocol/describe.h"

#include <QStringList>

#include "protocol/convert.h"

namespace Wire {

namespace {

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
    return QStringLiteral("通道 %1").arg(channel);
}

QString direction(quint8 value) {
    return value == 0 ? QStringLiteral("反向") : QStringLiteral("正向");
}

const ParamWords* wordsOf(Param param) {
    for (const ParamWords& words : kParamWords) {
        if (words.param == param) {
            return &words;
        }
    }
    return nullptr;
}

QString valueText(Param param, quint32 value) {
    switch (param) {
        case Param::StepAngle:
            return Module1::FormatReal(value / Wire::kStepAngleScale);
        case Param::Direction:
            return direction(quint8(value));
        default:
            return QString::number(value);
    }
}

// What the values of a frame say, in the order they stand; the input/output function is in
// the frame's name already.
QStringList parameters(Command command, QByteArrayView frame) {
    QStringList said;
    for (const ParamSlot& slot : paramsOf(command)) {
        if (const ParamWords* words = wordsOf(slot.param)) {
            said << QStringLiteral("%1 %2%3").arg(QString::fromUtf8(words->word),
                                                  valueText(slot.param, paramValue(frame, slot)),
                                                  QString::fromUtf8(words->unit));
        }
    }
    return said;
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

QString paramWord(Param param) {
    const ParamWords* words = wordsOf(param);
    return words ? QString::fromUtf8(words->word) : QString();
}

QString describeFrame(QByteArrayView frame) {
    const Command command = commandOf(frame);
    if (command == Command::Unknown) {
        return QStringLiteral("未识别的帧");
    }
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
    return parts.isEmpty() ? name : name + QStringLiteral("：") + parts.join(QStringLiteral("，"));
}

QString describeRecord(const MotorRecord& record) {
    return QStringLiteral(
               "细分数 %1，步进角 %2，运行距离 %3，%4，启动频率 %5，加减频率 %6，运行速度 %7，"
               "运行模式 %8，停止模式 %9，回零 %10，模式5触发方式 %11")
        .arg(record.microsteps)
        .arg(Module1::FormatReal(record.stepAngle100 / Wire::kStepAngleScale))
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
