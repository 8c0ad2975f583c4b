// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <QStringList>
#include <optional>
#include <vector>

// What one port's line carried since the port opened: frames sent, answers in their time, late
// and to nobody, requests that got no answer, the adapter's echoes, bytes that were no answer
// and answers cut short, and the round trip from a frame's sending to its answer. The same
// figures and words for the console's status bar and saved record and for kerv-ctl.
namespace Receive {

class LineStats {
public:
    // Round trips are counted in buckets of 1 ms below a second, then of 1 % of their time or
    // less: the figures stay that exact however long the port is open, in a few kilobytes.
    static constexpr qint64 kExactBelowMs = 1000;

    // The port opened at `msecs` (since the epoch): everything counts from zero.
    void open(qint64 msecs);
    // No port is open any more since a failed open: nothing of before is its.
    void reset() { *this = LineStats(); }
    bool opened() const { return m_openedAt != 0; }
    qint64 openedAt() const { return m_openedAt; }

    void frameSent() { ++m_framesSent; }
    void answered(qint64 roundTripMs);
    void lateAnswer() { ++m_late; }
    void strayAnswer() { ++m_stray; }
    void noAnswer() { ++m_noAnswers; }
    void echo() { ++m_echoes; }
    void skipped(qint64 bytes) { m_skippedBytes += bytes; }
    void dropped(qint64 bytes) { m_droppedBytes += bytes; }

    qint64 framesSent() const { return m_framesSent; }
    qint64 answers() const { return m_answers; }
    qint64 lateAnswers() const { return m_late; }
    qint64 strayAnswers() const { return m_stray; }
    qint64 noAnswers() const { return m_noAnswers; }
    qint64 echoes() const { return m_echoes; }
    qint64 skippedBytes() const { return m_skippedBytes; }
    qint64 droppedBytes() const { return m_droppedBytes; }
    // The round trip that `percent` of the answers in their time took at most (50: the median),
    // by the nearest rank; none before the first answer.
    std::optional<qint64> roundTrip(int percent) const;
    std::optional<qint64> longestRoundTrip() const;

    // In the operator's words: the counts, then the round trip; with the adapter's echo, a line
    // that says it echoes.
    QStringList lines() const;
    // For scripts: frames_sent, answers, late_answers, stray_answers, no_answer, echoes,
    // skipped_bytes, dropped_bytes and round_trip_ms (median, p95, max; null before the first
    // answer).
    QJsonObject toJson() const;

private:
    static std::size_t bucketOf(qint64 ms);
    static qint64 lowestOf(std::size_t bucket);

    qint64 m_openedAt = 0;
    qint64 m_framesSent = 0;
    qint64 m_answers = 0;
    qint64 m_late = 0;
    qint64 m_stray = 0;
    qint64 m_noAnswers = 0;
    qint64 m_echoes = 0;
    qint64 m_skippedBytes = 0;
    qint64 m_droppedBytes = 0;
    qint64 m_longest = 0;
    std::vector<qint64> m_buckets;  // answers by round trip, made at the first
};

}  // namespace Receive
