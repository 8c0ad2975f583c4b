// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>
#include <array>
#include <optional>

#include "link/commcontrol.h"
#include "link/linkerror.h"
#include "protocol/wire.h"

// The protocol module: the frame buffer, the checksum, the send step and one sender per
// command of the board. Every sender is given its target, fills bytes 0 to 8 of SendBuf and
// ends with SendFrame; a value that fails its conversion stops it before anything is sent.
namespace Module1 {

// Where a frame goes, given with every send: the port, the device address of byte 2 and the
// motor channel. The window makes one at each click from its own Text9 and Text17, kerv-ctl
// from its job for each frame; nothing keeps it after the send, so no port, window or motor
// is bound to the protocol module between two sends.
struct Target {
    CommControl* port = nullptr;
    // None when the device ID field holds no address: every frame but the two device-ID
    // frames is then refused, as it is for an ID marker (Wire::isIdMarker) here.
    std::optional<quint8> address;
    // 3 for motor 1, 4 for motor 2: byte 3 of the senders that take no channel argument.
    qint16 MotorChannel = 0;
};

// The buffer each frame is built in and written from. One is enough for every port: a
// sender fills all of bytes 0 to 9 and writes them before it returns, on the one thread.
extern std::array<quint8, Wire::kFrameSize> SendBuf;
// The pause after each frame, in milliseconds. Always 0.
extern qint16 PauseMs;

// The parameter a sender or a field could not convert; the console names the field from it.
using Param = Wire::Param;

struct SendResult {
    enum class Status { Sent, ConversionFailed, LinkFailed };
    Status status = Status::Sent;
    Param param = Param::None;  // with ConversionFailed
    LinkOutcome link;           // with LinkFailed: the error, the port and the system's words

    bool sent() const { return status == Status::Sent; }
};

void MakeCheckSum();
// Checksum, one write of the ten bytes to the target's port, then DelayMs(PauseMs).
SendResult SendFrame(const Target& target);
// Waits until at least `ms` milliseconds have passed on a monotonic clock, processing
// pending events meanwhile; 0 or less returns at once and processes nothing.
void DelayMs(double ms);

SendResult SendStepAngle(const Target& target, qint16 channel, qint16 microsteps,
                         qint16 stepAngle100);
SendResult SendReadArrived(const Target& target);
SendResult SendDistance(const Target& target, qint16 channel, double distance);
SendResult SendStartFreq(const Target& target, qint16 channel, qint16 direction, qint16 startFreq);
SendResult SendSpeed(const Target& target, qint16 channel, double speed, qint16 accFreq);
SendResult SendStop(const Target& target, qint16 channel);
SendResult SendForward(const Target& target, qint16 channel);
SendResult SendReverse(const Target& target, qint16 channel);
SendResult SendRun(const Target& target, qint16 channel);
SendResult SendRunMode(const Target& target, quint8 mode);
SendResult SendStopMode(const Target& target, quint8 mode);
SendResult SendHomingMode(const Target& target, quint8 homing);
SendResult SendIo(const Target& target, Wire::IoFunction function);
SendResult SendMode5Type(const Target& target, quint8 type);
SendResult SendSaveData(const Target& target);
// The readout that answers it is awaited by the receive side, which keeps 7-byte answers
// coming meanwhile.
SendResult SendReadData(const Target& target);
// Refused for a new ID that is an ID marker.
SendResult SendSetId(const Target& target, quint8 newId);
SendResult SendReadId(const Target& target);

}  // namespace Module1
