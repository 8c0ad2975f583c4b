// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringView>
#include <optional>

#include "protocol/module1.h"

// The window's fields on their way into a frame: the conversion each parameter's text goes
// through before its sender is called. A conversion that fails gives no value, and the
// button's handling ends there.
namespace Module1 {

// ParseLenient, then RoundToInt16: the microstep count, the start and acceleration
// frequencies, and the port number.
std::optional<qint16> Int16Field(QStringView text);
// ParseLenient, then RoundToByte: the device ID and the four mode fields.
std::optional<quint8> ByteField(QStringView text);
// The step angle times 100, rounded once: "1.8" gives 180.
std::optional<qint16> StepAngleField(QStringView text);
// ParseLenient alone: the run distance and the run speed, which their senders split.
double RealField(QStringView text);
// 0 when the text is the run-direction list's reverse entry exactly, 1 for any other text.
qint16 DirectionField(QStringView text, QStringView reverseEntry);
// The motor selection: 1 gives channel 3, 2 gives channel 4, anything else no channel.
std::optional<qint16> MotorChannelField(QStringView text);

// A parameter's value as a script gives it, where a typing error must not reach the board as
// the window's lenient reading would send it ("abc" as 0): a whole number of the parameter's
// unit (the step angle in whole hundredths) within the range the window accepts for it. Gives
// what the sender takes: the step angle times 100, every other value as it is; nothing for a
// value out of range or between units, and for a parameter that is no number (channel,
// direction, input/output function) or that the link reads (the port number).
std::optional<qint32> StrictValue(Param param, double value);
// The whole text, blanks at either end aside, a decimal number (ParseStrict), then StrictValue;
// a number below the smallest double ("1e-400") is no whole one.
std::optional<qint32> StrictField(Param param, QStringView text);
// Why StrictValue or StrictField gives no value: no number, a number between units, or one
// out of range (or a parameter a script may not give); None when it gives one.
enum class Refusal { None, NoNumber, NotWhole, OutOfRange };
Refusal StrictRefusal(Param param, double value);
Refusal StrictRefusal(Param param, QStringView text);

// The window's field a parameter is typed into ("Text3" for the microstep count); empty for a
// parameter that has no field of its own.
QString FieldOf(Param param);
// What the operator is told that field accepts, e.g. "细分数：请输入 0 到 32767 之间的数".
QString Accepts(Param param);
// What the operator is told when the field's text holds no number at all, quoting it: e.g.
// "“COM3”不是数字。串口号：请输入 1 到 32767 之间的数".
QString NoNumberIn(Param param, QStringView typed);

}  // namespace Module1
