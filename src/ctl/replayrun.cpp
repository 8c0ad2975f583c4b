// SPDX-License-Identifier: MIT
#include "ctl/replayrun.h"

#include <QTimer>
#include <limits>

#include "send/sender.h"

namespace Ctl {

namespace {

// A recorded frame sent again as it stands: its own address and channel, its checksum made
// again by the send.
Setter recordedFrame(const QByteArray& frame) {
    // The loop reads every position before the checksum without a size check; it relies on
    // recordedFrames having refused anything that is not a whole frame.
    Module1::Frame bytes{};
    for (int i = 0; i < Wire::FramePos::kChecksum; ++i) {
        bytes[size_t(i)] = quint8(frame[i]);
    }
    return {qint16(bytes[Wire::FramePos::kChannel]),
            [bytes](const Module1::Target& to) { return Module1::SendFrame(to, bytes); }};
}

}  // namespace

// The clock must start before the first send, which measures its due time against it.
void ReplayPart::start() {
    m_clock.start();
    send(0);
}

// Each answer's callback sends the next index, so a frame goes out only after the previous one is
// settled.
void ReplayPart::send(size_t index) {
    const std::vector<Recorded>& frames = m_job.replay.recorded;
    if (index == frames.size()) {
        done();
        return;
    }
    const auto now = [this, index] {
        const Recorded& recorded = m_job.replay.recorded[index];
        m_exchange.send(recordedFrame(recorded.frame),
                        recorded.answer ? Wait::Recorded : Wait::Probe,
                        [this, index](const Answer& answer) {
                            m_result.lines << m_findings.add(m_job.replay.ignore, int(index + 1),
                                                             m_job.replay.recorded[index], answer);
                            send(index + 1);
                        });
    };
    // Times count from the first frame, so delays don't add up. Frames recorded at 1000 and 1500
    // make the second due at 500: with 320 ms elapsed it waits 180, with 700 it goes at once.
    const qint64 due = m_job.replay.fast ? 0 : frames[index].msecs - frames.front().msecs;
    const qint64 wait = due - m_clock.elapsed();
    if (wait <= 0) {
        now();
        return;
    }
    QTimer::singleShot(int(qMin<qint64>(wait, std::numeric_limits<int>::max())), Qt::PreciseTimer,
                       this, [this, now] {
                           // The exchange may end during the wait; then nothing more is sent.
                           if (!m_exchange.ended()) {
                               now();
                           }
                       });
}

void ReplayPart::done() {
    const int frames = int(m_job.replay.recorded.size());
    const int differing = int(m_findings.differences.size());
    m_result.values.insert(QStringLiteral("frames"), frames);
    m_result.values.insert(QStringLiteral("ignored"), m_findings.ignored);
    m_result.values.insert(QStringLiteral("differences"), m_findings.differences);
    m_result.lines << m_findings.summary(frames);
    if (differing == 0) {
        finish(kOk);
        return;
    }
    const QString error = QStringLiteral("%1 帧的应答与记录不同").arg(differing);
    // A lost answer outranks differing bytes: 3 differing frames with 1 unanswered finish with
    // kNoAnswer.
    if (m_findings.unanswered > 0) {
        finish(kNoAnswer, error + QStringLiteral("，其中 %1 帧在记录中有应答、重放时没有")
                                      .arg(m_findings.unanswered));
        return;
    }
    finish(kCheckFailed, error);
}

}  // namespace Ctl
