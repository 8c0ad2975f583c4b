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
qint16 PauseMs = 0;

namespace {

using Wire::Code;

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

// Checksum and the one write of the frame.
SendResult writeFrame(CommControl* port) {
    MakeCheckSum();
    if (!port) {
        LinkOutcome outcome;
        outcome.error = LinkError::NotOpen;
        return linkFailed(outcome);
    }
    const QByteArray frame(reinterpret_cast<const char*>(SendBuf.data()), Wire::kFrameSize);
    const LinkOutcome outcome = port->Output(frame);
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

// Bytes 0 to 8 of a frame addressed to the target's device, the parameters having been
// converted already; false when the target has no address.
bool fillAddressed(const Target& target, const Body& body) {
    if (!target.address) {
        return false;
    }
    fillHeader(*target.address);
    SendBuf[Wire::FramePos::kChannel] = body.channel;
    SendBuf[Wire::FramePos::kCode] = Wire::byte(body.code);
    for (int i = 0; i < Wire::FramePos::kParamCount; ++i) {
        SendBuf[size_t(Wire::FramePos::kParams + i)] = body.params[size_t(i)];
    }
    return true;
}

SendResult sendAddressed(const Target& target, const Body& body) {
    if (!fillAddressed(target, body)) {
        return conversionFailed(Param::DeviceAddress);
    }
    return SendFrame(target);
}

// A motor command without parameters.
SendResult sendMotor(const Target& target, qint16 channel, Code code) {
    const auto ch = NarrowToByte(channel);
    if (!ch) {
        return conversionFailed(Param::Channel);
    }
    return sendAddressed(target, {*ch, code, {}});
}

// A command for the target's motor with one parameter byte.
SendResult sendSelected(const Target& target, Code code, quint8 value) {
    const auto ch = NarrowToByte(target.MotorChannel);
    if (!ch) {
        return conversionFailed(Param::Channel);
    }
    return sendAddressed(target, {*ch, code, {value}});
}

SendResult sendIdFrame(const Target& target, Wire::IdMarker marker, quint8 byte3) {
    fillHeader(Wire::byte(marker));
    SendBuf[Wire::FramePos::kChannel] = byte3;
    for (int i = Wire::FramePos::kCode; i < Wire::FramePos::kChecksum; ++i) {
        SendBuf[size_t(i)] = 0;
    }
    return SendFrame(target);
}

}  // namespace

void MakeCheckSum() {
    SendBuf[Wire::FramePos::kChecksum] = Wire::frameChecksum(
        QByteArrayView(reinterpret_cast<const char*>(SendBuf.data()), Wire::kFrameSize));
}

SendResult SendFrame(const Target& target) {
    const SendResult result = writeFrame(target.port);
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

SendResult SendStepAngle(const Target& target, qint16 channel, qint16 microsteps,
                         qint16 stepAngle100) {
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
    return sendAddressed(target, {*ch, Code::StepAngle, {steps->low, steps->high, *angle}});
}

SendResult SendReadArrived(const Target& target) {
    return sendMotor(target, target.MotorChannel, Code::ReadArrived);
}

SendResult SendDistance(const Target& target, qint16 channel, double distance) {
    const auto ch = NarrowToByte(channel);
    if (!ch) {
        return conversionFailed(Param::Channel);
    }
    const auto bytes = splitDistance(distance);
    if (!bytes) {
        return conversionFailed(Param::Distance);
    }
    return sendAddressed(target, {*ch, Code::Distance, {bytes->b0, bytes->b1, bytes->b2}});
}

SendResult SendStartFreq(const Target& target, qint16 channel, qint16 direction, qint16 startFreq) {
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
    return sendAddressed(target, {*ch, Code::StartFreq, {*dir, freq->low, freq->high}});
}

SendResult SendSpeed(const Target& target, qint16 channel, double speed, qint16 accFreq) {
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
    return sendAddressed(target, {*ch, Code::Speed, {acc->low, acc->high, rpm->low, rpm->high}});
}

SendResult SendStop(const Target& target, qint16 channel) {
    return sendMotor(target, channel, Code::Stop);
}
SendResult SendForward(const Target& target, qint16 channel) {
    return sendMotor(target, channel, Code::Forward);
}
SendResult SendReverse(const Target& target, qint16 channel) {
    return sendMotor(target, channel, Code::Reverse);
}
SendResult SendRun(const Target& target, qint16 channel) {
    return sendMotor(target, channel, Code::Run);
}

SendResult SendRunMode(const Target& target, quint8 mode) {
    return sendSelected(target, Code::RunMode, mode);
}
SendResult SendStopMode(const Target& target, quint8 mode) {
    return sendSelected(target, Code::StopMode, mode);
}
SendResult SendHomingMode(const Target& target, quint8 homing) {
    return sendSelected(target, Code::HomingOrIo, homing);
}

SendResult SendIo(const Target& target, Wire::IoFunction function) {
    return sendAddressed(
        target, {Wire::kIoChannel, Code::HomingOrIo, {Wire::kIoSelector, Wire::byte(function)}});
}

SendResult SendMode5Type(const Target& target, quint8 type) {
    return sendSelected(target, Code::Mode5Type, type);
}
SendResult SendSaveData(const Target& target) {
    return sendMotor(target, target.MotorChannel, Code::Save);
}

SendResult SendReadData(const Target& target) {
    return sendMotor(target, target.MotorChannel, Code::ReadData);
}

SendResult SendSetId(const Target& target, quint8 newId) {
    return sendIdFrame(target, Wire::IdMarker::Set, newId);
}
SendResult SendReadId(const Target& target) {
    return sendIdFrame(target, Wire::IdMarker::Read, 0x00);
}

}  // namespace Module1
