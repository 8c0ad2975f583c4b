#include "protocol/fields.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "protocol/convert.h"
#include "protocol/wire.h"

namespace Module1 {

namespace {

// How a parameter's value is counted on the wire: `scale` units to one, at most `max` units.
struct Units {
    double scale = 1;
    qint32 max = -1;  // -1: the parameter is no number
};

constexpr qint32 kInt16Max = std::numeric_limits<qint16>::max();
constexpr qint32 kByteMax = std::numeric_limits<quint8>::max();
constexpr double kStepAngleScale = 100;

Units unitsOf(Param param) {
    switch (param) {
        case Param::Microsteps:
        case Param::StartFreq:
        case Param::AccFreq:
        case Param::Speed:
            return {1, kInt16Max};
        case Param::StepAngle:
            return {kStepAngleScale, kByteMax};
        case Param::Distance:
            return {1, qint32(Wire::kDistanceMax)};
        case Param::DeviceAddress:
        case Param::NewId:
        case Param::RunMode:
        case Param::StopMode:
        case Param::Homing:
        case Param::Mode5Type:
            return {1, kByteMax};
        case Param::None:
        case Param::Channel:
        case Param::Direction:
        case Param::IoFunction:
        case Param::PortNumber:
            break;
    }
    return {};
}

}  // namespace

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

std::optional<qint32> StrictValue(Param param, double value) {
    const Units units = unitsOf(param);
    const double scaled = value * units.scale;
    if (units.max < 0 || !std::isfinite(scaled)) {
        return std::nullopt;
    }
    // A decimal text of hundredths, times 100 in double precision, lies within a few ulps of
    // its whole number ("1.8" gives 180.00000000000003); anything further is between units.
    const double whole = std::nearbyint(scaled);
    if (std::fabs(scaled - whole) > 1e-9 * std::max(1.0, std::fabs(whole)) || whole < 0 ||
        whole > units.max) {
        return std::nullopt;
    }
    return qint32(whole);
}

std::optional<qint32> StrictField(Param param, QStringView text) {
    const std::optional<double> value = ParseStrict(text);
    if (!value) {
        return std::nullopt;
    }
    return StrictValue(param, *value);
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

}  // namespace Module1
