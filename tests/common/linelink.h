// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "link/serialcontrol.h"
#include "testline.h"

// The console's serial control on the near side of a TestLine as port 1, set up as the window
// does (SetPortDefaults) and connected (ConnectPort); the test plays the board on `line`.
struct LineLink {
    LineLink() : line(TestLine::make()), comm(portOne(*line)) {
        SetPortDefaults(comm, 7);
        m_connected = ConnectPort(comm, 1).ok();
    }

    // The line exists and the port opened on it.
    bool ok() const { return line->ok() && m_connected; }

    std::unique_ptr<TestLine> line;
    SerialControl comm;

private:
    static PortMap portOne(TestLine& line) {
        PortMap ports;
        line.addTo(ports, 1);
        return ports;
    }

    bool m_connected = false;
};
