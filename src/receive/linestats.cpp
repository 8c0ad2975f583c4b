// SPDX-License-Identifier: MIT
#include "receive/linestats.h"

#include <QJsonValue>
#include <algorithm>
#include <limits>

namespace Receive {

namespace {

// Above a second, each decade in 900 buckets of a hundredth of its lowest value.
constexpr qint64 kPerDecade = 900;
// With the exact part this makes 1000 + 4 × 900 = 4600 buckets. Any longer time shares the last
// one.
constexpr int kDecades = 4;  // up to 10,000 s, beyond any answer timeout

}  // namespace

// The inverse of lowestOf() up to rounding: 2345 ms lies in the first decade, whose buckets are 10
// ms wide, so it gets 1000 + 1345 / 10 = 1134.
std::size_t LineStats::bucketOf(qint64 ms) {
    if (ms < kExactBelowMs) {
        // A negative time counts as 0, since the result is used as an index.
        return std::size_t(std::max<qint64>(ms, 0));
    }
    std::size_t bucket = std::size_t(kExactBelowMs);
    qint64 low = kExactBelowMs;
    for (int decade = 0; decade < kDecades; ++decade, low *= 10) {
        if (ms < low * 10) {
            return bucket + std::size_t((ms - low) / (low / 100));
        }
        bucket += std::size_t(kPerDecade);
    }
    // Every decade has been added by now, so one step back gives the last valid index, 4599.
    return bucket - 1;
}

// Peels off whole decades, raising the bucket width tenfold with each: bucket 2034 leaves 1034,
// then 134 with `low` at 10000, so 10000 + 134 × 100 = 23400 ms.
qint64 LineStats::lowestOf(std::size_t bucket) {
    if (bucket < std::size_t(kExactBelowMs)) {
        return qint64(bucket);
    }
    qint64 rest = qint64(bucket) - kExactBelowMs;
    qint64 low = kExactBelowMs;
    while (rest >= kPerDecade) {
        rest -= kPerDecade;
        low *= 10;
    }
    return low + rest * (low / 100);
}

void LineStats::open(qint64 msecs) {
    // This replaces the whole object, so the opening time must be set after it.
    reset();
    m_openedAt = msecs;
}

void LineStats::answered(qint64 roundTripMs) {
    ++m_answers;
    if (m_buckets.empty()) {
        // Asking for the largest possible time gives the last index, so the size follows the
        // bucket layout.
        m_buckets.assign(bucketOf(std::numeric_limits<qint64>::max()) + 1, 0);
    }
    ++m_buckets[bucketOf(roundTripMs)];
    // Kept apart from the buckets, so the maximum is exact even where they round or overflow.
    m_longest = std::max(m_longest, roundTripMs);
}

std::optional<qint64> LineStats::roundTrip(int percent) const {
    if (m_answers == 0) {
        return std::nullopt;
    }
    // The nearest rank: the smallest round trip that at least `percent` % of them do not exceed.
    const qint64 rank = std::max<qint64>(1, (m_answers * percent + 99) / 100);
    qint64 seen = 0;
    for (std::size_t bucket = 0; bucket < m_buckets.size(); ++bucket) {
        seen += m_buckets[bucket];
        if (seen >= rank) {
            // A bucket answers with its lower edge, so 2345 ms is reported as 2340.
            return std::min(lowestOf(bucket), m_longest);
        }
    }
    // Reached when `percent` is above 100, as the rank then exceeds the count.
    return m_longest;
}

std::optional<qint64> LineStats::longestRoundTrip() const {
    return m_answers > 0 ? std::optional<qint64>(m_longest) : std::nullopt;
}

QStringList LineStats::lines() const {
    QStringList lines;
    lines << QStringLiteral(
                 "发送 %1 帧，应答 %2 个，迟到的应答 %3 个，无人等待的应答 %4 个，无应答 %5 次")
                 .arg(m_framesSent)
                 .arg(m_answers)
                 .arg(m_late)
                 .arg(m_stray)
                 .arg(m_noAnswers);
    lines << QStringLiteral("回显 %1 帧，不是应答的字节 %2 个，丢弃的不完整应答 %3 字节")
                 .arg(m_echoes)
                 .arg(m_skippedBytes)
                 .arg(m_droppedBytes);
    if (m_answers == 0) {
        lines << QStringLiteral("往返时间（发出帧到应答收齐）：还没有按时的应答");
    } else {
        // roundTrip() has a value here because an answer was counted. The percent sign after 95
        // has no digit behind it, so arg() leaves it alone.
        lines << QStringLiteral(
                     "往返时间（发出帧到应答收齐）：中位数 %1 毫秒，95% 分位 %2 毫秒，最长 %3 "
                     "毫秒（%4 个应答）")
                     .arg(*roundTrip(50))
                     .arg(*roundTrip(95))
                     .arg(m_longest)
                     .arg(m_answers);
    }
    if (m_echoes > 0) {
        lines << QStringLiteral("适配器会回显发出的每一帧：回显已识别，不算作应答，也不算作杂讯");
    }
    return lines;
}

QJsonObject LineStats::toJson() const {
    // Stays null without answers, so the key is present in every record.
    QJsonValue roundTrips(QJsonValue::Null);
    if (m_answers > 0) {
        roundTrips = QJsonObject{{QStringLiteral("median"), *roundTrip(50)},
                                 {QStringLiteral("p95"), *roundTrip(95)},
                                 {QStringLiteral("max"), m_longest}};
    }
    return {{QStringLiteral("frames_sent"), m_framesSent},
            {QStringLiteral("answers"), m_answers},
            {QStringLiteral("late_answers"), m_late},
            {QStringLiteral("stray_answers"), m_stray},
            {QStringLiteral("no_answer"), m_noAnswers},
            {QStringLiteral("echoes"), m_echoes},
            {QStringLiteral("skipped_bytes"), m_skippedBytes},
            {QStringLiteral("dropped_bytes"), m_droppedBytes},
            {QStringLiteral("round_trip_ms"), roundTrips}};
}

}  // namespace Receive
