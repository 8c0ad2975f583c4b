// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringView>
#include <optional>

#include "protocol/controlname.h"
#include "protocol/module1.h"

// The window's fields on their way into a frame: the conversion each parameter's text goes
// through before its sender is called. A field either holds a number (ParseLenient: blanks
// anywhere, a sign, a period, an exponent, &H or &O) or is refused, as a number out of range
// is; nothing is sent for it, and the button's handling ends there.
namespace Module1 {

// ParseLenient, then RoundToInt16: the microstep count, the start and acceleration
// frequencies, and the port number.
std::optional<qint16> Int16Field(QStringView text);
// ParseLenient, then RoundToByte: the device ID and the four mode fields.
std::optional<quint8> ByteField(QStringView text);
// The step angle times 100, rounded once: "1.8" gives 180.
std::optional<qint16> StepAngleField(QStringView text);
// ParseLenient alone: the run distance and the run speed, which their senders split.
std::optional<double> RealField(QStringView text);
// 0 when the text is the run-direction list's reverse entry exactly, 1 for any other text.
qint16 DirectionField(QStringView text, QStringView reverseEntry);
// The motor selection: 1 gives channel 3, 2 gives channel 4, anything else no channel.
std::optional<qint16> MotorChannelField(QStringView text);

// A parameter's value as a script gives it, stricter than the window's fields: a whole number
// of the parameter's unit (the step angle in whole hundredths) within the range the window
// accepts for it. Gives what the sender takes: the step angle
// times 100, every other value as it is; nothing for a value out of range or between units,
// and for a parameter that is no number (channel, direction, input/output function) or that
// the link reads (the port number).
std::optional<qint32> StrictValue(Param param, double value);
// The whole text, blanks at either end aside, a plain decimal number (ParseStrict: no blanks
// inside, no &H or &O), then StrictValue; a number below the smallest double ("1e-400") is no
// whole one.
std::optional<qint32> StrictField(Param param, QStringView text);
// What keeps StrictValue or StrictField from giving a value: no number (or one in full-width
// digits), a number between units, or one out of range (or a parameter a script may not give); None
// when it gives one. FullWidth is NoNumber for a text that would be one in half-width digits
// (FullWidthNumber).
enum class ValueFault { None, NoNumber, FullWidth, NotWhole, OutOfRange };
ValueFault StrictFault(Param param, double value);
ValueFault StrictFault(Param param, QStringView text);

// The window's field a parameter is typed into (Text3 for the microstep count, Text17 for
// the motor channel); nothing for a parameter that has no field of its own.
std::optional<Control> FieldOf(Param param);
// What the operator is told that field accepts, e.g. "细分数：请输入 0 到 32767 之间的数".
QString Accepts(Param param);
// What the operator is told when the field's text was refused: what it accepts, after the text
// itself quoted when it holds no number ("“COM3”不是数字。串口号：请输入 1 到 32767 之间的数"),
// after why an ID marker is no address or ID where the device ID field holds one, and after a
// hint to type half-width digits where the text is a number in full-width ones.
QString Refusal(Param param, QStringView typed);

// The text with its full-width forms (digits, letters, signs, the ideographic full stop and
// space) read as their half-width ones: "１６００。" gives "1600.".
QString HalfWidth(QStringView text);
// Whether the text is a number only once its full-width forms (digits, signs, the ideographic
// full stop and space) are read as their half-width ones (ParseLenient): "１６００" and
// "1600。" are, "1600" and "ＣＯＭ３" are not.
bool FullWidthNumber(QStringView text);

}  // namespace Module1
