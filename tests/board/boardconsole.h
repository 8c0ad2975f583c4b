// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTest>
#include <utility>

#include "link/serialcontrol.h"

// Plays the console's side of a test and gathers the board's answers for comparison with expected
// bytes. Console opens port 1 on a device; ask sends a frame, then lets the event loop run while
// the OnComm handler appends what Input returns, until enough bytes are there or kPatience
// milliseconds have passed. The tests connect before the first ask.
inline QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

inline constexpr int kPatience = 5000;

inline const QByteArray ReadArrived = hex("ffaa01030200000000af");
inline const QByteArray Save = hex("ffaa01030e00000000bb");
inline const QByteArray Saved = hex("ffef01030e0000");

// The console's end of the line: the real serial control on the board's device, with
// every receive event's bytes gathered.
class Console {
public:
    explicit Console(const QString& device) : Console(portsFor(device)) {}
    explicit Console(PortMap ports) : m_comm(std::move(ports)) {
        SetPortDefaults(m_comm, 7);
        QObject::connect(&m_comm, &SerialControl::OnComm, [this] {
            if (m_comm.CommEvent() == CommControl::kComEvReceive) {
                m_received += m_comm.Input();
                ++m_events;
            }
        });
    }

    bool connect() { return ConnectPort(m_comm, 1).ok(); }
    SerialControl& comm() { return m_comm; }
    int events() const { return m_events; }

    // Sends a frame and waits for `count` bytes of answer.
    QByteArray ask(const QByteArray& frame, int count) {
        // Bytes left from an earlier exchange would otherwise count towards this answer.
        m_received.clear();
        if (m_comm.Output(frame).error != LinkError::None) {
            return {};
        }
        QElapsedTimer timer;
        timer.start();
        while (m_received.size() < count && timer.elapsed() < kPatience) {
            QTest::qWait(5);
        }
        // After a timeout this is whatever part arrived; it can also be longer than count if the
        // last piece brought more.
        return m_received;
    }

private:
    static PortMap portsFor(const QString& device) {
        PortMap ports;
        ports.setDevice(1, device);
        return ports;
    }

    SerialControl m_comm;
    QByteArray m_received;
    int m_events = 0;
};
