// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// The rules by which field text becomes protocol values and received values become text.
// A conversion that fails gives no value (std::nullopt).
namespace Module1 {

// Never fails: blanks, tabs and line feeds removed anywhere; &H / &O prefixes (up to four
// hexadecimal digits read as signed 16 bits); otherwise the longest decimal beginning,
// 0 when no digit was read.
double ParseLenient(QStringView text);
// True when ParseLenient reads a number from the text; false when it gives 0 for want of a
// digit ("abc", "COM3", "").
bool HoldsNumber(QStringView text);
// The whole text, blanks at either end aside, must be a decimal number.
std::optional<double> ParseStrict(QStringView text);
// Nearest integer, ties to even, within 0 to 255.
std::optional<quint8> RoundToByte(double value);
// Nearest integer, ties to even, within -32768 to 32767.
std::optional<qint16> RoundToInt16(double value);
// 0 to 255 taken unchanged.
std::optional<quint8> NarrowToByte(qint16 value);

QString FormatDecimal(qint64 value);
// 15 significant digits, no trailing zeros, no trailing period.
QString FormatReal(double value);
// Upper-case hexadecimal without leading zero: "0", "A", "1F", "FF".
QString FormatHexByte(quint8 value);

}  // namespace Module1
