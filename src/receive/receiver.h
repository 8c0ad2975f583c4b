// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <optional>

#include "link/commcontrol.h"
#include "link/linkerror.h"
#include "protocol/controls.h"
#include "receive/echo.h"
#include "receive/framer.h"
#include "receive/linestats.h"
#include "receive/tracker.h"

class PortLink;

namespace Receive {

// The receive side of one serial control: the handler of its receive event, the receive
// log, the adapter's echo of each frame sent told apart from the rest, the answers found in the
// stream and handed to the six recognition rules, the tracker of what was asked and what came,
// and the line's statistics since the port opened. One per port, so that one process can drive
// several. Without a window (`controls` null) it frames and tracks but neither logs nor
// applies the rules.
class Receiver : public QObject {
    Q_OBJECT
public:
    // An answer begun and then left alone this long, with no byte arriving, is dropped: no
    // board pauses inside an answer, while USB adapters deliver in batches up to 16 ms apart and
    // serial device servers or slow converters hold bytes back for a few hundred milliseconds. Half
    // as much again as the longest such pause, and still well within the second after which an
    // operator takes the console to be stuck.
    static constexpr int kAnswerGapMs = 750;
    // A readout that may be two answers (Framer) waits this long for the seven bytes that
    // would decide it: they follow at once on the line (7.3 ms), an adapter's latency timer
    // may hold them 16 ms, and twice that leaves room for the scheduling of both ends. Should
    // they be held back longer, the readout is only taken as doubtful, which changes nothing
    // that cannot be undone.
    static constexpr int kHoldMs = 50;

    Receiver(CommControl& comm, Controls* controls, QObject* parent = nullptr);

    // Connects the receive event, the frames written and the port's opening and loss.
    void attach(PortLink& link);

    // `flag_j`: 0 until the receive event after an opening has run the first-chunk fix-up, 1
    // from then on; every successful open re-arms it.
    qint16 flagJ() const { return flag_j; }
    // Takes the line as past its first chunk, as a receive event would: the fix-up does not run.
    void firstChunkTaken() { flag_j = 1; }

    const Tracker& tracker() const { return m_tracker; }
    // How long each request that follows may wait for its answer (Tracker::setAnswerTimeout).
    void setAnswerTimeout(qint64 ms) { m_tracker.setAnswerTimeout(ms); }
    const Framer& framer() const { return m_framer; }
    // What the line carried since the port was opened, across the reopenings of its device come
    // back by itself: the window's counts, its record and kerv-ctl's watch count the same.
    const LineStats& stats() const { return m_stats; }
    // How long the line has been quiet: since its last byte came, or since the receiver was
    // made.
    qint64 quietMs() const { return now() - m_lastByteAt; }

public slots:
    // Bytes came in, whether or not enough for the receive event.
    void bytesArrived();
    // The serial control's receive event.
    void OnComm();
    // A frame went out whole.
    void frameWritten(const QByteArray& frame);
    // The port was opened anew: the statistics start afresh, and as lineReturned().
    void portOpened();
    // The port was reopened by itself on its device come back: the fix-up is re-armed, and what
    // was begun or asked on the line before belongs to nobody; the statistics go on.
    void lineReturned();
    // Takes every byte that waits and gives up the echo or answer left incomplete, which is said
    // as it stands (bytes skipped, an answer cut short): before the port is closed on purpose,
    // so that what came is recorded and counted.
    void drain();
    // The port went away: what had come of an answer is said as it stands, what was begun or
    // asked on it is forgotten, the loss is told (lost), and then each request still awaiting its
    // answer as unanswered (noAnswer).
    void portLost(const LinkOutcome& outcome);

signals:
    void frameSent(const Receive::Request& request);
    // The adapter returned `frame`, sent just before: its echo, no answer.
    void echoReceived(const QByteArray& frame);
    // A complete answer to `request`, in its time.
    void answerReceived(const QByteArray& answer, const std::optional<Receive::Request>& request);
    // A complete answer to `request`, which had timed out before it came.
    void lateAnswer(const QByteArray& answer, const Receive::Request& request);
    // A complete answer that no request awaits: another board's, or one nobody asked for.
    void strayAnswer(const QByteArray& answer);
    // The readout just handed on may be a 7-byte answer and a readout (Framer): the rules
    // left the device ID field as it was.
    void readoutDoubtful(const QByteArray& answer);
    // Bytes before an answer header, which are no answer.
    void bytesSkipped(const QByteArray& bytes);
    // An answer begun and left incomplete past the gap, or cut short by the next one.
    void partialDropped(const QByteArray& bytes);
    // A request whose answer the protocol defines got none in time, or none before the port
    // was lost.
    void noAnswer(const Receive::Request& request);
    // The port was lost (PortLink::linkLost), told before the requests that the loss left
    // unanswered, so that a record shows the cause before what it caused.
    void lost(const LinkOutcome& outcome);

private:
    void take(QByteArray chunk);
    // The echoes, and the other bytes into the log and through the framer.
    void handleLine(const QList<EchoMatcher::Piece>& pieces);
    void handle(QList<Framer::Piece> pieces);
    void settle();
    // Takes the bytes that wait, with the first-chunk fix-up after an opening: in the receive
    // event, and below the threshold once the gap or a deadline has passed.
    void takeWaiting();
    void gapPassed();
    void holdPassed();
    void deadlinePassed();
    void forgetLine();
    void updateThreshold();
    void scheduleDeadline();
    qint64 now() const { return m_clock.elapsed(); }

    CommControl& m_comm;
    Controls* m_controls;
    PortLink* m_link = nullptr;
    qint16 flag_j = 0;
    EchoMatcher m_echo;
    Framer m_framer;
    Tracker m_tracker;
    LineStats m_stats;
    QElapsedTimer m_clock;
    qint64 m_lastByteAt = 0;
    // A frame went out while an answer no request may take was begun: an answer header first
    // after it cuts that answer short.
    bool m_cutAtHeader = false;
    QTimer m_gapTimer;
    QTimer m_holdTimer;
    QTimer m_deadlineTimer;
};

}  // namespace Receive

Q_DECLARE_METATYPE(Receive::Request)
Q_DECLARE_METATYPE(std::optional<Receive::Request>)
