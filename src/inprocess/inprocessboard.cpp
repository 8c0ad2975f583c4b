// SPDX-License-Identifier: MIT
#include "inprocess/inprocessboard.h"

#include <utility>

// Puts a virtual board on the device end of its line and starts it serving.
InProcessBoard::InProcessBoard(QString device, BoardOptions options)
    : m_device(std::move(device)), m_board(m_line.deviceEnd(), std::move(options)) {}

bool InProcessBoard::start(QString* error) {
    return m_board.start(error);
}
