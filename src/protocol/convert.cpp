// SPDX-License-Identifier: MIT
#include "protocol/convert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

namespace Module1 {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// Field text as ASCII; any other character becomes a byte that no rule accepts, so a
// full-width digit ends a number like a letter does.
std::string toAscii(QStringView text, bool dropBlanks) {
    std::string out;
    out.reserve(size_t(text.size()));
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (dropBlanks && (c == u' ' || c == u'\t' || c == u'\n')) {
            continue;
        }
        out.push_back(c < 0x80 ? char(c) : '\x7f');
    }
    return out;
}

// Length of the longest beginning of `s` from `pos` that has the form
// [+-] digits [. digits] [(E|e) [+-] digits], with at least one digit before or after the
// period; 0 when there is none.
size_t decimalLength(const std::string& s, size_t pos) {
    size_t i = pos;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        ++i;
    }
    size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return 0;
    }
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
            ++j;
        }
        if (j < s.size() && isDigit(s[j])) {
            while (j < s.size() && isDigit(s[j])) {
                ++j;
            }
            i = j;
        }
    }
    return i - pos;
}

// Whether a decimal number of the form decimalLength() accepts, without its sign, lies beyond
// the largest double (as opposed to below the smallest) when it is out of range.
bool aboveLargest(std::string_view number) {
    const size_t e = number.find_first_of("Ee");
    std::string_view mantissa = number.substr(0, e);
    long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = number.substr(e + 1);
        const bool negative = !digits.empty() && digits[0] == '-';
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
            digits.remove_prefix(1);
        }
        if (std::from_chars(digits.data(), digits.data() + digits.size(), exponent).ec !=
            std::errc()) {
            exponent = std::numeric_limits<long>::max();
        }
        exponent = negative ? -exponent : exponent;
    }
    const size_t point = std::min(mantissa.find('.'), mantissa.size());
    const size_t first = mantissa.find_first_not_of("0.");
    // The power of ten of the first digit that is not zero; bounded by the text's length, so
    // its negation cannot overflow where leading + exponent could.
    const long leading = first < point ? long(point - first) - 1 : -long(first - point);
    return exponent > -leading;
}

// The nearest double of a decimal number of the form decimalLength() accepts; beyond the
// doubles, infinity or zero with the number's sign. from_chars reads in the C locale
// whatever locale the application runs in, but takes no '+' and gives no value out of range.
double decimalToDouble(std::string_view number) {
    const bool negative = number[0] == '-';
    if (number[0] == '+' || number[0] == '-') {
        number.remove_prefix(1);
    }
    double value = 0;
    if (std::from_chars(number.data(), number.data() + number.size(), value).ec ==
        std::errc::result_out_of_range) {
        value = aboveLargest(number) ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
}

// The nearest double of hexadecimal digits (without "0x"); infinity beyond the doubles.
double hexToDouble(std::string_view digits) {
    double value = 0;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::hex)
            .ec == std::errc::result_out_of_range) {
        value = std::numeric_limits<double>::infinity();
    }
    return value;
}

int digitValue(char c) {
    if (isDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// How many hexadecimal (bitsPerDigit 4) or octal (3) digits stand from `pos` on.
size_t prefixedLength(const std::string& s, size_t pos, int bitsPerDigit) {
    const int radix = 1 << bitsPerDigit;
    size_t i = pos;
    while (i < s.size() && digitValue(s[i]) >= 0 && digitValue(s[i]) < radix) {
        ++i;
    }
    return i - pos;
}

// The hexadecimal (bitsPerDigit 4) or octal (3) digits of `s` from `pos` to its end. Values of
// 16 bits read as signed 16-bit, of 32 bits as signed 32-bit, larger ones as they are.
double parsePrefixed(const std::string& s, size_t pos, int bitsPerDigit) {
    const int radix = 1 << bitsPerDigit;
    std::string digits;
    for (size_t i = pos; i < s.size(); ++i) {
        if (!digits.empty() || s[i] != '0') {
            digits.push_back(s[i]);
        }
    }
    if (size_t(bitsPerDigit) * digits.size() <= 64) {
        std::uint64_t value = 0;
        for (const char c : digits) {
            value = value * std::uint64_t(radix) + std::uint64_t(digitValue(c));
        }
        if (value <= 0xFFFF) {
            return double(std::int16_t(std::uint16_t(value)));
        }
        if (value <= 0xFFFFFFFF) {
            return double(std::int32_t(std::uint32_t(value)));
        }
        return double(value);
    }
    // Wider than 64 bits: spelt in hexadecimal so that it rounds to the nearest double.
    // Four octal digits are twelve bits, three hexadecimal digits.
    if (bitsPerDigit == 4) {
        return hexToDouble(digits);
    }
    digits.insert(0, (4 - digits.size() % 4) % 4, '0');
    static const char hexDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (size_t i = 0; i < digits.size(); i += 4) {
        const int bits = digitValue(digits[i]) << 9 | digitValue(digits[i + 1]) << 6 |
                         digitValue(digits[i + 2]) << 3 | digitValue(digits[i + 3]);
        hex.push_back(hexDigits[bits >> 8]);
        hex.push_back(hexDigits[(bits >> 4) & 0xF]);
        hex.push_back(hexDigits[bits & 0xF]);
    }
    return hexToDouble(hex);
}

double roundHalfEven(double value) {
    const double lower = std::floor(value);
    const double fraction = value - lower;
    if (fraction > 0.5) {
        return lower + 1;
    }
    if (fraction < 0.5) {
        return lower;
    }
    return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

// The bits a digit carries after the prefix "&H" (4) or "&O" (3); 0 for a decimal number.
int prefixBits(const std::string& s) {
    if (s.size() >= 2 && s[0] == '&') {
        if (s[1] == 'H' || s[1] == 'h') {
            return 4;
        }
        if (s[1] == 'O' || s[1] == 'o') {
            return 3;
        }
    }
    return 0;
}

}  // namespace

std::optional<double> ParseLenient(QStringView text) {
    const std::string s = toAscii(text, true);
    if (const int bits = prefixBits(s)) {
        const size_t length = prefixedLength(s, 2, bits);
        if (length == 0 || 2 + length != s.size()) {
            return std::nullopt;
        }
        return parsePrefixed(s, 2, bits);
    }
    const size_t length = decimalLength(s, 0);
    if (length == 0 || length != s.size()) {
        return std::nullopt;
    }
    return decimalToDouble(s);
}

std::optional<double> ParseStrict(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin].unicode())) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1].unicode())) {
        --end;
    }
    const std::string s = toAscii(text.mid(begin, end - begin), false);
    if (s.empty() || decimalLength(s, 0) != s.size()) {
        return std::nullopt;
    }
    return decimalToDouble(s);
}

std::optional<quint8> RoundToByte(double value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const double rounded = roundHalfEven(value);
    if (rounded < 0 || rounded > 255) {
        return std::nullopt;
    }
    return quint8(rounded);
}

std::optional<qint16> RoundToInt16(double value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const double rounded = roundHalfEven(value);
    if (rounded < -32768 || rounded > 32767) {
        return std::nullopt;
    }
    return qint16(rounded);
}

std::optional<quint8> NarrowToByte(qint16 value) {
    if (value < 0 || value > 255) {
        return std::nullopt;
    }
    return quint8(value);
}

QString FormatDecimal(qint64 value) {
    return QString::number(value);
}

QString FormatReal(double value) {
    if (value == 0) {
        return QStringLiteral("0");
    }
    if (!std::isfinite(value)) {
        return QString::number(value);
    }
    // Fifteen significant digits as d.dddddddddddddde±x, then written out positionally. Just
    // below the largest double they round past it, to a text that would read as infinity:
    // there the seventeen digits that name the double exactly are written.
    char buf[40];
    auto result =
        std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
    double back = 0;
    if (std::from_chars(buf, result.ptr, back).ec == std::errc::result_out_of_range) {
        result = std::to_chars(buf, buf + sizeof buf, std::fabs(value),
                               std::chars_format::scientific, 16);
    }
    const std::string sci(buf, result.ptr);
    const size_t e = sci.find('e');
    std::string digits = sci.substr(0, 1) + sci.substr(2, e - 2);
    const int exponent = std::atoi(sci.c_str() + e + 1);
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }

    std::string out = value < 0 ? "-" : "";
    if (exponent < 0) {
        out += "0.";
        out.append(size_t(-exponent - 1), '0');
        out += digits;
    } else {
        const size_t integerDigits = size_t(exponent) + 1;
        if (digits.size() <= integerDigits) {
            out += digits;
            out.append(integerDigits - digits.size(), '0');
        } else {
            out += digits.substr(0, integerDigits);
            out += '.';
            out += digits.substr(integerDigits);
        }
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

QString FormatHexByte(quint8 value) {
    return QString::number(value, 16).toUpper();
}

}  // namespace Module1
