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

}  // namespace

QList<Framer::Piece> Framer::feed(QByteArrayView bytes) {
    QList<Piece> pieces;
    QByteArray skipped;
    const auto flushSkipped = [&] {
        if (!skipped.isEmpty()) {
            pieces.append({Piece::Kind::Skipped, std::exchange(skipped, QByteArray())});
        }
    };
    for (const char c : bytes) {
        const quint8 byte = quint8(c);
        if (m_partial.isEmpty()) {
            if (byte == Wire::kAnswerHeader0) {
                m_partial.append(c);
            } else {
                skipped.append(c);
            }
            continue;
        }
        if (m_partial.size() == 1 && byte != Wire::kAnswerHeader1) {
            // The 0xFF was no header. A second 0xFF may begin one itself.
            skipped.append(m_partial[0]);
            m_partial.clear();
            if (byte == Wire::kAnswerHeader0) {
                m_partial.append(c);
            } else {
                skipped.append(c);
            }
            continue;
        }
        if (m_partial.size() == 1) {
            flushSkipped();
        }
        if (byte == Wire::kAnswerHeader1 && m_partial.size() >= 2 &&
            m_partial.size() < Wire::kAnswerSize &&
            quint8(m_partial.back()) == Wire::kAnswerHeader0) {
            QByteArray cut = m_partial.left(m_partial.size() - 1);
            pieces.append({Piece::Kind::Dropped, std::move(cut)});
            m_partial = m_partial.right(1);
        }
        m_partial.append(c);
        if (m_partial.size() == lengthOf(m_partial)) {
            pieces.append({Piece::Kind::Answer, std::exchange(m_partial, QByteArray())});
        }
    }
    flushSkipped();
    return pieces;
}

QByteArray Framer::dropPartial() {
    return std::exchange(m_partial, QByteArray());
}

int Framer::bytesNeeded() const {
    const int length = lengthOf(m_partial);
    return (length > 0 ? length : Wire::kAnswerSize) - int(m_partial.size());
}

}  // namespace Receive
