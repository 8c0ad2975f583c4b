// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <deque>
#include <optional>
#include <vector>

#include "protocol/catalogue.h"

// What was asked of the board and what came of it: every frame sent is noted with the answer
// the protocol defines for it, and each answer that comes is matched to the oldest request it
// answers. The board answers in turn, so a request's time runs from the later of its sending
// and the last answer heard; one whose answer has not come by then has timed out. Pure: the
// caller passes the time (milliseconds on a monotonic clock).
namespace Receive {

struct Request {
    QByteArray frame;
    Wire::Command command = Wire::Command::Unknown;
    unsigned expected = 0;  // the answer kind the protocol defines, 0 for none
    qint64 sentAt = 0;
    qint64 deadline = 0;

    // The command's name as the operator knows it.
    QString name() const { return Wire::commandName(command, frame); }
};

class Tracker {
public:
    // How long an answer may take: the frame and a 7-byte answer take 18 ms on the line; a
    // board that takes its time to act, an adapter's latency timer (16 ms each way) and a
    // converter that holds bytes back for a few hundred milliseconds all fit in half a
    // second, and the operator still hears of a silent board well within a second.
    static constexpr qint64 kAnswerTimeoutMs = 500;
    // The readout's 60 further bytes take 62 ms more on the line.
    static constexpr qint64 kReadoutTimeoutMs = 600;

    // How long a short answer may take from now on (0 or less: the default above); the
    // readout is given its further line time on top. A command-line master on a line whose
    // timing it knows may ask for less, or more for a slow converter.
    void setAnswerTimeout(qint64 ms);
    qint64 answerTimeout() const { return m_answerTimeoutMs; }

    // A frame went out at `now`.
    const Request& ask(const QByteArray& frame, qint64 now);
    // An answer came complete at `now`: the oldest request it answers, which is then done. An
    // answer
    // the protocol defines goes to the request that awaits it; any other to the oldest
    // request of the same code that awaits nothing defined, so that the record can say what
    // it acknowledges. Nothing when no request fits.
    std::optional<Request> answer(QByteArrayView answer, qint64 now);
    // The requests whose deadline has passed at `now`, oldest first; they are done.
    std::vector<Request> expire(qint64 now);
    // The earliest deadline of a pending request.
    std::optional<qint64> nextDeadline() const;
    const std::deque<Request>& pending() const { return m_pending; }
    void clear() { m_pending.clear(); }

private:
    qint64 timeoutOf(const Request& request) const;

    std::deque<Request> m_pending;
    qint64 m_answerTimeoutMs = kAnswerTimeoutMs;
};

}  // namespace Receive
