// SPDX-License-Identifier: MIT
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

namespace {

// Each parameter's field in the window and what the field accepts.
struct ParamField {
    Param param;
    const char* field;
    const char* accepts;
};

constexpr ParamField kParamFields[] = {
    {Param::DeviceAddress, "Text9", "设备ID号：请输入 0 到 255 之间的数"},
    {Param::NewId, "Text9", "设备ID号：请输入 0 到 255 之间的数"},
    {Param::Microsteps, "Text3", "细分数：请输入 0 到 32767 之间的数"},
    {Param::StepAngle, "Text1", "步进角：请输入 0 到 2.55 之间的数"},
    {Param::Distance, "Text6", "运行距离（脉冲个数）：请输入 0 到 16777215 之间的数"},
    {Param::StartFreq, "Text10", "启动频率：请输入 0 到 32767 之间的数"},
    {Param::AccFreq, "Text11", "加减频率：请输入 0 到 32767 之间的数"},
    {Param::Speed, "Text7", "运行速度：请输入 0 到 32767 之间的数"},
    {Param::RunMode, "Text13", "运行模式：请输入 0 到 255 之间的数"},
    {Param::StopMode, "Text14", "停止模式：请输入 0 到 255 之间的数"},
    {Param::Homing, "Text12", "回零设定：请输入 0 到 255 之间的数"},
    {Param::Mode5Type, "Text15", "模式5触发方式：请输入 0 到 255 之间的数"},
    {Param::PortNumber, "Text2", "串口号：请输入 1 到 32767 之间的数"},
};

const ParamField* fieldFor(Param param) {
    for (const ParamField& entry : kParamFields) {
        if (entry.param == param) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

QString FieldOf(Param param) {
    const ParamField* entry = fieldFor(param);
    return entry ? QString::fromLatin1(entry->field) : QString();
}

QString Accepts(Param param) {
    const ParamField* entry = fieldFor(param);
    return entry ? QString::fromUtf8(entry->accepts) : QString();
}

}  // namespace Module1
