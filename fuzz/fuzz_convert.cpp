// SPDX-License-Identifier: MIT
// Feeds arbitrary field texts through the conversions and the senders of Module1, the way
// the console does on a button press, and checks against values computed here from the
// frame's definition:
//   - a value that passes a conversion is in range and is the nearest integer (ties to even);
//   - a frame is written only when every value passed, and then byte for byte as expected;
//     otherwise nothing is written and the sender says which conversion failed;
//   - a text that ParseStrict reads, ParseLenient reads the same; a field that ParseLenient
//     does not read (no digit, or anything after the number) sends nothing;
//   - FormatReal reads back to the value it wrote, and for every step-angle byte k,
//     ParseLenient(FormatReal(k / 100)) * 100 rounds back to k.
//
// Input: byte 0 picks the sender, byte 1 holds flags (bit 0 motor 2, bit 1 direction
// "反向", bit 2 the port closed), byte 2 a byte value k; the rest, split at NUL bytes, are
// the texts of Text9 and of the sender's one or two fields (UTF-8).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzzcheck.h"
#include "protocol/convert.h"
#include "protocol/fields.h"
#include "send/sender.h"

namespace {

using Module1::SendResult;

class FakeComm : public CommControl {
public:
    std::vector<QByteArray> written;
    bool open = true;
    int threshold = 7;

    LinkOutcome Output(const QByteArray& bytes) override {
        LinkOutcome outcome;
        if (!open) {
            outcome.error = LinkError::NotOpen;
            return outcome;
        }
        written.push_back(bytes);
        return outcome;
    }
    QByteArray Input() override { return {}; }
    int CommEvent() const override { return 0; }
    void SetRThreshold(int count) override {
        CHECK(false, "a sender set the threshold to %d: the receive side owns it", count);
    }
    int RThreshold() const override { return threshold; }
};

// The nearest integer, ties to even (the default rounding mode), when it lies in [low, high].
std::optional<long> nearestIn(double v, long low, long high) {
    if (!std::isfinite(v)) {
        return std::nullopt;
    }
    const double r = std::nearbyint(v);
    if (r < double(low) || r > double(high)) {
        return std::nullopt;
    }
    return long(r);
}

std::string show(const QString& text) {
    return text.left(40).toStdString();
}

void checkRounding(double v, const char* what) {
    const auto byte = Module1::RoundToByte(v);
    const auto byteModel = nearestIn(v, 0, 255);
    CHECK(byte.has_value() == byteModel.has_value() && (!byte || long(*byte) == *byteModel),
          "RoundToByte(%.17g) of %s", v, what);
    const auto i16 = Module1::RoundToInt16(v);
    const auto i16Model = nearestIn(v, -32768, 32767);
    CHECK(i16.has_value() == i16Model.has_value() && (!i16 || long(*i16) == *i16Model),
          "RoundToInt16(%.17g) of %s", v, what);
}

bool wellFormedReal(const std::string& s) {
    size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    const size_t intStart = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        ++i;
    }
    const size_t intDigits = i - intStart;
    if (intDigits == 0 || (intDigits > 1 && s[intStart] == '0')) {
        return false;
    }
    if (i == s.size()) {
        return s != "-0";
    }
    if (s[i] != '.' || i + 1 == s.size() || s.back() == '0') {
        return false;
    }
    for (++i; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    return true;
}

void checkFormatReal(double v) {
    if (!std::isfinite(v)) {
        return;
    }
    const QString text = Module1::FormatReal(v);
    const std::string s = text.toStdString();
    CHECK(wellFormedReal(s), "FormatReal(%.17g) wrote '%s'", v, s.substr(0, 60).c_str());
    const std::optional<double> back = Module1::ParseLenient(text);
    CHECK(back && std::fabs(*back - v) <= std::fabs(v) * 1e-14,
          "FormatReal(%.17g) reads back as %.17g", v, back.value_or(std::nan("")));
}

void checkText(const QString& text) {
    const std::optional<double> lenient = Module1::ParseLenient(text);
    if (const auto strict = Module1::ParseStrict(text)) {
        CHECK(lenient && *strict == *lenient, "ParseStrict('%s') = %.17g but ParseLenient = %.17g",
              show(text).c_str(), *strict, lenient.value_or(std::nan("")));
    }
    if (!lenient) {
        return;
    }
    const double v = *lenient;
    CHECK(!std::isnan(v), "ParseLenient('%s') is NaN", show(text).c_str());
    checkRounding(v, "a field");
    checkRounding(v * 100, "a step angle");
    checkFormatReal(v);
}

struct Two {
    quint8 low;
    quint8 high;
};
struct Three {
    quint8 b0;
    quint8 b1;
    quint8 b2;
};

// A signed 16-bit value as low and high byte: only 0 to 32767 have a high byte.
std::optional<Two> int16Bytes(long n) {
    if (n < 0 || n > 32767) {
        return std::nullopt;
    }
    return Two{quint8(n & 0xFF), quint8(n >> 8)};
}

// The speed: high = floor(v / 256) at most 0x7F, low the remainder rounded (ties to even).
std::optional<Two> speedBytes(double v) {
    if (!std::isfinite(v) || v < 0) {
        return std::nullopt;
    }
    const double high = std::floor(v / 256);
    if (high > 127) {
        return std::nullopt;
    }
    const double low = std::nearbyint(v - 256 * high);
    if (low > 255) {
        return std::nullopt;
    }
    CHECK(std::fabs(256 * high + low - v) <= 0.5, "speed %.17g", v);
    return Two{quint8(low), quint8(high)};
}

// The distance: 24 bits, the remainder below 256 rounded (ties to even).
std::optional<Three> distanceBytes(double d) {
    if (!std::isfinite(d) || d < 0 || d >= 16777216) {
        return std::nullopt;
    }
    const double b2 = std::floor(d / 65536);
    const double r = d - 65536 * b2;
    const double b1 = std::floor(r / 256);
    const double b0 = std::nearbyint(r - 256 * b1);
    if (b0 > 255) {
        return std::nullopt;
    }
    CHECK(std::fabs(65536 * b2 + 256 * b1 + b0 - d) <= 0.5, "distance %.17g", d);
    return Three{quint8(b0), quint8(b1), quint8(b2)};
}

QByteArray frame(quint8 b2, quint8 b3, quint8 b4, quint8 b5 = 0, quint8 b6 = 0, quint8 b7 = 0,
                 quint8 b8 = 0) {
    QByteArray bytes = QByteArray::fromHex("ffaa");
    for (const quint8 b : {b2, b3, b4, b5, b6, b7, b8}) {
        bytes.append(char(b));
    }
    unsigned sum = 0;
    for (const char b : bytes) {
        sum += quint8(b);
    }
    bytes.append(char(sum & 0xFF));
    return bytes;
}

// A field's number times `scale`, rounded into [low, high]; nothing for a text that is no
// number.
std::optional<long> fieldIn(const QString& text, long low, long high, double scale = 1) {
    const std::optional<double> v = Module1::ParseLenient(text);
    return v ? nearestIn(*v * scale, low, high) : std::nullopt;
}

std::optional<quint8> fieldByte(const QString& text) {
    const auto v = fieldIn(text, 0, 255);
    return v ? std::optional<quint8>(quint8(*v)) : std::nullopt;
}

std::optional<long> fieldInt16(const QString& text) {
    return fieldIn(text, -32768, 32767);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    const int sender = data[0] % 19;
    const quint8 flags = data[1];
    const int k = data[2];
    QStringList texts;
    for (const QByteArray& piece :
         QByteArray(reinterpret_cast<const char*>(data + 3), qsizetype(size - 3)).split('\0')) {
        texts << QString::fromUtf8(piece);
    }
    while (texts.size() < 3) {
        texts << QString();
    }
    const QString& text9 = texts[0];
    const QString& field1 = texts[1];
    const QString& field2 = texts[2];
    for (const QString& text : {text9, field1, field2}) {
        checkText(text);
    }

    const QString kText = Module1::FormatReal(k / 100.0);
    CHECK(kText == hundredths(k), "FormatReal(%d / 100) wrote '%s'", k, qPrintable(kText));
    CHECK(Module1::StepAngleField(kText) == qint16(k), "'%s' does not read back as %d hundredths",
          qPrintable(kText), k);
    char hex[4];
    std::snprintf(hex, sizeof hex, "%X", unsigned(k));
    CHECK(Module1::FormatHexByte(quint8(k)) == QLatin1String(hex), "FormatHexByte(%d)", k);
    if (size >= 11) {
        qint64 n = 0;
        std::memcpy(&n, data + 3, sizeof n);
        CHECK(Module1::FormatDecimal(n).toStdString() == std::to_string(n), "FormatDecimal(%lld)",
              static_cast<long long>(n));
    }

    FakeComm comm;
    comm.open = !(flags & 4);
    // The target as a click makes it: the port, Text9 as the address, the selected motor.
    const Module1::Target target{&comm, Module1::ByteField(text9), qint16(flags & 1 ? 4 : 3)};
    const quint8 channel = quint8(target.MotorChannel);
    // 0xBD and 0xBE mark the two device-ID frames: the board would take a frame to either for
    // one of them, so neither goes out as an address, nor as a new ID.
    const std::optional<quint8> typedByte = fieldByte(text9);
    const std::optional<quint8> address =
        typedByte && *typedByte != 0xBD && *typedByte != 0xBE ? typedByte : std::nullopt;

    // What the console passes and what the frame must then be; nullopt where a value fails.
    std::optional<SendResult> result;
    std::optional<QByteArray> expected;
    const auto addressed = [&](quint8 b3, quint8 b4, quint8 b5 = 0, quint8 b6 = 0, quint8 b7 = 0,
                               quint8 b8 = 0) -> std::optional<QByteArray> {
        if (!address) {
            return std::nullopt;
        }
        return frame(*address, b3, b4, b5, b6, b7, b8);
    };
    const auto byteSender = [&](SendResult (*send)(const Module1::Target&, quint8), quint8 code) {
        if (const auto value = Module1::ByteField(field1)) {
            result = send(target, *value);
        }
        if (const auto value = fieldByte(field1)) {
            expected = addressed(channel, code, *value);
        }
    };
    const auto motorSender = [&](SendResult (*send)(const Module1::Target&, qint16), qint16 ch,
                                 quint8 code) {
        result = send(target, ch);
        expected = addressed(quint8(ch), code);
    };

    switch (sender) {
        case 0:
            if (const auto id = Module1::ByteField(text9)) {
                result = Module1::SendSetId(target, *id);
            }
            if (address) {
                expected = frame(0xBD, *address, 0);
            }
            break;
        case 1:
            result = Module1::SendReadId(target);
            expected = frame(0xBE, 0, 0);
            break;
        case 2: {
            const auto steps = Module1::Int16Field(field1);
            const auto angle = Module1::StepAngleField(field2);
            if (steps && angle) {
                result = Module1::SendStepAngle(target, target.MotorChannel, *steps, *angle);
            }
            const auto stepBytes =
                fieldInt16(field1) ? int16Bytes(*fieldInt16(field1)) : std::nullopt;
            const auto angleModel = fieldIn(field2, 0, 255, 100);
            if (stepBytes && angleModel) {
                expected =
                    addressed(channel, 0x01, stepBytes->low, stepBytes->high, quint8(*angleModel));
            }
            break;
        }
        case 3:
            result = Module1::SendReadArrived(target);
            expected = addressed(channel, 0x02);
            break;
        case 4: {
            if (const auto d = Module1::RealField(field1)) {
                result = Module1::SendDistance(target, target.MotorChannel, *d);
                if (const auto b = distanceBytes(*d)) {
                    expected = addressed(channel, 0x03, b->b0, b->b1, b->b2);
                }
            }
            break;
        }
        case 5: {
            const qint16 direction = flags & 2 ? 0 : 1;
            if (const auto freq = Module1::Int16Field(field1)) {
                result = Module1::SendStartFreq(target, target.MotorChannel, direction, *freq);
            }
            const auto freqBytes =
                fieldInt16(field1) ? int16Bytes(*fieldInt16(field1)) : std::nullopt;
            if (freqBytes) {
                expected =
                    addressed(channel, 0x04, quint8(direction), freqBytes->low, freqBytes->high);
            }
            break;
        }
        case 6: {
            const auto speed = Module1::RealField(field1);
            const auto acc = Module1::Int16Field(field2);
            if (speed && acc) {
                result = Module1::SendSpeed(target, target.MotorChannel, *speed, *acc);
            }
            const auto accBytes =
                fieldInt16(field2) ? int16Bytes(*fieldInt16(field2)) : std::nullopt;
            const auto speedModel = speed ? speedBytes(*speed) : std::nullopt;
            if (accBytes && speedModel) {
                expected = addressed(channel, 0x05, accBytes->low, accBytes->high, speedModel->low,
                                     speedModel->high);
            }
            break;
        }
        case 7:
            motorSender(Module1::SendStop, target.MotorChannel, 0x06);
            break;
        case 8:
            motorSender(Module1::SendForward, target.MotorChannel, 0x07);
            break;
        case 9:
            motorSender(Module1::SendReverse, target.MotorChannel, 0x08);
            break;
        case 10:
            motorSender(Module1::SendRun, target.MotorChannel, 0x09);
            break;
        case 11:
            byteSender(Module1::SendRunMode, 0x0A);
            break;
        case 12:
            byteSender(Module1::SendStopMode, 0x0B);
            break;
        case 13:
            byteSender(Module1::SendHomingMode, 0x0C);
            break;
        case 14: {
            const quint8 function = quint8(k % 10);
            result = Module1::SendIo(target, Wire::IoFunction(function));
            expected = addressed(0x00, 0x0C, 0x05, function);
            break;
        }
        case 15:
            byteSender(Module1::SendMode5Type, 0x0D);
            break;
        case 16:
            result = Module1::SendSaveData(target);
            expected = addressed(channel, 0x0E);
            break;
        case 17:
            result = Module1::SendReadData(target);
            expected = addressed(channel, 0x0F);
            break;
        default: {
            // The hidden run and stop buttons of channels 1, 2 and 4.
            const qint16 hidden[] = {1, 2, 4};
            motorSender(k & 8 ? Module1::SendStop : Module1::SendRun, hidden[k % 3],
                        k & 8 ? 0x06 : 0x09);
            break;
        }
    }

    if (!expected) {
        CHECK(comm.written.empty(), "sender %d wrote %s although a value failed", sender,
              comm.written.front().toHex(' ').constData());
        CHECK(!result || result->status == SendResult::Status::ConversionFailed,
              "sender %d did not report the failed conversion", sender);
        return 0;
    }
    CHECK(result.has_value(), "sender %d: the console refused values that pass", sender);
    if (!comm.open) {
        CHECK(result->status == SendResult::Status::LinkFailed &&
                  result->link.error == LinkError::NotOpen,
              "sender %d on a closed port did not say so", sender);
        return 0;
    }
    CHECK(result->sent(), "sender %d failed with status %d", sender, int(result->status));
    CHECK(comm.written.size() == 1 && comm.written.front() == *expected,
          "sender %d wrote %s, expected %s", sender,
          comm.written.empty() ? "nothing" : comm.written.front().toHex(' ').constData(),
          expected->toHex(' ').constData());
    return 0;
}
