// SPDX-License-Identifier: MIT
#include "inprocessboard.h"

#include <utility>

#include "link/serialcontrol.h"

// Serves a board on one end of a private line and registers the other end under the device name,
// from a successful start until destruction.
InProcessBoard::InProcessBoard(QString device, BoardOptions options)
    : m_device(std::move(device)), m_board(m_line.deviceEnd(), std::move(options)) {}

InProcessBoard::~InProcessBoard() {
    // A board that never registered must not clear a name another may hold.
    if (m_registered) {
        SerialControl::setInProcessDevice(m_device, nullptr);
    }
}

bool InProcessBoard::start(QString* error) {
    if (!m_board.start(error)) {
        return false;
    }
    SerialControl::setInProcessDevice(m_device, &m_line.hostEnd());
    m_registered = true;
    return true;
}
