// SPDX-License-Identifier: MIT
#include "receive/receiver.h"

#include <QDateTime>
#include <algorithm>
#include <utility>
#include <vector>

#include "link/portlink.h"
#include "protocol/wire.h"
#include "receive/receive.h"
#include "receive/receivelog.h"

namespace Receive {

Receiver::Receiver(CommControl& comm, Controls* controls, QObject* parent)
    : QObject(parent), m_comm(comm), m_controls(controls) {
    m_clock.start();
    m_gapTimer.setSingleShot(true);
    m_gapTimer.setInterval(kAnswerGapMs);
    connect(&m_gapTimer, &QTimer::timeout, this, &Receiver::gapPassed);
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setInterval(kHoldMs);
    connect(&m_holdTimer, &QTimer::timeout, this, &Receiver::holdPassed);
    m_deadlineTimer.setSingleShot(true);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &Receiver::deadlinePassed);
}

void Receiver::attach(PortLink& link) {
    m_link = &link;
    connect(&link, &PortLink::bytesArrived, this, &Receiver::bytesArrived);
    connect(&link, &PortLink::OnComm, this, &Receiver::OnComm);
    connect(&link, &PortLink::written, this, &Receiver::frameWritten);
    connect(&link, &PortLink::opened, this, &Receiver::portOpened);
    connect(&link, &PortLink::openFailed, this, [this] { m_stats.reset(); });
    connect(&link, &PortLink::linkLost, this, &Receiver::portLost);
    connect(&link, &PortLink::reconnected, this, &Receiver::lineReturned);
}

void Receiver::bytesArrived() {
    m_lastByteAt = now();
    m_gapTimer.start();
}

void Receiver::OnComm() {
    if (m_comm.CommEvent() != CommControl::kComEvReceive) {
        return;
    }
    takeWaiting();
}

void Receiver::takeWaiting() {
    QByteArray chunk = m_comm.Input();
    if (chunk.isEmpty()) {
        return;
    }
    if (flag_j == 0) {
        flag_j = 1;
        // The first answer after an opening may carry a doubled 0xFF in front of its header.
        if (chunk.size() >= 2 && quint8(chunk[0]) == Wire::kAnswerHeader0 &&
            quint8(chunk[1]) == Wire::kAnswerHeader0) {
            // Out of the log and the rules, as ever; but it came, and the record and the
            // statistics have every byte that came.
            const QByteArray stray = chunk.left(1);
            chunk.remove(0, 1);
            m_stats.skipped(stray.size());
            emit bytesSkipped(stray);
        }
    }
    take(std::move(chunk));
}

// The bytes as they came: the echoes told apart, the rest logged and every complete answer
// handed to the rules and the tracker.
void Receiver::take(QByteArray chunk) {
    handleLine(m_echo.feed(chunk, now()));
    settle();
}

// The log shows what the board sent, as it would through an adapter that does not echo: the
// echoes are the record's, and a log filling with them would tell the operator that the board
// answers when it is not there.
void Receiver::handleLine(const QList<EchoMatcher::Piece>& pieces) {
    if (m_controls) {
        QByteArray received;
        for (const EchoMatcher::Piece& piece : pieces) {
            if (piece.kind == EchoMatcher::Piece::Kind::Received) {
                received += piece.bytes;
            }
        }
        if (!received.isEmpty()) {
            m_controls->appendText(Control::Text16,
                                   HexEntries(received.constData(), received.size()), kLogCapacity);
        }
    }
    for (const EchoMatcher::Piece& piece : pieces) {
        if (piece.kind == EchoMatcher::Piece::Kind::Received) {
            if (std::exchange(m_cutAtHeader, false) && !m_framer.partial().isEmpty() &&
                piece.bytes.size() >= 2 && quint8(piece.bytes[0]) == Wire::kAnswerHeader0 &&
                quint8(piece.bytes[1]) == Wire::kAnswerHeader1) {
                handle(m_framer.flush());
            }
            handle(m_framer.feed(piece.bytes));
            continue;
        }
        m_tracker.echoed(piece.bytes, now());
        m_stats.echo();
        emit echoReceived(piece.bytes);
    }
}

// The timers and the threshold for what the framer now holds.
void Receiver::settle() {
    if (m_framer.partial().isEmpty() && m_echo.held().isEmpty()) {
        m_gapTimer.stop();
    } else {
        m_gapTimer.start();
    }
    if (m_framer.holding()) {
        m_holdTimer.start();
    } else {
        m_holdTimer.stop();
    }
    updateThreshold();
    scheduleDeadline();
}

void Receiver::holdPassed() {
    takeWaiting();
    handle(m_framer.releaseHeld());
    settle();
}

void Receiver::handle(QList<Framer::Piece> pieces) {
    for (Framer::Piece& piece : pieces) {
        if (piece.kind == Framer::Piece::Kind::Skipped) {
            m_stats.skipped(piece.bytes.size());
            emit bytesSkipped(piece.bytes);
            continue;
        }
        if (piece.kind == Framer::Piece::Kind::Dropped) {
            m_stats.dropped(piece.bytes.size());
            emit partialDropped(piece.bytes);
            continue;
        }
        if (m_controls) {
            ApplyRules(piece.bytes, *m_controls, piece.doubtful);
        }
        const Match match = m_tracker.answer(piece.bytes, now());
        switch (match.kind) {
            case Match::Kind::OnTime:
                m_stats.answered(now() - match.request->sentAt);
                emit answerReceived(piece.bytes, match.request);
                break;
            case Match::Kind::Late:
                m_stats.lateAnswer();
                emit lateAnswer(piece.bytes, *match.request);
                break;
            case Match::Kind::Stray:
                m_stats.strayAnswer();
                emit strayAnswer(piece.bytes);
                break;
        }
        if (piece.doubtful) {
            emit readoutDoubtful(piece.bytes);
        }
    }
}

// The line has been quiet for the gap since its last byte: bytes fewer than an answer or an
// echo still needs are taken as they stand, and the echo or answer they leave begun is given
// up, with what it held framed again.
void Receiver::gapPassed() {
    drain();
}

void Receiver::drain() {
    takeWaiting();
    handleLine(m_echo.flush());
    handle(m_framer.flush());
    settle();
}

// A request's time is up, unless an answer to it is under way on the line; the bytes below
// the receive threshold count, so they are taken first.
void Receiver::deadlinePassed() {
    takeWaiting();
    for (const Request& request : m_tracker.expire(now(), m_framer.partial())) {
        m_stats.noAnswer();
        emit noAnswer(request);
    }
    scheduleDeadline();
}

void Receiver::frameWritten(const QByteArray& frame) {
    // An answer begun that no request may take any more, when the next frame goes out: the
    // board answers in turn, so an answer header that comes first after it begins that frame's
    // answer, and the answer begun was cut short.
    const QByteArray& begun = m_framer.partial();
    m_cutAtHeader =
        !begun.isEmpty() && std::none_of(m_tracker.pending().begin(), m_tracker.pending().end(),
                                         [&](const Request& request) {
                                             return Wire::mayBecome(begun, request.expected);
                                         });
    m_echo.expect(frame, now());
    m_stats.frameSent();
    emit frameSent(m_tracker.ask(frame, now()));
    scheduleDeadline();
}

void Receiver::portOpened() {
    m_stats.open(QDateTime::currentMSecsSinceEpoch());
    lineReturned();
}

void Receiver::lineReturned() {
    flag_j = 0;
    forgetLine();
    m_tracker.setTimedByWire(!(m_link && m_link->fasterThanWire()));
}

// A request whose answer the protocol defines and that was still waiting gets none now: it is
// said, with the time it did wait, once the loss is.
void Receiver::portLost(const LinkOutcome& outcome) {
    // What had come of an echo or an answer is said before the loss, as it stands.
    takeWaiting();
    handleLine(m_echo.flush());
    handle(m_framer.flush());
    const qint64 at = now();
    std::vector<Request> unanswered;
    for (const Request& request : m_tracker.pending()) {
        if (request.expected != 0) {
            unanswered.push_back(request);
            unanswered.back().deadline = std::max(request.sentAt, at);
        }
    }
    forgetLine();
    emit lost(outcome);
    for (const Request& request : unanswered) {
        m_stats.noAnswer();
        emit noAnswer(request);
    }
}

void Receiver::forgetLine() {
    m_cutAtHeader = false;
    m_gapTimer.stop();
    m_holdTimer.stop();
    m_deadlineTimer.stop();
    m_echo.clear();
    m_framer.dropPartial();
    m_tracker.clear();
    updateThreshold();
}

// The receive event comes once the bytes the echo or the answer under way still needs are
// there.
void Receiver::updateThreshold() {
    const int echo = m_echo.bytesNeeded();
    if (!m_echo.held().isEmpty()) {
        m_comm.SetRThreshold(echo);
    } else {
        m_comm.SetRThreshold(echo > 0 ? std::min(echo, m_framer.bytesNeeded())
                                      : m_framer.bytesNeeded());
    }
}

void Receiver::scheduleDeadline() {
    const std::optional<qint64> deadline = m_tracker.nextDeadline(m_framer.partial());
    if (!deadline) {
        m_deadlineTimer.stop();
        return;
    }
    m_deadlineTimer.start(int(qMax<qint64>(0, *deadline - now())));
}

}  // namespace Receive
