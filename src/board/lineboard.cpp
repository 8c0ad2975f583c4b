// SPDX-License-Identifier: MIT
#include "board/lineboard.h"

#include <utility>

LineBoard::LineBoard(QIODevice& line, BoardOptions options, QObject* parent)
    : BoardBus(std::move(options), parent), m_line(line) {}

bool LineBoard::start(QString* error) {
    if (!m_line.isOpen() && !m_line.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        if (error) {
            *error = m_line.errorString();
        }
        return false;
    }
    connect(&m_line, &QIODevice::readyRead, this, &LineBoard::readLine, Qt::UniqueConnection);
    return true;
}

void LineBoard::readLine() {
    const QByteArray bytes = m_line.readAll();
    if (!bytes.isEmpty()) {
        fromHost(bytes);
    }
}

// A line that no longer takes bytes (its far end hung up) loses them, as a wire would.
void LineBoard::toHost(const QByteArray& bytes) {
    m_line.write(bytes);
}
