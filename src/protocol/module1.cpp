// SPDX-License-Identifier: MIT
#include "protocol/module1.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "protocol/catalogue.h"
#include "protocol/convert.h"

namespace Module1 {

std::array<quint8, Wire::kFrameSize> SendBuf{};
qint16 PauseMs = 0;

namespace {

using Wire::Command;

// A command's values by parameter, each written where the command's rows put it.
using Values = std::initializer_list<std::pair<Param, quint32>>;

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

// A signed 16-bit value split into low and high byte; a negative one has no high byte.
std::optional<quint32> splitInt16(qint16 n) {
    const auto high = RoundToByte(std::floor(n / 256.0));
    if (!high) {
        return std::nullopt;
    }
    const auto low = NarrowToByte(qint16(n - 256 * *high));
    if (!low) {
        return std::nullopt;
    }
    return quint32(*low) | quint32(*high) << 8;
}

// The run speed is split as a real: a fraction is rounded in the low byte only, and the
// high byte must keep 256 × high within signed 16 bits.
std::optional<quint32> splitSpeed(double v) {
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
    return quint32(*low) | quint32(*high) << 8;
}

std::optional<quint32> splitDistance(double d) {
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
    return quint32(*b0) | quint32(*b1) << 8 | quint32(*b2) << 16;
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

// Bytes 0 to 8 of a command's frame, its values converted already: the header, byte 2, the
// channel, the command's code and each value where the command's rows put it, every other
// byte 0.
void fill(quint8 byte2, quint8 channel, Command command, Values values) {
    SendBuf.fill(0);
    SendBuf[0] = Wire::kFrameHeader0;
    SendBuf[1] = Wire::kFrameHeader1;
    SendBuf[Wire::FramePos::kAddress] = byte2;
    SendBuf[Wire::FramePos::kChannel] = channel;
    SendBuf[Wire::FramePos::kCode] = Wire::byte(Wire::codeOf(command));
    if (command == Command::Io) {
        SendBuf[Wire::FramePos::kParams] = Wire::kIoSelector;
    }
    for (const Wire::ParamSlot& slot : Wire::paramsOf(command)) {
        for (const auto& [param, value] : values) {
            if (param == slot.param) {
                Wire::putParam(SendBuf, slot, value);
            }
        }
    }
}

// A frame addressed to the target's device; refused when the target has no address, or an ID
// marker for one, which the board would take for a device-ID frame.
SendResult sendAddressed(const Target& target, qint16 channel, Command command,
                         Values values = {}) {
    const auto ch = NarrowToByte(channel);
    if (!ch) {
        return conversionFailed(Param::Channel);
    }
    if (!target.address || Wire::isIdMarker(*target.address)) {
        return conversionFailed(Param::DeviceAddress);
    }
    fill(*target.address, *ch, command, values);
    return SendFrame(target);
}

// One of the two device-ID frames, which carry a marker in place of the address.
SendResult sendIdFrame(const Target& target, Wire::IdMarker marker, Command command,
                       Values values = {}) {
    fill(Wire::byte(marker), 0, command, values);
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
    const auto steps = splitInt16(microsteps);
    if (!steps) {
        return conversionFailed(Param::Microsteps);
    }
    const auto angle = NarrowToByte(stepAngle100);
    if (!angle) {
        return conversionFailed(Param::StepAngle);
    }
    return sendAddressed(target, channel, Command::SetStepAngle,
                         {{Param::Microsteps, *steps}, {Param::StepAngle, *angle}});
}

SendResult SendReadArrived(const Target& target) {
    return sendAddressed(target, target.MotorChannel, Command::ReadArrived);
}

SendResult SendDistance(const Target& target, qint16 channel, double distance) {
    const auto pulses = splitDistance(distance);
    if (!pulses) {
        return conversionFailed(Param::Distance);
    }
    return sendAddressed(target, channel, Command::SetDistance, {{Param::Distance, *pulses}});
}

SendResult SendStartFreq(const Target& target, qint16 channel, qint16 direction, qint16 startFreq) {
    const auto dir = NarrowToByte(direction);
    if (!dir) {
        return conversionFailed(Param::Direction);
    }
    const auto freq = splitInt16(startFreq);
    if (!freq) {
        return conversionFailed(Param::StartFreq);
    }
    return sendAddressed(target, channel, Command::SetStartFreq,
                         {{Param::Direction, *dir}, {Param::StartFreq, *freq}});
}

SendResult SendSpeed(const Target& target, qint16 channel, double speed, qint16 accFreq) {
    const auto rpm = splitSpeed(speed);
    if (!rpm) {
        return conversionFailed(Param::Speed);
    }
    const auto acc = splitInt16(accFreq);
    if (!acc) {
        return conversionFailed(Param::AccFreq);
    }
    return sendAddressed(target, channel, Command::SetSpeed,
                         {{Param::AccFreq, *acc}, {Param::Speed, *rpm}});
}

SendResult SendStop(const Target& target, qint16 channel) {
    return sendAddressed(target, channel, Command::Stop);
}
SendResult SendForward(const Target& target, qint16 channel) {
    return sendAddressed(target, channel, Command::Forward);
}
SendResult SendReverse(const Target& target, qint16 channel) {
    return sendAddressed(target, channel, Command::Reverse);
}
SendResult SendRun(const Target& target, qint16 channel) {
    return sendAddressed(target, channel, Command::Run);
}

SendResult SendRunMode(const Target& target, quint8 mode) {
    return sendAddressed(target, target.MotorChannel, Command::SetRunMode,
                         {{Param::RunMode, mode}});
}
SendResult SendStopMode(const Target& target, quint8 mode) {
    return sendAddressed(target, target.MotorChannel, Command::SetStopMode,
                         {{Param::StopMode, mode}});
}
SendResult SendHomingMode(const Target& target, quint8 homing) {
    return sendAddressed(target, target.MotorChannel, Command::SetHoming,
                         {{Param::Homing, homing}});
}

SendResult SendIo(const Target& target, Wire::IoFunction function) {
    return sendAddressed(target, Wire::kIoChannel, Command::Io,
                         {{Param::IoFunction, Wire::byte(function)}});
}

SendResult SendMode5Type(const Target& target, quint8 type) {
    return sendAddressed(target, target.MotorChannel, Command::SetMode5Type,
                         {{Param::Mode5Type, type}});
}
SendResult SendSaveData(const Target& target) {
    return sendAddressed(target, target.MotorChannel, Command::Save);
}

SendResult SendReadData(const Target& target) {
    return sendAddressed(target, target.MotorChannel, Command::ReadData);
}

// A board given an ID marker for its ID would take every frame to it for a device-ID frame.
SendResult SendSetId(const Target& target, quint8 newId) {
    if (Wire::isIdMarker(newId)) {
        return conversionFailed(Param::NewId);
    }
    return sendIdFrame(target, Wire::IdMarker::Set, Command::SetId, {{Param::NewId, newId}});
}
SendResult SendReadId(const Target& target) {
    return sendIdFrame(target, Wire::IdMarker::Read, Command::ReadId);
}

}  // namespace Module1
