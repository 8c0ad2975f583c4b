// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <deque>

// The adapter's echo: a half-duplex RS485 adapter without echo suppression hears its own
// transmission and returns every frame it sends, byte for byte, right after it was sent. Each
// frame written is expected back, in the order written. Bytes received while one is expected are
// held as long as they are its beginning, and the whole frame come back is its echo, never an
// answer, however its parameters look (FF EF among them). A byte that breaks the beginning past
// its first FF shows that these bytes are no echo: they go on as received bytes, and the frames
// expected are expected no more; on a line that has echoed, one that breaks it right after the
// FF, which answers begin with too, is an answer come before the echo, which is still expected.
// Bytes before an echo's first byte pass on, so that what was on its way before the frame went out
// does not hide its echo. Pure: the caller passes the time (milliseconds on a monotonic clock).
namespace Receive {

class EchoMatcher {
public:
    // An echo comes with the frame's own 10.4 ms on the line, held back at most by an adapter's
    // latency timer (16 ms) or a converter's few hundred milliseconds, as an answer may be; a
    // frame whose echo has not begun this long after its sending is expected no more.
    static constexpr qint64 kWindowMs = 500;
    // Frames expected at once; the oldest goes beyond that.
    static constexpr std::size_t kMaxExpected = 16;

    struct Piece {
        enum class Kind {
            Echo,      // a frame sent, come back whole
            Received,  // bytes that are no echo, for the answers' framer
        };
        Kind kind;
        QByteArray bytes;

        bool operator==(const Piece& other) const {
            return kind == other.kind && bytes == other.bytes;
        }
    };

    // `frame` went out at `now`.
    void expect(const QByteArray& frame, qint64 now);
    // Takes bytes as they arrive at `now`, in any pieces; echoes and the other bytes come out in
    // stream order.
    QList<Piece> feed(QByteArrayView bytes, qint64 now);
    // The line has been quiet too long for the echo begun to go on: what it held goes on as
    // received bytes.
    QList<Piece> flush();
    // The bytes of the echo begun.
    const QByteArray& held() const { return m_held; }
    // How many more bytes the echo begun needs, or a whole frame while one is expected; 0 while
    // none is.
    int bytesNeeded() const;
    // Forgets the frames expected and the echo begun.
    void clear();

private:
    void push(char c, qint64 now, QList<Piece>& pieces);
    // The bytes held are no echo, and no frame is expected back any more.
    void refuse();

    struct Expected {
        QByteArray frame;
        qint64 sentAt = 0;
    };
    std::deque<Expected> m_expected;
    QByteArray m_held;
    QByteArray m_received;  // bytes that are no echo, not yet handed out
    bool m_echoed = false;  // an echo came since clear()
};

}  // namespace Receive
