// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <deque>
#include <optional>
#include <vector>

#include "protocol/catalogue.h"

// What was asked of the board and what came of it: every frame sent is noted with the answer
// the protocol defines for it, and each answer that comes is matched to the request it
// answers. The board answers in turn, so a request's time runs from the later of its sending
// and the end of the answer to the request before it; one whose answer has not come by then
// has timed out, and an answer that comes after that is its late answer, never the next
// request's. Pure: the caller passes the time (milliseconds on a monotonic clock) and the
// answer begun on the line.
//
// An answer is taken from a newer request for an older one only where the line's timing proves
// it: on a wire no answer is complete sooner after its frame than both take at 9600 baud. A
// pseudo-terminal, the line inside the program and a board answering at once on them are faster
// than any wire, and give no such proof; there the answer is the newer request's. Both the kind
// of line and what it has shown decide: the kind alone is known before the first answer (a
// trainee's first request at a wrong address, a scan that finds its first board after silent
// addresses), and a round trip faster than the wire unmasks a fast line that is named as a port
// (a bridge, an emulated port), after which it proves nothing either.
namespace Receive {

// Time on the line for `bytes` bytes at 9600 baud, 8N1 (ten bits a byte), rounded up.
constexpr qint64 lineTimeMs(qint64 bytes) {
    return (bytes * 10 * 1000 + 9599) / 9600;
}

struct Request {
    QByteArray frame;
    Wire::Command command = Wire::Command::Unknown;
    unsigned expected = 0;  // the answer kind the protocol defines, 0 for none
    qint64 sentAt = 0;
    qint64 deadline = 0;
    bool echoed = false;  // the adapter's echo of the frame has come

    // The command's name as the operator knows it.
    QString name() const { return Wire::commandName(command, frame); }
    // How long it was given for its answer, from its sending.
    qint64 waitedMs() const { return deadline - sentAt; }
};

// What an answer is to the requests.
struct Match {
    enum class Kind {
        OnTime,  // the answer to `request`, in its time
        Late,    // the answer to `request`, which had timed out already
        Stray,   // no request awaits it: another board's, or one nobody asked for
    };
    Kind kind = Kind::Stray;
    std::optional<Request> request;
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
    // The shortest wait in which the board's answer can be there: the frame's 10.4 ms and a
    // 7-byte answer's 7.3 ms on the line, an adapter's latency timer, which holds received
    // bytes up to 16 ms before it hands them on, and 6 ms for the board's turn and the
    // scheduling of both ends. A shorter timeout would call every answer late.
    static constexpr qint64 kMarginMs = 16 + 6;
    static constexpr qint64 kMinAnswerTimeoutMs =
        lineTimeMs(Wire::kFrameSize + Wire::kAnswerSize) + kMarginMs;
    // A request that timed out still takes its late answer this long after its deadline,
    // until a later request is answered in its time; an answer later than that is nobody's:
    // by then the operator or the script has moved on. The newest kMaxOverdue are kept.
    static constexpr qint64 kLateWindowMs = 5000;
    static constexpr std::size_t kMaxOverdue = 16;

    // How long a short answer may take from now on (0 or less: the default above; less than
    // kMinAnswerTimeoutMs: that); the readout is given its further line time on top. A
    // command-line master on a line whose timing it knows may ask for less, or more for a
    // slow converter.
    void setAnswerTimeout(qint64 ms);
    qint64 answerTimeout() const { return m_answerTimeoutMs; }

    // Whether the line keeps the wire's time, as a serial port does (the default); false for a
    // line faster than any wire. Once a request is answered in its time sooner than the wire
    // allows, the line is taken to be such a line, until this is set again.
    void setTimedByWire(bool timed) { m_timedByWire = timed; }
    bool timedByWire() const { return m_timedByWire; }

    // A frame went out at `now`.
    const Request& ask(const QByteArray& frame, qint64 now);
    // An answer came complete at `now`. An answer the protocol defines goes to the oldest
    // request that awaits it; any other to the oldest request of the same code that awaits
    // nothing defined, so that the record can say what it acknowledges. On a line timed by the
    // wire it goes to a request that has timed out (late) rather than to a newer one sent less
    // than the line's round trip before it, which it cannot be the answer to, and on a line that
    // echoes, rather than to one whose echo has not come. A request answered in its time is
    // done, the requests after it get their time from now, and those before it that timed out
    // will not be answered any more.
    Match answer(QByteArrayView answer, qint64 now);
    // The adapter returned `frame` at `now`: the frame has left the line, and the oldest request
    // of that frame whose echo had not come waits its whole time from here, so that the echo's
    // own time on the line and an adapter's latency take nothing from its answer's.
    void echoed(QByteArrayView frame, qint64 now);
    // The requests whose time has passed at `now`, oldest first; they have timed out. `begun`
    // is the answer under way on the line: while it can still become a request's answer, the
    // request waits for it, but never longer than that answer's time on the line beyond its
    // deadline.
    std::vector<Request> expire(qint64 now, QByteArrayView begun = {});
    // When expire() is next to be asked, with `begun` under way.
    std::optional<qint64> nextDeadline(QByteArrayView begun = {}) const;
    const std::deque<Request>& pending() const { return m_pending; }
    // The requests that timed out and may still get a late answer.
    const std::deque<Request>& overdue() const { return m_overdue; }
    void clear();

private:
    qint64 timeoutOf(const Request& request) const;
    // When `request` times out with `begun` under way.
    static qint64 endOf(const Request& request, QByteArrayView begun);

    std::deque<Request> m_pending;
    std::deque<Request> m_overdue;
    qint64 m_answerTimeoutMs = kAnswerTimeoutMs;
    bool m_timedByWire = true;
    bool m_lineEchoes = false;  // an echo has come since clear()
};

}  // namespace Receive
