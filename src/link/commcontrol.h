// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include "link/linkerror.h"

// The part of the serial control that the protocol and receive layers use. The real
// one is SerialControl; tests and fuzz targets may stand in their own.
class CommControl {
public:
    // CommEvent code of received bytes; the only event the console acts on.
    static constexpr int kComEvReceive = 2;

    virtual ~CommControl() = default;

    // Queues the whole frame for sending in one write; returns at once. A failure names the
    // port and carries the system's own words.
    virtual LinkOutcome Output(const QByteArray& bytes) = 0;
    // Every byte waiting in the receive buffer, in arrival order; they leave the buffer. Once
    // the device is lost, the bytes that had come and were not taken, once.
    virtual QByteArray Input() = 0;
    // The code of the event being delivered through OnComm.
    virtual int CommEvent() const = 0;
    // The receive event comes once at least this many bytes wait (0: never).
    virtual void SetRThreshold(int count) = 0;
    virtual int RThreshold() const = 0;
};
