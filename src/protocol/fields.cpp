#include "protocol/fields.h"

#include "protocol/convert.h"
#include "protocol/wire.h"

namespace Module1 {

std::optional<qint16> Int16Field(QStringView text) {
    return RoundToInt16(ParseLenient(text));
}

std::optional<quint8> ByteField(QStringView text) {
    return RoundToByte(ParseLenient(text));
}

std::optional<qint16> StepAngleField(QStringView text) {
    return RoundToInt16(ParseLenient(text) * 100);
}

double RealField(QStringView text) {
    return ParseLenient(text);
}

qint16 DirectionField(QStringView text, QStringView reverseEntry) {
    return text == reverseEntry ? 0 : 1;
}

std::optional<qint16> MotorChannelField(QStringView text) {
    const std::optional<double> number = ParseStrict(text);
    if (number == 1.0) {
        return Wire::kChannelMotor1;
    }
    if (number == 2.0) {
        return Wire::kChannelMotor2;
    }
    return std::nullopt;
}

QString Accepts(Param param) {
    switch (param) {
        case Param::DeviceAddress:
        case Param::NewId:
            return QStringLiteral("设备ID号：请输入 0 到 255 之间的数");
        case Param::Microsteps:
            return QStringLiteral("细分数：请输入 0 到 32767 之间的数");
        case Param::StepAngle:
            return QStringLiteral("步进角：请输入 0 到 2.55 之间的数");
        case Param::Distance:
            return QStringLiteral("运行距离（脉冲个数）：请输入 0 到 16777215 之间的数");
        case Param::StartFreq:
            return QStringLiteral("启动频率：请输入 0 到 32767 之间的数");
        case Param::AccFreq:
            return QStringLiteral("加减频率：请输入 0 到 32767 之间的数");
        case Param::Speed:
            return QStringLiteral("运行速度：请输入 0 到 32767 之间的数");
        case Param::RunMode:
            return QStringLiteral("运行模式：请输入 0 到 255 之间的数");
        case Param::StopMode:
            return QStringLiteral("停止模式：请输入 0 到 255 之间的数");
        case Param::Homing:
            return QStringLiteral("回零设定：请输入 0 到 255 之间的数");
        case Param::Mode5Type:
            return QStringLiteral("模式5触发方式：请输入 0 到 255 之间的数");
        case Param::PortNumber:
            return QStringLiteral("串口号：请输入 1 到 32767 之间的数");
        case Param::None:
        case Param::Channel:
        case Param::Direction:
        case Param::IoFunction:
            break;
    }
    return {};
}

QString NoNumberIn(Param param, QStringView typed) {
    return QStringLiteral("“%1”不是数字。%2").arg(typed.toString(), Accepts(param));
}

}  // namespace Module1
