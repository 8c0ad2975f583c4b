// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <deque>
#include <memory>
#include <vector>

#include "board/virtualboard.h"

// How the board on its line behaves; the fault options make it misbehave the way real boards
// and adapters do.
struct BoardOptions {
    // One board for each ID, all on the one line: each takes the frames addressed to it, and
    // every one of them takes the device-ID frames, whose answers then overlap on the line.
    std::vector<quint8> deviceIds{1};
    // One 0xFF goes out just before the first answer after start.
    bool strayFf = false;
    // Answers go out in pieces of this many bytes, splitGapMs apart; 0 sends them whole.
    int splitBytes = 0;
    int splitGapMs = 20;
    // Each answer leaves this long after its frame came in.
    int delayMs = 0;
    // Frames are taken and acted on, but nothing is answered.
    bool silent = false;
    // Every byte from the host comes back to it as it crosses the line, before any answer, as
    // a half-duplex RS485 adapter that does not suppress its own transmission returns it.
    bool echo = false;
    // The line's speed in baud (8N1, ten bits a byte): a frame reaches the board and an answer
    // leaves it no faster than the line carries them; 0 delivers both at once.
    int baud = 0;
    // Everything for the host, echoes and answers alike, reaches it this long after it left the
    // line, as a converter that holds received bytes back hands them over.
    int holdMs = 0;
    // The firmware fault of every board on the line: this value is acknowledged, not kept.
    VirtualBoard::Setting ignored = VirtualBoard::Setting::None;
};

// The boards on one line, whatever carries the line: the bytes the host sends reach the boards
// (fromHost), their answers leave as the options shape them (toHost), and the motors run in
// real time. PtyBoard serves it on a pseudo-terminal, LineBoard on any QIODevice.
class BoardBus : public QObject {
    Q_OBJECT
public:
    explicit BoardBus(BoardOptions options = {}, QObject* parent = nullptr);
    ~BoardBus() override;
    BoardBus(const BoardBus&) = delete;
    BoardBus& operator=(const BoardBus&) = delete;

    // The board of the first ID, or of the index'th.
    VirtualBoard& board(size_t index = 0) { return *m_boards.at(index); }
    size_t boardCount() const { return m_boards.size(); }
    const BoardOptions& options() const { return m_options; }
    void setSilent(bool silent) { m_options.silent = silent; }

signals:
    // Bytes from the host returned to it (BoardOptions::echo).
    void echoed(const QByteArray& bytes);
    // Several boards answered one frame at once: what their overlapping answers make of the
    // line.
    void overlapped(const QByteArray& line, int answers);

protected:
    // Bytes that came from the host.
    void fromHost(const QByteArray& bytes);
    // Bytes that leave the boards for the host, at the moment they reach the host's end.
    virtual void toHost(const QByteArray& bytes) = 0;

private:
    struct Piece {
        qint64 due = 0;  // on m_clock
        QByteArray bytes;
    };
    // A byte on a paced line, and when its last bit has crossed it (ns on m_clock).
    struct LineByte {
        qint64 doneNs = 0;
        char byte = 0;
    };

    void feedBoards(const QByteArray& bytes);
    // The bytes back to the host as they crossed the line, with the echo on.
    void echo(const QByteArray& bytes);
    void queueAnswer(const QByteArray& answer);
    void sendDuePieces();
    void runClock();
    void motionChanged();
    qint64 byteNs() const;
    void pace(std::deque<LineByte>& line, const QByteArray& bytes);
    void runLine();
    // Bytes for the host, held back for holdMs first.
    void deliver(const QByteArray& bytes);
    void deliverHeld();

    BoardOptions m_options;
    std::vector<std::unique_ptr<VirtualBoard>> m_boards;
    // Answers the boards gave to the byte just fed, while several share the line.
    QList<QByteArray> m_answered;
    QElapsedTimer m_clock;
    qint64 m_motionTime = 0;
    QTimer m_motionTimer;
    QTimer m_pieceTimer;
    std::deque<Piece> m_pieces;
    // With a baud rate: bytes on their way to the boards and to the host.
    std::deque<LineByte> m_inbound;
    std::deque<LineByte> m_outbound;
    QTimer m_lineTimer;
    std::deque<Piece> m_held;  // bytes for the host, held back
    QTimer m_holdTimer;
    bool m_strayPending = false;
};
