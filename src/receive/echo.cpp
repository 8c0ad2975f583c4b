// SPDX-License-Identifier: MIT
#include "receive/echo.h"

#include <utility>

namespace Receive {

void EchoMatcher::expect(const QByteArray& frame, qint64 now) {
    if (frame.isEmpty()) {
        return;
    }
    m_expected.push_back({frame, now});
    // A 17th frame pushes out the oldest. Any bytes held matched that oldest frame, so they move
    // to m_received, and the next feed() or flush() hands them out.
    if (m_expected.size() > kMaxExpected) {
        m_expected.pop_front();
        m_received.append(std::exchange(m_held, QByteArray()));
    }
}

void EchoMatcher::refuse() {
    m_received.append(std::exchange(m_held, QByteArray()));
    m_expected.clear();
}

void EchoMatcher::push(char c, qint64 now, QList<Piece>& pieces) {
    // Frames expire only while nothing is held, because m_held is a prefix of the front frame and
    // removing that frame would leave it matched against another. At exactly 500 ms a frame is
    // still expected.
    while (m_held.isEmpty() && !m_expected.empty() && now - m_expected.front().sentAt > kWindowMs) {
        m_expected.pop_front();
    }
    if (m_expected.empty()) {
        m_received.append(c);
        return;
    }
    const QByteArray& frame = m_expected.front().frame;
    // The index stays in range: expect() takes no empty frame, and m_held is emptied as soon as it
    // reaches the frame's length.
    if (frame.at(m_held.size()) != c) {
        if (m_held.isEmpty()) {
            m_received.append(c);
            return;
        }
        if (m_held.size() == 1 && m_echoed) {
            // Only the FF that every answer begins with too, on a line that echoes: an answer,
            // come before the echo awaited (an adapter that hands both over late), which is
            // awaited still.
            m_received.append(std::exchange(m_held, QByteArray()));
            // With m_held now empty this recurses once at most, and c may itself begin the echo.
            push(c, now, pieces);
            return;
        }
        refuse();
        m_received.append(c);
        return;
    }
    m_held.append(c);
    if (m_held.size() < frame.size()) {
        return;
    }
    // Bytes received before the echo go out first, which keeps the pieces in stream order.
    if (!m_received.isEmpty()) {
        pieces.append({Piece::Kind::Received, std::exchange(m_received, QByteArray())});
    }
    pieces.append({Piece::Kind::Echo, std::exchange(m_held, QByteArray())});
    m_expected.pop_front();
    m_echoed = true;
}

QList<EchoMatcher::Piece> EchoMatcher::feed(QByteArrayView bytes, qint64 now) {
    QList<Piece> pieces;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (m_expected.empty() && m_held.isEmpty()) {
            // No echo awaited: the rest goes on as it came.
            m_received.append(bytes.sliced(i));
            break;
        }
        push(bytes[i], now, pieces);
    }
    if (!m_received.isEmpty()) {
        pieces.append({Piece::Kind::Received, std::exchange(m_received, QByteArray())});
    }
    return pieces;
}

QList<EchoMatcher::Piece> EchoMatcher::flush() {
    QList<Piece> pieces;
    if (!m_held.isEmpty()) {
        // Held bytes imply a front frame. Only that one is given up, while refuse() drops them
        // all.
        m_expected.pop_front();
        m_received.append(std::exchange(m_held, QByteArray()));
    }
    if (!m_received.isEmpty()) {
        pieces.append({Piece::Kind::Received, std::exchange(m_received, QByteArray())});
    }
    return pieces;
}

int EchoMatcher::bytesNeeded() const {
    if (m_expected.empty()) {
        return 0;
    }
    // With 3 bytes held of a 10-byte frame, this gives 7.
    return int(m_expected.front().frame.size() - m_held.size());
}

void EchoMatcher::clear() {
    m_echoed = false;
    m_expected.clear();
    m_held.clear();
    m_received.clear();
}

}  // namespace Receive
