// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <array>
#include <map>
#include <optional>

#include "protocol/wire.h"

// The protocol module's frames: the checksum and one builder per command of the board. A
// builder is given where the frame goes and its values, and gives the ten bytes as a value, or
// the parameter whose value failed its conversion and no frame. Nothing here sends: the send
// step (send/sender.h) writes a frame to a port.
namespace Module1 {

// A command frame as it goes on the line: header, address, channel, code, four parameter
// bytes, checksum.
using Frame = std::array<quint8, Wire::kFrameSize>;

// The parameter a builder or a field could not convert; the console names the field from it.
using Param = Wire::Param;

// Whom a frame is for: the device address of byte 2 and the motor channel.
struct Addressee {
    // None when the device ID field holds no address: every frame but the two device-ID
    // frames is then refused, as it is for an ID marker (Wire::isIdMarker) here.
    std::optional<quint8> address;
    // 3 for motor 1, 4 for motor 2: byte 3 of the builders that take no channel argument.
    qint16 MotorChannel = 0;
};

// A frame built, or the parameter whose value failed its conversion and no frame.
struct Built {
    std::optional<Frame> frame;
    Param refused = Param::None;  // without a frame

    bool ok() const { return frame.has_value(); }
};

// Byte 9 of the frame: the sum of bytes 0 to 8.
void MakeCheckSum(Frame& frame);
// The ten bytes as they go on the line.
QByteArray FrameBytes(const Frame& frame);

Built BuildStepAngle(const Addressee& to, qint16 channel, qint16 microsteps, qint16 stepAngle100);
Built BuildReadArrived(const Addressee& to);
Built BuildDistance(const Addressee& to, qint16 channel, double distance);
Built BuildStartFreq(const Addressee& to, qint16 channel, qint16 direction, qint16 startFreq);
Built BuildSpeed(const Addressee& to, qint16 channel, double speed, qint16 accFreq);
Built BuildStop(const Addressee& to, qint16 channel);
Built BuildForward(const Addressee& to, qint16 channel);
Built BuildReverse(const Addressee& to, qint16 channel);
Built BuildRun(const Addressee& to, qint16 channel);
Built BuildRunMode(const Addressee& to, quint8 mode);
Built BuildStopMode(const Addressee& to, quint8 mode);
Built BuildHomingMode(const Addressee& to, quint8 homing);
Built BuildIo(const Addressee& to, Wire::IoFunction function);
Built BuildMode5Type(const Addressee& to, quint8 type);
Built BuildSaveData(const Addressee& to);
Built BuildReadData(const Addressee& to);
// Refused for a new ID that is an ID marker.
Built BuildSetId(const Addressee& to, quint8 newId);
Built BuildReadId(const Addressee& to);

// The frame of a command that sets values of the motor on `channel`, each value as its builder
// above takes it (the step angle in hundredths), taken from `values`: a value missing from them
// or outside what its parameter accepts is refused.
Built BuildSetting(const Addressee& to, qint16 channel, Wire::Command command,
                   const std::map<Param, qint32>& values);

}  // namespace Module1
