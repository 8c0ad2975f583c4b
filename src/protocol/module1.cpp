#include "protocol/module1.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <cmath>

#include "protocol/convert.h"

namespace Module1 {

std::array<quint8, FrameSize> SendBuf{};
qint16 MotorChannel = 0;
qint16 PauseMs = 0;

namespace {

constexpr int ReadoutLength = 67;

CommControl* g_port = nullptr;
Controls* g_controls = nullptr;

struct Bytes2 {
    quint8 low = 0;
    quint8 high = 0;
};

struct Bytes3 {
    quint8 b0 = 0;
    quint8 b1 = 0;
    quint8 b2 = 0;
};

SendResult conversionFailed(Param param) {
    SendResult result;
    result.status = SendResult::Status::ConversionFailed;
    result.param = param;
    return result;
}

SendResult linkFailed(LinkError error) {
    SendResult result;
    result.status = SendResult::Status::LinkFailed;
    result.link = error;
    return result;
}

// A signed 16-bit value as low and high byte; negative values have no high byte.
std::optional<Bytes2> splitInt16(qint16 n) {
    const auto high = RoundToByte(std::floor(n / 256.0));
    if (!high) {
        return std::nullopt;
    }
    const auto low = NarrowToByte(qint16(n - 256 * *high));
    if (!low) {
        return std::nullopt;
    }
    return Bytes2{*low, *high};
}

// The run speed is split as a real: a fraction is rounded in the low byte only, and the
// high byte must keep 256 × high within signed 16 bits.
std::optional<Bytes2> splitSpeed(double v) {
    if (!std::isfinite(v)) {
        return std::nullopt;
    }
    const auto high = RoundToByte(std::floor(v / 256));
    if (!high || 256 * int(*high) > 32767) {
        return std::nullopt;
    }
    const auto low = RoundToByte(v - 256.0 * *high);
    if (!low) {
        return std::nullopt;
    }
    return Bytes2{*low, *high};
}

std::optional<Bytes3> splitDistance(double d) {
    if (!std::isfinite(d)) {
        return std::nullopt;
    }
    const auto b2 = RoundToByte(std::floor(d / 65536));
    if (!b2) {
        return std::nullopt;
    }
    const double r = d - 65536.0 * *b2;
    const auto b1 = RoundToByte(std::floor(r / 256));
    if (!b1) {
        return std::nullopt;
    }
    const auto b0 = RoundToByte(r - 256.0 * *b1);
    if (!b0) {
        return std::nullopt;
    }
    return Bytes3{*b0, *b1, *b2};
}

// The device ID field as it reads at this moment; no window bound reads as an empty field.
std::optional<quint8> deviceAddress() {
    const QString text = g_controls ? g_controls->text(QStringLiteral("Text9")) : QString();
    return RoundToByte(ParseLenient(text));
}

// Checksum and the one write of the frame.
SendResult writeFrame() {
    MakeCheckSum();
    if (!g_port) {
        return linkFailed(LinkError::NotOpen);
    }
    const QByteArray frame(reinterpret_cast<const char*>(SendBuf.data()), FrameSize);
    const LinkError error = g_port->Output(frame);
    if (error != LinkError::None) {
        return linkFailed(error);
    }
    return {};
}

// Bytes 0 to 8 of a frame addressed to the device named in Text9, the parameters having
// been converted already; false when Text9 is no address.
bool fillAddressed(quint8 byte3, quint8 code, quint8 p5, quint8 p6, quint8 p7, quint8 p8) {
    const auto address = deviceAddress();
    if (!address) {
        return false;
    }
    SendBuf[0] = 0xFF;
    SendBuf[1] = 0xAA;
    SendBuf[2] = *address;
    SendBuf[3] = byte3;
    SendBuf[4] = code;
    SendBuf[5] = p5;
    SendBuf[6] = p6;
    SendBuf[7] = p7;
    SendBuf[8] = p8;
    return true;
}

SendResult sendAddressed(quint8 byte3, quint8 code, quint8 p5 = 0, quint8 p6 = 0, quint8 p7 = 0,
                         quint8 p8 = 0) {
    if (!fillAddressed(byte3, code, p5, p6, p7, p8)) {
        return conversionFailed(Param::DeviceAddress);
    }
    return SendFrame();
}

// A motor command without parameters.
SendResult sendMotor(qint16 channel, quint8 code) {
    const auto ch = NarrowToByte(channel);
    if (!ch) {
        return conversionFailed(Param::Channel);
    }
    return sendAddressed(*ch, code);
}

// A command for the selected motor with one parameter byte.
SendResult sendSelected(quint8 code, quint8 value) {
    const auto ch = NarrowToByte(MotorChannel);
    if (!ch) {
        return conversionFailed(Param::Channel);
    }
    return sendAddressed(*ch, code, value);
}

SendResult sendIdFrame(quint8 marker, quint8 byte3) {
    SendBuf[0] = 0xFF;
    SendBuf[1] = 0xAA;
    SendBuf[2] = marker;
    SendBuf[3] = byte3;
    for (int i = 4; i <= 8; ++i) {
        SendBuf[size_t(i)] = 0;
    }
    return SendFrame();
}

}  // namespace

void Bind(CommControl* port, Controls* controls) {
    g_port = port;
    g_controls = controls;
}

void MakeCheckSum() {
    quint16 sum = 0;
    for (int i = 0; i < FrameSize - 1; ++i) {
        sum += SendBuf[size_t(i)];
    }
    SendBuf[FrameSize - 1] = quint8(sum & 0xFF);
}

SendResult SendFrame() {
    const SendResult result = writeFrame();
    DelayMs(PauseMs);
    return result;
}

void DelayMs(double ms) {
    QElapsedTimer timer;
    timer.start();
    while (double(timer.elapsed()) < ms) {
        QCoreApplication::processEvents();
    }
}

SendResult SendStepAngle(qint16 channel, qint16 microsteps, qint16 stepAngle100) {
    const auto ch = NarrowToByte(channel);
    if (!ch) {
        return conversionFailed(Param::Channel);
    }
    const auto steps = splitInt16(microsteps);
    if (!steps) {
        return conversionFailed(Param::Microsteps);
    }
    const auto angle = NarrowToByte(stepAngle100);
    if (!angle) {
        return conversionFailed(Param::StepAngle);
    }
    return sendAddressed(*ch, 0x01, steps->low, steps->high, *angle);
}

SendResult SendReadArrived() {
    return sendMotor(MotorChannel, 0x02);
}

SendResult SendDistance(qint16 channel, double distance) {
    const auto ch = NarrowToByte(channel);
    if (!ch) {
        return conversionFailed(Param::Channel);
    }
    const auto bytes = splitDistance(distance);
    if (!bytes) {
        return conversionFailed(Param::Distance);
    }
    return sendAddressed(*ch, 0x03, bytes->b0, bytes->b1, bytes->b2);
}

SendResult SendStartFreq(qint16 channel, qint16 direction, qint16 startFreq) {
    const auto ch = NarrowToByte(channel);
    if (!ch) {
        return conversionFailed(Param::Channel);
    }
    const auto dir = NarrowToByte(direction);
    if (!dir) {
        return conversionFailed(Param::Direction);
    }
    const auto freq = splitInt16(startFreq);
    if (!freq) {
        return conversionFailed(Param::StartFreq);
    }
    return sendAddressed(*ch, 0x04, *dir, freq->low, freq->high);
}

SendResult SendSpeed(qint16 channel, double speed, qint16 accFreq) {
    const auto ch = NarrowToByte(channel);
    if (!ch) {
        return conversionFailed(Param::Channel);
    }
    const auto rpm = splitSpeed(speed);
    if (!rpm) {
        return conversionFailed(Param::Speed);
    }
    const auto acc = splitInt16(accFreq);
    if (!acc) {
        return conversionFailed(Param::AccFreq);
    }
    return sendAddressed(*ch, 0x05, acc->low, acc->high, rpm->low, rpm->high);
}

SendResult SendStop(qint16 channel) {
    return sendMotor(channel, 0x06);
}
SendResult SendForward(qint16 channel) {
    return sendMotor(channel, 0x07);
}
SendResult SendReverse(qint16 channel) {
    return sendMotor(channel, 0x08);
}
SendResult SendRun(qint16 channel) {
    return sendMotor(channel, 0x09);
}

SendResult SendRunMode(quint8 mode) {
    return sendSelected(0x0A, mode);
}
SendResult SendStopMode(quint8 mode) {
    return sendSelected(0x0B, mode);
}
SendResult SendHomingMode(quint8 homing) {
    return sendSelected(0x0C, homing);
}

SendResult SendIo(quint8 function) {
    return sendAddressed(0x00, 0x0C, 0x05, function);
}

SendResult SendMode5Type(quint8 type) {
    return sendSelected(0x0D, type);
}
SendResult SendSaveData() {
    return sendMotor(MotorChannel, 0x0E);
}

SendResult SendReadData() {
    const auto ch = NarrowToByte(MotorChannel);
    if (!ch) {
        return conversionFailed(Param::Channel);
    }
    if (!fillAddressed(*ch, 0x0F, 0, 0, 0, 0)) {
        return conversionFailed(Param::DeviceAddress);
    }
    const SendResult written = writeFrame();
    // Only a frame that left gets an answer; raising the threshold for one that never
    // did would hold back the next seven-byte answers.
    if (written.sent()) {
        g_port->SetRThreshold(ReadoutLength);
    }
    DelayMs(PauseMs);
    return written;
}

SendResult SendSetId(quint8 newId) {
    return sendIdFrame(0xBD, newId);
}
SendResult SendReadId() {
    return sendIdFrame(0xBE, 0x00);
}

}  // namespace Module1
