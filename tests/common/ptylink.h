// SPDX-License-Identifier: MIT
#pragma once

#include "link/serialcontrol.h"
#include "pty.h"

// The console's serial control on the near side of a pseudo-terminal pair as port 1, set
// up as the window does (SetPortDefaults) and connected (ConnectPort); the test plays the
// board on `pty`. For tests that link the link layer.
struct PtyLink {
    PtyLink() : comm(portOne(pty)) {
        SetPortDefaults(comm, 7);
        m_connected = ConnectPort(comm, 1).ok();
    }

    // The pair exists and the port opened on it.
    bool ok() const { return pty.ok() && m_connected; }

    PtyPair pty;
    SerialControl comm;

private:
    static PortMap portOne(const PtyPair& pair) {
        PortMap ports;
        ports.setDevice(1, pair.slavePath());
        return ports;
    }

    bool m_connected = false;
};
