// SPDX-License-Identifier: MIT
#include "receive/tracker.h"

#include <algorithm>

#include "protocol/wire.h"

namespace Receive {

namespace {

// Keeps the requests in two queues and decides which of them an answer belongs to. ask() puts a
// request in m_pending with a deadline, expire() moves it to m_overdue once that has passed, and
// answer() searches both, choosing by answer kind and by what the line's speed allows. Echoes and
// answers in time push the deadlines of waiting requests back, never forward. Nothing here reads a
// clock, so the times passed in must all come from the same one.
int answerSizeOf(const Request& request) {
    return request.expected == Wire::kReadout ? Wire::kReadoutSize : Wire::kAnswerSize;
}

// The soonest after its sending that a request's answer can be complete: the frame and the
// answer on the line in whole milliseconds (17.7 ms as 17, 80.2 ms as 80: one below the time
// rounded up), less 2 ms for a frame stamped as sent a little after it left.
qint64 earliestAnswerMs(const Request& request) {
    return lineTimeMs(Wire::kFrameSize + answerSizeOf(request)) - 1 - 2;
}

// The kinds `answer` is, as far as its length allows: the first seven bytes of a readout
// are no readout.
unsigned kindsOf(QByteArrayView answer) {
    // A bit mask: an answer matches a request when it shares any bit with its `expected`.
    unsigned kinds = Wire::answerKinds(answer);
    if (answer.size() < Wire::kReadoutSize) {
        kinds &= ~unsigned(Wire::kReadout);
    }
    return kinds;
}

}  // namespace

const Request& Tracker::ask(const QByteArray& frame, qint64 now) {
    Request request;
    request.frame = frame;
    request.command = Wire::commandOf(frame);
    request.expected = Wire::expectedAnswer(request.command, frame);
    request.sentAt = now;
    // timeoutOf() looks at `expected`, so this comes after it is set.
    request.deadline = now + timeoutOf(request);
    m_pending.push_back(request);
    // Refers to the element in the queue; copy what must outlast a later answer(), expire() or
    // clear().
    return m_pending.back();
}

// Requests already waiting keep their deadlines until an echo or an earlier answer renews them. 0
// gives 500 ms, and 10 is raised to 40: 18 on the line plus the margin of 22.
void Tracker::setAnswerTimeout(qint64 ms) {
    m_answerTimeoutMs = ms > 0 ? std::max(ms, kMinAnswerTimeoutMs) : kAnswerTimeoutMs;
}

qint64 Tracker::timeoutOf(const Request& request) const {
    // The readout's extra is the difference of the two defaults, 100 ms: a timeout of 300 gives it
    // 400.
    return request.expected == Wire::kReadout
               ? m_answerTimeoutMs + (kReadoutTimeoutMs - kAnswerTimeoutMs)
               : m_answerTimeoutMs;
}

void Tracker::clear() {
    m_pending.clear();
    m_overdue.clear();
    m_lineEchoes = false;
}

Match Tracker::answer(QByteArrayView answer, qint64 now) {
    m_overdue.erase(std::remove_if(m_overdue.begin(), m_overdue.end(),
                                   [&](const Request& request) {
                                       return now > request.deadline + kLateWindowMs;
                                   }),
                    m_overdue.end());
    const unsigned kinds = kindsOf(answer);
    const auto awaits = [kinds](const Request& request) { return (request.expected & kinds) != 0; };
    const auto pending = std::find_if(m_pending.begin(), m_pending.end(), awaits);
    const auto overdue = std::find_if(m_overdue.rbegin(), m_overdue.rend(), awaits);
    // On a line that echoes, a frame whose echo has not come has not left it: nothing answers it.
    const bool tooSoon = pending != m_pending.end() &&
                         ((m_timedByWire && now < pending->sentAt + earliestAnswerMs(*pending)) ||
                          (m_lineEchoes && !pending->echoed));
    if (overdue != m_overdue.rend() && (pending == m_pending.end() || tooSoon)) {
        Match match{Match::Kind::Late, *overdue};
        m_overdue.erase(m_overdue.begin(), overdue.base());
        return match;
    }
    auto found = pending;
    if (found == m_pending.end() && answer.size() > Wire::AnswerPos::kCode) {
        const char code = answer[Wire::AnswerPos::kCode];
        found = std::find_if(m_pending.begin(), m_pending.end(), [&](const Request& request) {
            return request.expected == 0 && request.command != Wire::Command::Unknown &&
                   request.frame[Wire::FramePos::kCode] == code;
        });
    }
    if (found == m_pending.end()) {
        return {};
    }
    Match match{Match::Kind::OnTime, *found};
    if (now - found->sentAt < earliestAnswerMs(*found)) {
        m_timedByWire = false;  // no wire carries a round trip this short
    }
    // The board answers in turn: the requests after this one begin their wait now, and
    // those that timed out before it will get no answer any more.
    for (auto later = found + 1; later != m_pending.end(); ++later) {
        later->deadline = std::max(later->deadline, now + timeoutOf(*later));
    }
    m_pending.erase(found);
    m_overdue.erase(std::remove_if(m_overdue.begin(), m_overdue.end(),
                                   [&](const Request& request) {
                                       return request.sentAt <= match.request->sentAt;
                                   }),
                    m_overdue.end());
    return match;
}

void Tracker::echoed(QByteArrayView frame, qint64 now) {
    const auto request = std::find_if(m_pending.begin(), m_pending.end(), [&](const Request& r) {
        return !r.echoed && r.frame == frame;
    });
    if (request != m_pending.end()) {
        m_lineEchoes = true;
        request->echoed = true;
        request->deadline = std::max(request->deadline, now + timeoutOf(*request));
    }
}

qint64 Tracker::endOf(const Request& request, QByteArrayView begun) {
    // The extra is the whole answer's line time, 8 ms for 7 bytes, however much of it has come.
    return Wire::mayBecome(begun, request.expected)
               ? request.deadline + lineTimeMs(answerSizeOf(request))
               : request.deadline;
}

std::vector<Request> Tracker::expire(qint64 now, QByteArrayView begun) {
    std::vector<Request> expired;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        // endOf() is never before the deadline, so the first test merely spares the look at
        // `begun`.
        if (it->deadline <= now && endOf(*it, begun) <= now) {
            // A request with no defined answer is dropped without being reported, and can get no
            // late answer.
            if (it->expected != 0) {
                expired.push_back(*it);
                m_overdue.push_back(*it);
                if (m_overdue.size() > kMaxOverdue) {
                    m_overdue.pop_front();
                }
            }
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    return expired;
}

// Looks at every request, since the queue is not in order of deadline: a readout may end after a
// short request sent later. Nothing when none is pending.
std::optional<qint64> Tracker::nextDeadline(QByteArrayView begun) const {
    std::optional<qint64> next;
    for (const Request& request : m_pending) {
        const qint64 end = endOf(request, begun);
        if (!next || end < *next) {
            next = end;
        }
    }
    return next;
}

}  // namespace Receive
