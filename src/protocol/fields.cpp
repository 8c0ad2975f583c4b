// SPDX-License-Identifier: MIT
#include "protocol/fields.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "protocol/catalogue.h"
#include "protocol/convert.h"
#include "protocol/params.h"
#include "protocol/wire.h"

namespace Module1 {

namespace {

// A refused text is quoted up to this many characters, so that a pasted page makes no tooltip
// wider than the screen.
constexpr qsizetype kQuotedMax = 24;
// The full-width forms of the ASCII characters ('！' to '～') stand this far above them; the
// ideographic space and full stop are a blank and a period typed with a Chinese input method.
constexpr char16_t kFullWidthFirst = 0xFF01;
constexpr char16_t kFullWidthLast = 0xFF5E;
constexpr char16_t kFullWidthOffset = 0xFEE0;
constexpr char16_t kIdeographicSpace = 0x3000;
constexpr char16_t kIdeographicFullStop = 0x3002;

// A parameter the operator types into a field of the window, with the label that names it.
const Wire::ParamInfo* fieldFor(Param param) {
    const Wire::ParamInfo* info = Wire::paramInfo(param);
    return info && info->label ? info : nullptr;
}

}  // namespace

std::optional<qint16> Int16Field(QStringView text) {
    const std::optional<double> value = ParseLenient(text);
    return value ? RoundToInt16(*value) : std::nullopt;
}

std::optional<quint8> ByteField(QStringView text) {
    const std::optional<double> value = ParseLenient(text);
    return value ? RoundToByte(*value) : std::nullopt;
}

std::optional<qint16> StepAngleField(QStringView text) {
    const std::optional<double> value = ParseLenient(text);
    return value ? RoundToInt16(*value * Wire::kStepAngleScale) : std::nullopt;
}

std::optional<double> RealField(QStringView text) {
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

// A decimal text of hundredths, times 100 in double precision, lies within a few ulps of its
// whole number ("1.8" gives 180.00000000000003: one ulp); anything further is between units.
// A whole number of the unit itself, up to 2^53, is exact.
constexpr double kWholeUlps = 4;

bool isWhole(double scaled) {
    const double whole = std::nearbyint(scaled);
    const double ulp = std::nextafter(std::fabs(whole), std::numeric_limits<double>::infinity()) -
                       std::fabs(whole);
    return std::fabs(scaled - whole) <= kWholeUlps * ulp;
}

// A text with a digit other than 0 before its exponent that reads as 0 lay below the smallest
// double ("1e-400"): a number, but not a whole one.
bool underflowed(QStringView text, double value) {
    if (value != 0) {
        return false;
    }
    for (const QChar c : text) {
        if (c == u'e' || c == u'E') {
            break;
        }
        if (c.digitValue() > 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

ValueFault StrictFault(Param param, double value) {
    const Wire::ParamInfo* entry = fieldFor(param);
    if (!entry || !entry->scripted) {
        return ValueFault::OutOfRange;
    }
    const double scaled = value * entry->scale;
    if (!std::isfinite(scaled)) {
        return ValueFault::OutOfRange;
    }
    const double whole = std::nearbyint(scaled);
    if (whole < entry->least || whole > entry->most) {
        return ValueFault::OutOfRange;
    }
    return isWhole(scaled) ? ValueFault::None : ValueFault::NotWhole;
}

ValueFault StrictFault(Param param, QStringView text) {
    const std::optional<double> value = ParseStrict(text);
    if (!value) {
        return FullWidthNumber(text) ? ValueFault::FullWidth : ValueFault::NoNumber;
    }
    const ValueFault fault = StrictFault(param, *value);
    if (fault == ValueFault::None && underflowed(text, *value)) {
        return ValueFault::NotWhole;
    }
    return fault;
}

std::optional<qint32> StrictValue(Param param, double value) {
    if (StrictFault(param, value) != ValueFault::None) {
        return std::nullopt;
    }
    return qint32(std::nearbyint(value * fieldFor(param)->scale));
}

std::optional<qint32> StrictField(Param param, QStringView text) {
    if (StrictFault(param, text) != ValueFault::None) {
        return std::nullopt;
    }
    return StrictValue(param, *ParseStrict(text));
}

std::optional<Control> FieldOf(Param param) {
    const Wire::ParamInfo* entry = fieldFor(param);
    return entry ? entry->field : std::nullopt;
}

QString Accepts(Param param) {
    const Wire::ParamInfo* entry = fieldFor(param);
    if (!entry) {
        return {};
    }
    const QString label = QString::fromUtf8(entry->label);
    const QString least = FormatReal(entry->least / entry->scale);
    const QString most = FormatReal(entry->most / entry->scale);
    // A field of two values names both.
    if (entry->most - entry->least == 1) {
        return QStringLiteral("%1只能是 %2 或 %3").arg(label, least, most);
    }
    return QStringLiteral("%1：请输入 %2 到 %3 之间的数").arg(label, least, most);
}

QString HalfWidth(QStringView text) {
    QString halfWidth;
    halfWidth.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c >= kFullWidthFirst && c <= kFullWidthLast) {
            halfWidth += QChar(char16_t(c - kFullWidthOffset));
        } else if (c == kIdeographicSpace) {
            halfWidth += u' ';
        } else if (c == kIdeographicFullStop) {
            halfWidth += u'.';
        } else {
            halfWidth += ch;
        }
    }
    return halfWidth;
}

bool FullWidthNumber(QStringView text) {
    const QString halfWidth = HalfWidth(text);
    return halfWidth != text && ParseLenient(halfWidth);
}

QString Refusal(Param param, QStringView typed) {
    const QString quoted = typed.size() > kQuotedMax
                               ? typed.left(kQuotedMax).toString() + QStringLiteral("…")
                               : typed.toString();
    if (param == Param::DeviceAddress || param == Param::NewId) {
        if (const auto value = ByteField(typed); value && Wire::isIdMarker(*value)) {
            const Wire::Command frame = *value == Wire::byte(Wire::IdMarker::Set)
                                            ? Wire::Command::SetId
                                            : Wire::Command::ReadId;
            const QString name = Wire::commandName(frame);
            const QString taken =
                param == Param::NewId
                    ? QStringLiteral("ID 为 %1 的板子会把发给它的每一帧都当作%2")
                          .arg(*value)
                          .arg(name)
                    : QStringLiteral("板子会把发往设备 %1 的帧当作%2").arg(*value).arg(name);
            return QStringLiteral("%1 是%2帧的标记：%3。%4，%5 和 %6 除外")
                .arg(QString::number(*value), name, taken, Accepts(param))
                .arg(Wire::byte(Wire::IdMarker::Set))
                .arg(Wire::byte(Wire::IdMarker::Read));
        }
    }
    if (FullWidthNumber(typed)) {
        return QStringLiteral("“%1”用的是全角字符，请用半角数字输入。%2")
            .arg(quoted, Accepts(param));
    }
    // The motor selection is compared with 1 and 2, and what it accepts says all there is.
    if (param == Param::Channel || typed.trimmed().isEmpty() || ParseLenient(typed)) {
        return Accepts(param);
    }
    return QStringLiteral("“%1”不是数字。%2").arg(quoted, Accepts(param));
}

}  // namespace Module1
