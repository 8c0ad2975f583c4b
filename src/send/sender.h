// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>
#include <optional>

#include "link/commcontrol.h"
#include "link/linkerror.h"
#include "protocol/module1.h"

// The send step: a frame built by the protocol module written to a port, and one sender per
// command of the board. Every sender is given its target, builds its frame and sends it with
// SendFrame; a value that fails its conversion stops it before anything is sent.
namespace Module1 {

// Where a frame goes, given with every send: the port, the device address of byte 2 and the
// motor channel. The window makes one at each click from its own Text9 and Text17, kerv-ctl
// from its job for each frame; nothing keeps it after the send, so no port, window or motor
// is bound to the protocol module between two sends.
struct Target {
    CommControl* port = nullptr;
    // None when the device ID field holds no address (see Addressee).
    std::optional<quint8> address;
    // 3 for motor 1, 4 for motor 2: byte 3 of the senders that take no channel argument.
    qint16 MotorChannel = 0;

    Addressee addressee() const { return {address, MotorChannel}; }
};

// The buffer each frame is written from. One is enough for every port: SendFrame fills all of
// bytes 0 to 9 and writes them before it returns, on the one thread.
extern Frame SendBuf;
// The pause after each frame, in milliseconds. Always 0.
extern qint16 PauseMs;

struct SendResult {
    enum class Status { Sent, ConversionFailed, LinkFailed };
    Status status = Status::Sent;
    Param param = Param::None;  // with ConversionFailed
    LinkOutcome link;           // with LinkFailed: the error, the port and the system's words

    bool sent() const { return status == Status::Sent; }
};

// The frame into SendBuf, its checksum made again, one write of the ten bytes to the target's
// port, then DelayMs(PauseMs).
SendResult SendFrame(const Target& target, const Frame& frame);
// A built frame sent with SendFrame; a refused one sends nothing and says which value failed.
SendResult SendBuilt(const Target& target, const Built& built);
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
