// SPDX-License-Identifier: MIT
#include "protocol/module1.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <cmath>

#include "protocol/catalogue.h"
#include "protocol/convert.h"
#include "protocol/fields.h"

namespace Module1 {

std::array<quint8, Wire::kFrameSize> SendBuf{};
qint16 MotorChannel = 0;
qint16 PauseMs = 0;

namespace {

using Wire::Code;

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

// Bytes 3 to 8 of a frame addressed to a device.
struct Body {
    quint8 channel = 0;  // byte 3: the motor channel, or 0 in the input/output frame
    Code code = Code::IdFrame;
    std::array<quint8, Wire::FramePos::kParamCount> params{};  // bytes 5 to 8, unused ones 0
};

SendResult conversionFailed(Param param) {
    SendResult result;
    result.status = SendResult::Status::ConversionFailed;
    result.param = param;
    return result;
}

SendResult linkFailed(const LinkOutcome& outcome) {
    SendResult result;
    result.status = SendResult::Status::LinkFailed;
    result.link = outcome;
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
    return ByteField(g_controls ? g_controls->text(Control::Text9) : QString());
}

// Checksum and the one write of the frame.
SendResult writeFrame() {
    MakeCheckSum();
    if (!g_port) {
        LinkOutcome outcome;
        outcome.error = LinkError::NotOpen;
        return linkFailed(outcome);
    }
    const QByteArray frame(reinterpret_cast<const char*>(SendBuf.data()), Wire::kFrameSize);
    const LinkOutcome outcome = g_port->Output(frame);
    if (!outcome.ok()) {
        return linkFailed(outcome);
    }
    return {};
}

void fillHeader(quint8 byte2) {
    SendBuf[0] = Wire::kFrameHeader0;
    SendBuf[1] = Wire::kFrameHeader1;
    SendBuf[Wire::FramePos::kAddress] = byte2;
}

// Bytes 0 to 8 of a frame addressed to the device named in Text9, the parameters having
// been converted already; false when Text9 is no address.
bool fillAddressed(const Body& body) {
    const auto address = deviceAddress();
    if (!address) {
        return false;
    }
    fillHeader(*address);
    SendBuf[Wire::FramePos::kChannel] = body.channel;
    SendBuf[Wire::FramePos::kCode] = Wire::byte(body.code);
    for (int i = 0; i < Wire::FramePos::kParamCount; ++i) {
        SendBuf[size_t(Wire::FramePos::kParams + i)] = body.params[size_t(i)];
    }
    return true;
}

SendResult sendAddressed(const Body& body) {
    if (!fillAddressed(body)) {
        return conversionFailed(Param::DeviceAddress);
    }
    return SendFrame();
}

// A motor command without parameters.
SendResult sendMotor(qint16 channel, Code code) {
    const auto ch = NarrowToByte(channel);
    if (!ch) {
        return conversionFailed(Param::Channel);
    }
    return sendAddressed({*ch, code, {}});
}

// A command for the selected motor with one parameter byte.
SendResult sendSelected(Code code, quint8 value) {
    const auto ch = NarrowToByte(MotorChannel);
    if (!ch) {
        return conversionFailed(Param::Channel);
    }
    return sendAddressed({*ch, code, {value}});
}

SendResult sendIdFrame(Wire::IdMarker marker, quint8 byte3) {
    fillHeader(Wire::byte(marker));
    SendBuf[Wire::FramePos::kChannel] = byte3;
    for (int i = Wire::FramePos::kCode; i < Wire::FramePos::kChecksum; ++i) {
        SendBuf[size_t(i)] = 0;
    }
    return SendFrame();
}

}  // namespace

void Bind(CommControl* port, Controls* controls) {
    g_port = port;
    g_controls = controls;
}

void Unbind(const CommControl* port) {
    if (g_port == port) {
        Bind(nullptr, nullptr);
    }
}

void MakeCheckSum() {
    SendBuf[Wire::FramePos::kChecksum] = Wire::frameChecksum(
        QByteArrayView(reinterpret_cast<const char*>(SendBuf.data()), Wire::kFrameSize));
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
    return sendAddressed({*ch, Code::StepAngle, {steps->low, steps->high, *angle}});
}

SendResult SendReadArrived() {
    return sendMotor(MotorChannel, Code::ReadArrived);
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
    return sendAddressed({*ch, Code::Distance, {bytes->b0, bytes->b1, bytes->b2}});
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
    return sendAddressed({*ch, Code::StartFreq, {*dir, freq->low, freq->high}});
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
    return sendAddressed({*ch, Code::Speed, {acc->low, acc->high, rpm->low, rpm->high}});
}

SendResult SendStop(qint16 channel) {
    return sendMotor(channel, Code::Stop);
}
SendResult SendForward(qint16 channel) {
    return sendMotor(channel, Code::Forward);
}
SendResult SendReverse(qint16 channel) {
    return sendMotor(channel, Code::Reverse);
}
SendResult SendRun(qint16 channel) {
    return sendMotor(channel, Code::Run);
}

SendResult SendRunMode(quint8 mode) {
    return sendSelected(Code::RunMode, mode);
}
SendResult SendStopMode(quint8 mode) {
    return sendSelected(Code::StopMode, mode);
}
SendResult SendHomingMode(quint8 homing) {
    return sendSelected(Code::HomingOrIo, homing);
}

SendResult SendIo(Wire::IoFunction function) {
    return sendAddressed(
        {Wire::kIoChannel, Code::HomingOrIo, {Wire::kIoSelector, Wire::byte(function)}});
}

SendResult SendMode5Type(quint8 type) {
    return sendSelected(Code::Mode5Type, type);
}
SendResult SendSaveData() {
    return sendMotor(MotorChannel, Code::Save);
}

SendResult SendReadData() {
    return sendMotor(MotorChannel, Code::ReadData);
}

SendResult SendSetId(quint8 newId) {
    return sendIdFrame(Wire::IdMarker::Set, newId);
}
SendResult SendReadId() {
    return sendIdFrame(Wire::IdMarker::Read, 0x00);
}

}  // namespace Module1
