// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "link/commcontrol.h"
#include "link/linkerror.h"

class PortMap;

// A port as the layers above the link see it: what happens on it (opened, written, bytes
// arrived, lost, closed) and which device it is open on. The receiver, the traffic record, the
// status bar and kerv-ctl's sessions attach to this, never to a serial port; SerialControl is
// the real one, and a test may stand in its own and raise the events itself.
class PortLink : public QObject, public CommControl {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool PortOpen() const = 0;
    // The number the open port was opened by, 0 while closed.
    virtual qint16 openNumber() const = 0;
    // The device of the open port, empty while closed.
    virtual QString openDevice() const = 0;
    // The numbers and devices by which the port's events name it.
    virtual const PortMap& ports() const = 0;
    // The device lost whose return the port waits for, to open it again by itself; empty when
    // it waits for none.
    virtual QString awaitedDevice() const { return {}; }
    // The open device hands bytes over as soon as they are written, faster than any wire: a
    // pseudo-terminal, a line inside the program. A serial port, or one that may be, is none.
    virtual bool fasterThanWire() const { return false; }

signals:
    // The receive event: at least RThreshold bytes wait.
    void OnComm();
    // Bytes came in from the device, however many wait now (the receive event comes only
    // once the threshold is reached).
    void bytesArrived();
    // Bytes went out whole through Output.
    void written(const QByteArray& bytes);
    // Bytes given to Output did not go out: the port was closed, or the device refused them.
    void writeFailed(const QByteArray& bytes, const LinkOutcome& outcome);
    // The port was opened on a device (not raised when an open keeps the port as it was).
    void opened();
    // An open failed; the port is closed.
    void openFailed(const LinkOutcome& outcome);
    // The open port was closed on request: SetPortOpen(false), or an open of another device.
    void closed(const LinkOutcome& outcome);
    // The open device failed (unplugged, far side closed). Emitted once; the port is
    // closed by then, and SetPortOpen(true) opens it again.
    void linkLost(const LinkOutcome& outcome);
    // The device lost came back and the port was opened on it again by itself (a serial control
    // that reconnects); nothing that was sent before is sent again.
    void reconnected();
};
