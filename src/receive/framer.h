// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// The board's answers found in the received byte stream, wherever they stand in it: bytes
// before an answer header FF EF are passed over, an answer is 7 bytes or, when its code
// (byte 4) is 0x0F, the 67-byte readout, and an answer split over several reads is kept
// until it is complete. A header inside the first seven bytes of an answer, where no answer
// of the board has FF EF, shows that the answer before it was cut short: it is dropped and
// the new one taken. Pure: what time means is the receiver's business.
namespace Receive {

class Framer {
public:
    struct Piece {
        enum class Kind {
            Answer,   // a complete answer
            Skipped,  // bytes before a header, which are no answer
            Dropped,  // an answer cut short by the header of the next
        };
        Kind kind;
        QByteArray bytes;

        bool operator==(const Piece& other) const {
            return kind == other.kind && bytes == other.bytes;
        }
    };

    // Takes bytes as they arrive, in any pieces; the complete answers and the runs of
    // skipped bytes among them come out in stream order.
    QList<Piece> feed(QByteArrayView bytes);
    // The bytes of the answer begun and not yet complete (a lone 0xFF at the end of the
    // stream counts: it may be the first half of a header).
    const QByteArray& partial() const { return m_partial; }
    // Forgets the answer begun and returns its bytes.
    QByteArray dropPartial();
    // How many more bytes the answer begun needs; with none begun, the length of the
    // shortest answer.
    int bytesNeeded() const;

private:
    QByteArray m_partial;
};

}  // namespace Receive
