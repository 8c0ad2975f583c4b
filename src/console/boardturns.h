// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

#include "receive/tracker.h"
#include "send/sender.h"

class Monitorfrm;

// The bench tools' frames, one at a time on the window's port, each when the board has had its
// turn at the one before: its answer where the protocol defines one, else the line's turnaround.
// The frames go through the window's own sending, so each is in the receive log, the record and
// the status bar as a click's frame is, and its answer fills the window as a click's does.
class BoardTurns : public QObject {
    Q_OBJECT
public:
    using Send = std::function<Module1::SendResult(const Module1::Target&)>;
    // The answer, or none for a command whose answer the protocol does not define.
    using Then = std::function<void(const std::optional<QByteArray>& answer)>;
    // A command without a defined answer leaves the line to the board this long before the
    // next frame: the frame, a 7-byte answer and an adapter's latency timer fit well within it.
    static constexpr int kTurnaroundMs = 100;

    explicit BoardTurns(Monitorfrm& window, QObject* parent = nullptr);

    // Sends to the window's board, to motor channel `channel` (3 or 4; 0 for the selected
    // motor), and calls `then` once its turn is over. False, and the operator told as for a
    // click, when the frame did not go out; `stopped` follows a frame whose answer never came.
    bool send(const Send& send, qint16 channel, Then then);
    bool busy() const { return m_busy; }
    // Forgets the frame awaited: its answer, should it come, is the window's alone.
    void cancel();

signals:
    // The board did not answer `name` in its time, or the port went away meanwhile.
    void stopped(const QString& why);

private:
    void answered(const QByteArray& answer, const std::optional<Receive::Request>& request);
    void finish(const std::optional<QByteArray>& answer);

    Monitorfrm& m_window;
    bool m_busy = false;
    std::optional<Receive::Request> m_request;
    Then m_then;
    QTimer m_turnaround;
};
