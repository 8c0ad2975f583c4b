// SPDX-License-Identifier: MIT
#include "receive/framer.h"

#include <utility>

#include "protocol/catalogue.h"
#include "protocol/wire.h"

namespace Receive {

namespace {

// The length of the answer that `bytes` begins, once its code has arrived; 0 before.
int lengthOf(const QByteArray& bytes) {
    if (bytes.size() <= Wire::AnswerPos::kCode) {
        return 0;
    }
    return Wire::answerLength(quint8(bytes[Wire::AnswerPos::kCode]));
}

bool isHeader(const QByteArray& bytes, qsizetype at) {
    return at + 1 < bytes.size() && quint8(bytes[at]) == Wire::kAnswerHeader0 &&
           quint8(bytes[at + 1]) == Wire::kAnswerHeader1;
}

// A complete readout that may be a 7-byte answer of code 0x0F and the readout begun after it.
bool mayHoldAnother(const QByteArray& readout) {
    return isHeader(readout, Wire::kAnswerSize) &&
           quint8(readout[Wire::kAnswerSize + Wire::AnswerPos::kCode]) ==
               Wire::byte(Wire::Code::ReadData);
}

constexpr int kHeldSize = Wire::kReadoutSize + Wire::kAnswerSize;

}  // namespace

bool Framer::holding() const {
    return m_partial.size() >= Wire::kReadoutSize;
}

void Framer::emitPiece(Piece piece, QList<Piece>& pieces) {
    if (!m_skipped.isEmpty()) {
        pieces.append({Piece::Kind::Skipped, std::exchange(m_skipped, QByteArray())});
    }
    pieces.append(std::move(piece));
}

QList<Framer::Piece> Framer::feed(QByteArrayView bytes) {
    QList<Piece> pieces;
    for (const char c : bytes) {
        push(c, pieces);
    }
    if (!m_skipped.isEmpty()) {
        pieces.append({Piece::Kind::Skipped, std::exchange(m_skipped, QByteArray())});
    }
    return pieces;
}

bool Framer::beforeHeader(char c, quint8 first, quint8 second, QList<Piece>& pieces) {
    if (m_partial.isEmpty()) {
        (quint8(c) == first ? m_partial : m_skipped).append(c);
        return true;
    }
    if (m_partial.size() == 1 && quint8(c) != second) {
        // The 0xFF was no header. A second 0xFF may begin one itself.
        m_skipped.append(std::exchange(m_partial, QByteArray()));
        push(c, pieces);
        return true;
    }
    return false;
}

void Framer::pushFrame(char c, QList<Piece>& pieces) {
    m_partial.append(c);
    if (m_partial.size() < Wire::kFrameSize) {
        return;
    }
    QByteArray held = std::exchange(m_partial, QByteArray());
    if (Wire::isFrame(held)) {
        emitPiece({Piece::Kind::Frame, held}, pieces);
        return;
    }
    m_skipped.append(held.front());
    for (const char again : held.mid(1)) {
        push(again, pieces);
    }
}

void Framer::push(char c, QList<Piece>& pieces) {
    const bool frames = m_stream == Stream::Frames;
    if (beforeHeader(c, frames ? Wire::kFrameHeader0 : Wire::kAnswerHeader0,
                     frames ? Wire::kFrameHeader1 : Wire::kAnswerHeader1, pieces)) {
        return;
    }
    if (frames) {
        pushFrame(c, pieces);
        return;
    }
    const quint8 byte = quint8(c);
    if (byte == Wire::kAnswerHeader1 && m_partial.size() >= 2 &&
        m_partial.size() < Wire::kAnswerSize && quint8(m_partial.back()) == Wire::kAnswerHeader0) {
        emitPiece({Piece::Kind::Dropped, m_partial.left(m_partial.size() - 1)}, pieces);
        m_partial = m_partial.right(1);
        m_nextDoubtful = false;
    }
    m_partial.append(c);
    if (m_partial.size() == kHeldSize) {
        // The readout begun at byte 7 is complete: the first seven bytes were an answer of
        // their own. The readout is still doubtful if the seven bytes after the first 67 begin
        // with a header, as the next answer after a readout would.
        QByteArray held = std::exchange(m_partial, QByteArray());
        emitPiece({Piece::Kind::Answer, held.left(Wire::kAnswerSize)}, pieces);
        m_nextDoubtful = isHeader(held, Wire::kReadoutSize);
        for (const char again : held.mid(Wire::kAnswerSize)) {
            push(again, pieces);
        }
        return;
    }
    if (m_partial.size() == lengthOf(m_partial)) {
        if (m_partial.size() == Wire::kReadoutSize && mayHoldAnother(m_partial)) {
            return;
        }
        const bool doubtful =
            std::exchange(m_nextDoubtful, false) && m_partial.size() == Wire::kReadoutSize;
        emitPiece({Piece::Kind::Answer, std::exchange(m_partial, QByteArray()), doubtful}, pieces);
    }
}

QList<Framer::Piece> Framer::flush() {
    QList<Piece> pieces;
    while (m_stream == Stream::Frames && !m_partial.isEmpty()) {
        const QByteArray held = std::exchange(m_partial, QByteArray());
        m_skipped.append(held.front());
        for (const char c : held.mid(1)) {
            push(c, pieces);
        }
    }
    while (!m_partial.isEmpty()) {
        QByteArray held = std::exchange(m_partial, QByteArray());
        QByteArray rest;
        if (held.size() >= Wire::kReadoutSize) {
            // A held readout, and the line fell silent before a readout begun at byte 7 could
            // be complete: the 67 bytes are the readout, but it may still have been the other.
            emitPiece({Piece::Kind::Answer, held.left(Wire::kReadoutSize), true}, pieces);
            rest = held.mid(Wire::kReadoutSize);
        } else {
            qsizetype next = 2;
            while (next < held.size() && !isHeader(held, next)) {
                ++next;
            }
            emitPiece({Piece::Kind::Dropped, held.left(next)}, pieces);
            rest = held.mid(next);
        }
        m_nextDoubtful = false;
        for (const char c : rest) {
            push(c, pieces);
        }
    }
    if (!m_skipped.isEmpty()) {
        pieces.append({Piece::Kind::Skipped, std::exchange(m_skipped, QByteArray())});
    }
    return pieces;
}

QList<Framer::Piece> Framer::releaseHeld() {
    QList<Piece> pieces;
    if (!holding()) {
        return pieces;
    }
    QByteArray held = std::exchange(m_partial, QByteArray());
    emitPiece({Piece::Kind::Answer, held.left(Wire::kReadoutSize), true}, pieces);
    m_nextDoubtful = false;
    for (const char c : held.mid(Wire::kReadoutSize)) {
        push(c, pieces);
    }
    if (!m_skipped.isEmpty()) {
        pieces.append({Piece::Kind::Skipped, std::exchange(m_skipped, QByteArray())});
    }
    return pieces;
}

QByteArray Framer::dropPartial() {
    m_nextDoubtful = false;
    return std::exchange(m_partial, QByteArray());
}

int Framer::bytesNeeded() const {
    if (m_stream == Stream::Frames) {
        return Wire::kFrameSize - int(m_partial.size());
    }
    if (holding()) {
        return kHeldSize - int(m_partial.size());
    }
    const int length = lengthOf(m_partial);
    return (length > 0 ? length : Wire::kAnswerSize) - int(m_partial.size());
}

}  // namespace Receive
