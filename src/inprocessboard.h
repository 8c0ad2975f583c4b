// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include "board/lineboard.h"
#include "link/inprocessline.h"

// The device of the demo's board where it is served inside the program: port 1 opens it, and
// the operator sees it as "演示板（程序内）" (PortMap::shownDevice).
inline const QString kDemoDevice = QStringLiteral("程序内");

// The virtual board served inside the program, where there are no pseudo-terminals: on an
// in-process line whose host end every serial control opens by `device` in place of a serial
// port (SerialControl::setInProcessDevice). The name is taken back when the board goes.
class InProcessBoard {
public:
    explicit InProcessBoard(QString device, BoardOptions options = {});
    ~InProcessBoard();
    InProcessBoard(const InProcessBoard&) = delete;
    InProcessBoard& operator=(const InProcessBoard&) = delete;

    // Starts serving and makes `device` reach the board; on failure says why in `error`.
    bool start(QString* error);
    const QString& device() const { return m_device; }
    LineBoard& board() { return m_board; }
    // The board goes away as an unplugged adapter: the port open on it loses its line.
    void hangUp() { m_line.deviceEnd().hangUp(); }

private:
    QString m_device;
    InProcessLine m_line;
    LineBoard m_board;
    bool m_registered = false;
};
