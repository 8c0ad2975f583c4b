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
// the new one taken.
//
// A readout whose bytes 7 and 8 are again an answer header, with the readout's code 0x0F
// where that header's code stands (byte 11), may be a 7-byte answer of code 0x0F followed by
// a readout: as a readout of its own its microstep count would be 61439, which no sender can
// set. It is held until the seven bytes that a readout begun at byte 7 still needs have come;
// then the first seven bytes are an answer of their own and the readout is the one begun at
// byte 7. Should the line fall silent first (releaseHeld()), the 67 bytes are the readout. Either
// way the readout is doubtful where the other reading stays possible: when the gap came first, or
// when the seven further bytes begin with a header (a readout followed by the next answer).
//
// An answer begun and given up (flush(), when the line has been quiet too long) gives back
// what it held: the bytes from the next header inside it are framed again, so whole answers
// in it are found. Pure: what time means is the receiver's business.
//
// Framing `Frames`, it finds the host's frames instead, as a listener on the line finds another
// master's among the bytes that are no answer: a header FF AA and ten bytes in all whose sum
// agrees. A run that begins with the header and is no frame gives up its first byte, and the
// bytes after it are framed again; flush() gives up what waits for the rest of a frame the same
// way.
namespace Receive {

class Framer {
public:
    enum class Stream {
        Answers,  // the board's answers
        Frames,   // the host's frames
    };

    explicit Framer(Stream stream = Stream::Answers) : m_stream(stream) {}

    struct Piece {
        enum class Kind {
            Answer,   // a complete answer
            Skipped,  // bytes before a header, which are no answer (no frame, framing Frames)
            Dropped,  // an answer cut short by the header of the next
            Frame,    // a complete frame of the host's (framing Frames)
        };
        Kind kind;
        QByteArray bytes;
        // A readout that may be something else (above).
        bool doubtful = false;

        bool operator==(const Piece& other) const {
            return kind == other.kind && bytes == other.bytes && doubtful == other.doubtful;
        }
    };

    // Takes bytes as they arrive, in any pieces; the complete answers and the runs of
    // skipped bytes among them come out in stream order.
    QList<Piece> feed(QByteArrayView bytes);
    // The bytes of the answer begun and not yet complete (a lone 0xFF at the end of the
    // stream counts: it may be the first half of a header).
    const QByteArray& partial() const { return m_partial; }
    // The line has been quiet too long for the answer begun to go on: it is dropped, and
    // the bytes from the next header inside it are framed again, until nothing is begun.
    QList<Piece> flush();
    // A readout is held for the seven bytes that would make it two answers (above).
    bool holding() const;
    // Those seven bytes have not come: the held readout goes on, doubtful, and the bytes
    // after it are framed again.
    QList<Piece> releaseHeld();
    // Forgets the answer begun and returns its bytes.
    QByteArray dropPartial();
    // How many more bytes the answer begun needs; with none begun, the length of the
    // shortest answer (framing Frames: of the frame begun, or of a frame).
    int bytesNeeded() const;

private:
    void push(char c, QList<Piece>& pieces);
    // Up to a header (`first`, `second`): true when `c` is a byte before one or its first byte,
    // or shows that the lone first byte before it was none.
    bool beforeHeader(char c, quint8 first, quint8 second, QList<Piece>& pieces);
    // A byte of the frame whose header has begun.
    void pushFrame(char c, QList<Piece>& pieces);
    void emitPiece(Piece piece, QList<Piece>& pieces);

    Stream m_stream;
    QByteArray m_partial;
    QByteArray m_skipped;
    bool m_nextDoubtful = false;  // the readout framed again from a held one is doubtful
};

}  // namespace Receive
