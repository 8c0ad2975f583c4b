// SPDX-License-Identifier: MIT
#include "receive/tracker.h"

#include <algorithm>

#include "protocol/wire.h"

namespace Receive {

const Request& Tracker::ask(const QByteArray& frame, qint64 now) {
    Request request;
    request.frame = frame;
    request.command = Wire::commandOf(frame);
    request.expected = Wire::expectedAnswer(request.command, frame);
    request.sentAt = now;
    request.deadline = now + timeoutOf(request);
    m_pending.push_back(request);
    return m_pending.back();
}

void Tracker::setAnswerTimeout(qint64 ms) {
    m_answerTimeoutMs = ms > 0 ? ms : kAnswerTimeoutMs;
}

qint64 Tracker::timeoutOf(const Request& request) const {
    return request.expected == Wire::kReadout
               ? m_answerTimeoutMs + (kReadoutTimeoutMs - kAnswerTimeoutMs)
               : m_answerTimeoutMs;
}

std::optional<Request> Tracker::answer(QByteArrayView answer, qint64 now) {
    for (Request& request : m_pending) {
        request.deadline = std::max(request.deadline, now + timeoutOf(request));
    }
    const unsigned kinds = Wire::answerKinds(answer);
    auto match = std::find_if(m_pending.begin(), m_pending.end(), [&](const Request& request) {
        return (request.expected & kinds) != 0;
    });
    if (match == m_pending.end() && answer.size() > Wire::AnswerPos::kCode) {
        const char code = answer[Wire::AnswerPos::kCode];
        match = std::find_if(m_pending.begin(), m_pending.end(), [&](const Request& request) {
            return request.expected == 0 && request.command != Wire::Command::Unknown &&
                   request.frame[Wire::FramePos::kCode] == code;
        });
    }
    if (match == m_pending.end()) {
        return std::nullopt;
    }
    Request done = *match;
    m_pending.erase(match);
    return done;
}

std::vector<Request> Tracker::expire(qint64 now) {
    std::vector<Request> expired;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->deadline <= now) {
            expired.push_back(*it);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    return expired;
}

std::optional<qint64> Tracker::nextDeadline() const {
    if (m_pending.empty()) {
        return std::nullopt;
    }
    return std::min_element(
               m_pending.begin(), m_pending.end(),
               [](const Request& a, const Request& b) { return a.deadline < b.deadline; })
        ->deadline;
}

}  // namespace Receive
