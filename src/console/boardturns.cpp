// SPDX-License-Identifier: MIT
#include "console/boardturns.h"

#include <utility>

#include "console/monitorfrm.h"
#include "link/serialcontrol.h"
#include "receive/receiver.h"

// Gives the line to one frame at a time. send() passes the frame through the window, the
// receiver's frameSent tells which request it became, and an answer or the turnaround timer then
// ends the turn through finish(), which runs the callback. A missing answer or a lost link drops
// the callback and emits stopped instead. cancel() clears the turn's state as a whole, so no part
// of an old turn reaches the next.
BoardTurns::BoardTurns(Monitorfrm& window, QObject* parent) : QObject(parent), m_window(window) {
    m_turnaround.setSingleShot(true);
    m_turnaround.setInterval(kTurnaroundMs);
    connect(&m_turnaround, &QTimer::timeout, this, [this] { finish(std::nullopt); });
    const Receive::Receiver& receiver = window.receiver();
    connect(&receiver, &Receive::Receiver::frameSent, this,
            [this](const Receive::Request& request) {
                if (m_busy && !m_request) {
                    m_request = request;
                }
            });
    connect(&receiver, &Receive::Receiver::answerReceived, this, &BoardTurns::answered);
    connect(&receiver, &Receive::Receiver::noAnswer, this, [this](const Receive::Request& request) {
        // The send time is compared as well, since a click may have sent the same bytes.
        if (m_busy && m_request && request.frame == m_request->frame &&
            request.sentAt == m_request->sentAt) {
            cancel();
            emit stopped(QStringLiteral("无应答：%1").arg(request.name()));
        }
    });
    connect(&window.comm(), &SerialControl::linkLost, this, [this] {
        if (m_busy) {
            cancel();
            emit stopped(QStringLiteral("串口已断开"));
        }
    });
}

bool BoardTurns::send(const Send& send, qint16 channel, Then then) {
    // A turn still open is dropped without its callback being run.
    cancel();
    Module1::Target target = m_window.target();
    if (channel != 0) {
        target.MotorChannel = channel;
    }
    m_busy = true;
    m_then = std::move(then);
    // frameSent has to arrive while reportSend() runs; without a recorded request there would be
    // nothing to wait for.
    if (!m_window.reportSend(send(target)) || !m_request) {
        cancel();
        return false;
    }
    if (m_request->expected == 0) {
        m_turnaround.start();
    }
    return true;
}

void BoardTurns::cancel() {
    m_busy = false;
    m_request.reset();
    m_then = nullptr;
    m_turnaround.stop();
}

void BoardTurns::answered(const QByteArray& answer,
                          const std::optional<Receive::Request>& request) {
    if (!m_busy || !m_request || !request || request->frame != m_request->frame ||
        request->sentAt != m_request->sentAt) {
        return;
    }
    // Seen on a command without a defined answer: the board has had its turn.
    finish(m_request->expected == 0 ? std::nullopt : std::optional<QByteArray>(answer));
}

void BoardTurns::finish(const std::optional<QByteArray>& answer) {
    Then then = std::move(m_then);
    // Cleared before the callback runs, because the callback may call send() for the next frame,
    // and clearing afterwards would wipe out that new turn.
    cancel();
    if (then) {
        then(answer);
    }
}
