// SPDX-License-Identifier: MIT
#include "ctl/part.h"

#include "protocol/describe.h"

namespace Ctl {

Part::Part(Exchange& exchange, const Job& job, Result& result)
    : m_exchange(exchange), m_job(job), m_result(result) {}

void Part::interrupt() {
    finish(kInterrupted, QStringLiteral("已中断"));
}

void Part::echoFrames(std::function<bool(const QByteArray& frame)> shown) {
    connect(&m_exchange, &Exchange::frameSent, this, [this, shown](const QByteArray& frame) {
        // The choice made when a frame goes out holds until the next one is sent, so the answer
        // that follows is shown or left out together with its frame.
        m_echoing = !shown || shown(frame);
        if (m_echoing) {
            m_result.lines << QStringLiteral("已发送：%1").arg(Wire::describeFrame(frame));
        }
    });
    connect(&m_exchange, &Exchange::answerTaken, this,
            [this](const QString& meaning, bool defined) {
                // An answer that is not defined adds no line, even when its frame was shown.
                if (m_echoing && defined) {
                    m_result.lines << meaning;
                }
            });
}

}  // namespace Ctl
