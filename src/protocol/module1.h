// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>
#include <array>

#include "link/commcontrol.h"
#include "link/linkerror.h"
#include "protocol/controls.h"
#include "protocol/wire.h"

// The protocol module: the one frame buffer, the checksum, the send step and one
// sender per command of the board. Every sender fills bytes 0 to 8 of SendBuf and ends
// with SendFrame; a value that fails its conversion stops it before anything is sent.
namespace Module1 {

extern std::array<quint8, Wire::kFrameSize> SendBuf;
// 3 while motor 1 is selected, 4 while motor 2 is; set by the console's motor selection.
extern qint16 MotorChannel;
// The pause after each frame, in milliseconds. Always 0.
extern qint16 PauseMs;

// The port the frames go to and the window whose device ID field (Text9) addresses them.
void Bind(CommControl* port, Controls* controls);
// Unbinds only if `port` is the one bound: a window that goes away leaves another's
// binding alone.
void Unbind(const CommControl* port);

// The parameter a sender or a field could not convert; the console names the field from it.
enum class Param {
    None,
    DeviceAddress,  // Text9 as the address byte
    NewId,          // Text9 as the new ID
    Channel,
    Microsteps,
    StepAngle,
    Distance,
    Direction,
    StartFreq,
    AccFreq,
    Speed,
    RunMode,
    StopMode,
    Homing,
    Mode5Type,
    IoFunction,
    PortNumber,
};

struct SendResult {
    enum class Status { Sent, ConversionFailed, LinkFailed };
    Status status = Status::Sent;
    Param param = Param::None;  // with ConversionFailed
    LinkOutcome link;           // with LinkFailed: the error, the port and the system's words

    bool sent() const { return status == Status::Sent; }
};

void MakeCheckSum();
// Checksum, one write of the ten bytes, then DelayMs(PauseMs).
SendResult SendFrame();
// Waits until at least `ms` milliseconds have passed on a monotonic clock, processing
// pending events meanwhile; 0 or less returns at once and processes nothing.
void DelayMs(double ms);

SendResult SendStepAngle(qint16 channel, qint16 microsteps, qint16 stepAngle100);
SendResult SendReadArrived();
SendResult SendDistance(qint16 channel, double distance);
SendResult SendStartFreq(qint16 channel, qint16 direction, qint16 startFreq);
SendResult SendSpeed(qint16 channel, double speed, qint16 accFreq);
SendResult SendStop(qint16 channel);
SendResult SendForward(qint16 channel);
SendResult SendReverse(qint16 channel);
SendResult SendRun(qint16 channel);
SendResult SendRunMode(quint8 mode);
SendResult SendStopMode(quint8 mode);
SendResult SendHomingMode(quint8 homing);
SendResult SendIo(Wire::IoFunction function);
SendResult SendMode5Type(quint8 type);
SendResult SendSaveData();
// The readout that answers it is awaited by the receive side, which keeps 7-byte answers
// coming meanwhile.
SendResult SendReadData();
SendResult SendSetId(quint8 newId);
SendResult SendReadId();

}  // namespace Module1
