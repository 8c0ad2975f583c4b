// SPDX-License-Identifier: MIT
#include "receive/receiver.h"

#include "link/serialcontrol.h"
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
    m_deadlineTimer.setSingleShot(true);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &Receiver::deadlinePassed);
}

void Receiver::attach(SerialControl& comm) {
    connect(&comm, &SerialControl::bytesArrived, this, &Receiver::bytesArrived);
    connect(&comm, &SerialControl::OnComm, this, &Receiver::OnComm);
    connect(&comm, &SerialControl::written, this, &Receiver::frameWritten);
    connect(&comm, &SerialControl::opened, this, &Receiver::portOpened);
    connect(&comm, &SerialControl::linkLost, this, &Receiver::portLost);
}

void Receiver::bytesArrived() {
    m_gapTimer.start();
}

void Receiver::OnComm() {
    if (m_comm.CommEvent() != CommControl::kComEvReceive) {
        return;
    }
    QByteArray chunk = m_comm.Input();
    if (chunk.isEmpty()) {
        return;
    }
    if (flag_j == 0) {
        flag_j = 1;
        // The first answer after an opening may carry a doubled 0xFF in front of its header.
        if (chunk.size() >= 2 && quint8(chunk[0]) == Wire::kAnswerHeader0 &&
            quint8(chunk[1]) == Wire::kAnswerHeader0) {
            chunk.remove(0, 1);
        }
    }
    take(std::move(chunk));
}

// Logs the bytes as they came and hands every complete answer to the rules and the tracker.
void Receiver::take(QByteArray chunk) {
    if (m_controls) {
        m_controls->appendText(Control::Text16, HexEntries(chunk.constData(), chunk.size()),
                               kLogCapacity);
    }
    for (Framer::Piece& piece : m_framer.feed(chunk)) {
        if (piece.kind == Framer::Piece::Kind::Skipped) {
            emit bytesSkipped(piece.bytes);
            continue;
        }
        if (piece.kind == Framer::Piece::Kind::Dropped) {
            emit partialDropped(piece.bytes);
            continue;
        }
        if (m_controls) {
            ApplyRules(piece.bytes, *m_controls);
        }
        emit answerReceived(piece.bytes, m_tracker.answer(piece.bytes, now()));
    }
    if (m_framer.partial().isEmpty()) {
        m_gapTimer.stop();
    } else {
        m_gapTimer.start();
    }
    updateThreshold();
    scheduleDeadline();
}

// The line has been quiet for the gap since its last byte: bytes fewer than an answer still
// needs are taken as they stand, and the answer they leave begun is given up.
void Receiver::gapPassed() {
    QByteArray waiting = m_comm.Input();
    if (!waiting.isEmpty()) {
        take(std::move(waiting));
        m_gapTimer.stop();
    }
    if (!m_framer.partial().isEmpty()) {
        emit partialDropped(m_framer.dropPartial());
    }
    updateThreshold();
    scheduleDeadline();
}

void Receiver::deadlinePassed() {
    // Bytes on their way may still complete an answer; the deadlines are looked at again once
    // they have made one or been given up.
    if (m_gapTimer.isActive()) {
        return;
    }
    for (const Request& request : m_tracker.expire(now())) {
        if (request.expected != 0) {
            emit noAnswer(request);
        }
    }
    scheduleDeadline();
}

void Receiver::frameWritten(const QByteArray& frame) {
    emit frameSent(m_tracker.ask(frame, now()));
    scheduleDeadline();
}

void Receiver::portOpened() {
    flag_j = 0;
    forgetLine();
}

void Receiver::portLost() {
    forgetLine();
}

void Receiver::forgetLine() {
    m_gapTimer.stop();
    m_deadlineTimer.stop();
    m_framer.dropPartial();
    m_tracker.clear();
    updateThreshold();
}

// The receive event comes once the bytes the answer under way still needs are there.
void Receiver::updateThreshold() {
    m_comm.SetRThreshold(m_framer.bytesNeeded());
}

void Receiver::scheduleDeadline() {
    const std::optional<qint64> deadline = m_tracker.nextDeadline();
    if (!deadline || m_gapTimer.isActive()) {
        m_deadlineTimer.stop();
        return;
    }
    m_deadlineTimer.start(int(qMax<qint64>(0, *deadline - now())));
}

}  // namespace Receive
