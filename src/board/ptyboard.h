// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <memory>
#include <vector>

#include "board/virtualboard.h"

class QSocketNotifier;

// How the board on the pseudo-terminal behaves; the fault options make it misbehave the
// way real boards and adapters do.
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
    // The line's speed in baud (8N1, ten bits a byte): a frame reaches the board and an answer
    // leaves it no faster than the line carries them; 0 delivers both at once.
    int baud = 0;
    // The firmware fault of every board on the line: this value is acknowledged, not kept.
    VirtualBoard::Setting ignored = VirtualBoard::Setting::None;
};

// The virtual board on a pseudo-terminal: the console opens devicePath() as its serial
// port. POSIX only.
class PtyBoard : public QObject {
    Q_OBJECT
public:
    explicit PtyBoard(BoardOptions options = {}, QObject* parent = nullptr);
    ~PtyBoard() override;
    PtyBoard(const PtyBoard&) = delete;
    PtyBoard& operator=(const PtyBoard&) = delete;

    // Opens the pseudo-terminal and starts serving; on failure says why in `error`.
    bool start(QString* error);
    // The device the console opens, e.g. /dev/pts/3; empty before start().
    QString devicePath() const { return m_devicePath; }

    // The board of the first ID, or of the index'th.
    VirtualBoard& board(size_t index = 0) { return *m_boards.at(index); }
    size_t boardCount() const { return m_boards.size(); }
    const BoardOptions& options() const { return m_options; }
    void setSilent(bool silent) { m_options.silent = silent; }

signals:
    // Bytes as they were written to the line, one signal per write.
    void written(const QByteArray& bytes);
    // Several boards answered one frame at once: what their overlapping answers make of the
    // line.
    void overlapped(const QByteArray& line, int answers);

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

    void readMaster();
    void feedBoards(const QByteArray& bytes);
    void queueAnswer(const QByteArray& answer);
    void sendDuePieces();
    void flushOutput();
    void runClock();
    void watchCloses();
    void motionChanged();
    qint64 byteNs() const;
    void pace(std::deque<LineByte>& line, const QByteArray& bytes);
    void runLine();

    BoardOptions m_options;
    std::vector<std::unique_ptr<VirtualBoard>> m_boards;
    // Answers the boards gave to the byte just fed, while several share the line.
    QList<QByteArray> m_answered;
    int m_master = -1;
    int m_slave = -1;
    QString m_devicePath;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    // Linux: an inotify descriptor that reports every close of the device.
    int m_closeWatch = -1;
    QSocketNotifier* m_closeNotifier = nullptr;
    QElapsedTimer m_clock;
    qint64 m_motionTime = 0;
    QTimer m_motionTimer;
    QTimer m_pieceTimer;
    std::deque<Piece> m_pieces;
    // With a baud rate: bytes on their way to the boards and to the host.
    std::deque<LineByte> m_inbound;
    std::deque<LineByte> m_outbound;
    QTimer m_lineTimer;
    QByteArray m_unwritten;
    bool m_strayPending = false;
};
