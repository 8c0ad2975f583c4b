// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// The rules by which field text becomes protocol values and received values become text.
// A conversion that fails gives no value (std::nullopt).
namespace Module1 {

// Blanks, tabs and line feeds removed anywhere; then &H / &O and hexadecimal or octal digits
// (up to four hexadecimal digits read as signed 16 bits), or a decimal number with an optional
// sign, period and exponent. Fails when no digit is read ("", "abc", "-", ".", "&H") or when
// anything follows the number ("12abc", "1,600", "1.2.3"): such a text is a typing error, and
// reading it as 0 or as its beginning would send the board a value nobody meant.
std::optional<double> ParseLenient(QStringView text);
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
