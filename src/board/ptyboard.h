// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>

#include "board/virtualboard.h"

class QSocketNotifier;

// How the board on the pseudo-terminal behaves; the fault options make it misbehave the
// way real boards and adapters do.
struct BoardOptions {
    quint8 deviceId = 1;
    // One 0xFF goes out just before the first answer after start.
    bool strayFf = false;
    // Answers go out in pieces of this many bytes, splitGapMs apart; 0 sends them whole.
    int splitBytes = 0;
    int splitGapMs = 20;
    // Each answer leaves this long after its frame came in.
    int delayMs = 0;
    // Frames are taken and acted on, but nothing is answered.
    bool silent = false;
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

    VirtualBoard& board() { return m_board; }
    const BoardOptions& options() const { return m_options; }
    void setSilent(bool silent) { m_options.silent = silent; }

signals:
    // Bytes as they were written to the line, one signal per write.
    void written(const QByteArray& bytes);

private:
    struct Piece {
        qint64 due = 0;  // on m_clock
        QByteArray bytes;
    };

    void readMaster();
    void queueAnswer(const QByteArray& answer);
    void sendDuePieces();
    void flushOutput();
    void runClock();
    void watchCloses();

    BoardOptions m_options;
    VirtualBoard m_board;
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
    QByteArray m_unwritten;
    bool m_strayPending = false;
};
