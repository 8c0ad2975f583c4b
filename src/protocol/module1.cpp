// SPDX-License-Identifier: MIT
#include "protocol/module1.h"

#include <QByteArrayView>
#include <cmath>
#include <utility>
#include <vector>

#include "protocol/catalogue.h"
#include "protocol/convert.h"
#include "protocol/params.h"

namespace Module1 {

namespace {

using Wire::Command;

// A command's values by parameter, each written where the command's rows put it.
using Values = std::vector<std::pair<Param, quint32>>;

Built refused(Param param) {
    Built built;
    built.refused = param;
    return built;
}

// A signed 16-bit value split into low and high byte; a negative one has no high byte.
std::optional<quint32> splitInt16(qint16 n) {
    // Dividing by 256.0 matters: integer division would turn -1 into high byte 0, while floor
    // gives -1, which is no byte. 1600 gives high 6 and low 64, packed as 0x0640.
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
    // A high byte of 127 passes (32512), 128 does not (32768).
    if (!high || 256 * int(*high) > 32767) {
        return std::nullopt;
    }
    // The high byte is settled before the low one is rounded, so rounding never carries into it:
    // 300.4 gives high 1 and low 44.
    const auto low = RoundToByte(v - 256.0 * *high);
    if (!low) {
        return std::nullopt;
    }
    return quint32(*low) | quint32(*high) << 8;
}

// Splits from the top byte down, each step working on what the one before left over. 100000 leaves
// 34464 after b2 = 1, then 160 after b1 = 134, so b0 = 160 and the packed value is 0x0186A0. Only
// b0 takes the rounding of a fraction.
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

// A command's frame, its values converted already: the header, byte 2, the channel, the
// command's code and each value where the command's rows put it, every other byte 0, and the
// checksum.
Frame fill(quint8 byte2, quint8 channel, Command command, const Values& values) {
    Frame frame{};
    frame[0] = Wire::kFrameHeader0;
    frame[1] = Wire::kFrameHeader1;
    frame[Wire::FramePos::kAddress] = byte2;
    frame[Wire::FramePos::kChannel] = channel;
    frame[Wire::FramePos::kCode] = Wire::byte(Wire::codeOf(command));
    if (command == Command::Io) {
        frame[Wire::FramePos::kParams] = Wire::kIoSelector;
    }
    for (const Wire::ParamSlot& slot : Wire::paramsOf(command)) {
        for (const auto& [param, value] : values) {
            if (param == slot.param) {
                Wire::putParam(frame, slot, value);
            }
        }
    }
    MakeCheckSum(frame);
    return frame;
}

// A frame addressed to the device; refused when there is no address, or an ID marker for
// one, which the board would take for a device-ID frame.
Built addressed(const Addressee& to, qint16 channel, Command command, const Values& values = {}) {
    const auto ch = NarrowToByte(channel);
    if (!ch) {
        return refused(Param::Channel);
    }
    if (!to.address || Wire::isIdMarker(*to.address)) {
        return refused(Param::DeviceAddress);
    }
    return {fill(*to.address, *ch, command, values)};
}

// One of the two device-ID frames, which carry a marker in place of the address.
Built idFrame(Wire::IdMarker marker, Command command, const Values& values = {}) {
    return {fill(Wire::byte(marker), 0, command, values)};
}

}  // namespace

void MakeCheckSum(Frame& frame) {
    frame[Wire::FramePos::kChecksum] = Wire::frameChecksum(
        QByteArrayView(reinterpret_cast<const char*>(frame.data()), Wire::kFrameSize));
}

QByteArray FrameBytes(const Frame& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.data()), Wire::kFrameSize);
}

Built BuildStepAngle(const Addressee& to, qint16 channel, qint16 microsteps, qint16 stepAngle100) {
    const auto steps = splitInt16(microsteps);
    if (!steps) {
        return refused(Param::Microsteps);
    }
    const auto angle = NarrowToByte(stepAngle100);
    if (!angle) {
        return refused(Param::StepAngle);
    }
    return addressed(to, channel, Command::SetStepAngle,
                     {{Param::Microsteps, *steps}, {Param::StepAngle, *angle}});
}

Built BuildReadArrived(const Addressee& to) {
    return addressed(to, to.MotorChannel, Command::ReadArrived);
}

Built BuildDistance(const Addressee& to, qint16 channel, double distance) {
    const auto pulses = splitDistance(distance);
    if (!pulses) {
        return refused(Param::Distance);
    }
    return addressed(to, channel, Command::SetDistance, {{Param::Distance, *pulses}});
}

Built BuildStartFreq(const Addressee& to, qint16 channel, qint16 direction, qint16 startFreq) {
    const auto dir = NarrowToByte(direction);
    if (!dir) {
        return refused(Param::Direction);
    }
    const auto freq = splitInt16(startFreq);
    if (!freq) {
        return refused(Param::StartFreq);
    }
    return addressed(to, channel, Command::SetStartFreq,
                     {{Param::Direction, *dir}, {Param::StartFreq, *freq}});
}

Built BuildSpeed(const Addressee& to, qint16 channel, double speed, qint16 accFreq) {
    const auto rpm = splitSpeed(speed);
    if (!rpm) {
        return refused(Param::Speed);
    }
    const auto acc = splitInt16(accFreq);
    if (!acc) {
        return refused(Param::AccFreq);
    }
    return addressed(to, channel, Command::SetSpeed,
                     {{Param::AccFreq, *acc}, {Param::Speed, *rpm}});
}

Built BuildStop(const Addressee& to, qint16 channel) {
    return addressed(to, channel, Command::Stop);
}
Built BuildForward(const Addressee& to, qint16 channel) {
    return addressed(to, channel, Command::Forward);
}
Built BuildReverse(const Addressee& to, qint16 channel) {
    return addressed(to, channel, Command::Reverse);
}
Built BuildRun(const Addressee& to, qint16 channel) {
    return addressed(to, channel, Command::Run);
}

Built BuildRunMode(const Addressee& to, quint8 mode) {
    return addressed(to, to.MotorChannel, Command::SetRunMode, {{Param::RunMode, mode}});
}
Built BuildStopMode(const Addressee& to, quint8 mode) {
    return addressed(to, to.MotorChannel, Command::SetStopMode, {{Param::StopMode, mode}});
}
Built BuildHomingMode(const Addressee& to, quint8 homing) {
    return addressed(to, to.MotorChannel, Command::SetHoming, {{Param::Homing, homing}});
}

Built BuildIo(const Addressee& to, Wire::IoFunction function) {
    return addressed(to, Wire::kIoChannel, Command::Io,
                     {{Param::IoFunction, Wire::byte(function)}});
}

Built BuildMode5Type(const Addressee& to, quint8 type) {
    return addressed(to, to.MotorChannel, Command::SetMode5Type, {{Param::Mode5Type, type}});
}
Built BuildSaveData(const Addressee& to) {
    return addressed(to, to.MotorChannel, Command::Save);
}

Built BuildReadData(const Addressee& to) {
    return addressed(to, to.MotorChannel, Command::ReadData);
}

// A board given an ID marker for its ID would take every frame to it for a device-ID frame.
Built BuildSetId(const Addressee&, quint8 newId) {
    if (Wire::isIdMarker(newId)) {
        return refused(Param::NewId);
    }
    return idFrame(Wire::IdMarker::Set, Command::SetId, {{Param::NewId, newId}});
}
Built BuildReadId(const Addressee&) {
    return idFrame(Wire::IdMarker::Read, Command::ReadId);
}

Built BuildSetting(const Addressee& to, qint16 channel, Wire::Command command,
                   const std::map<Param, qint32>& values) {
    std::vector<std::pair<Param, quint32>> converted;
    for (const Wire::ParamSlot& slot : Wire::paramsOf(command)) {
        const Wire::ParamInfo* info = Wire::paramInfo(slot.param);
        const auto value = values.find(slot.param);
        if (value == values.end() || value->second < info->least || value->second > info->most) {
            return refused(slot.param);
        }
        converted.emplace_back(slot.param, quint32(value->second));
    }
    return addressed(to, channel, command, converted);
}

}  // namespace Module1
