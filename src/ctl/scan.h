// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <functional>
#include <optional>
#include <utility>

#include "ctl/part.h"

namespace Ctl {

// scan --ids A-B: which addresses a board answers at, probed one at a time, with its progress
// on standard error.
class ScanPart : public Part {
public:
    ScanPart(Exchange& exchange, const Job& job, Result& result);
    void start() override { scan(m_job.scan.first); }

private:
    // What a second probe of an address heard.
    enum class Heard { InTime, Late, Nothing };
    Setter probeFrame() const;
    void scan(int id);
    void scanNext(int id);
    // Probes `id` once more, nothing else sent meanwhile; an answer that comes after the timeout
    // is waited for until half as long again as `tookMs`, the time its first answer took.
    void confirm(int id, qint64 tookMs, std::function<void(Heard)> then);
    // Confirms each address answered late during a probe, then goes on.
    void confirmLate(std::function<void()> then);
    void scanReport(int id, Heard heard);
    void scanDone();

    QElapsedTimer m_scanProgress;  // since scan last said where it is
    QElapsedTimer m_scanClock;
    QHash<int, qint64> m_probedAt;  // when each address was last probed (m_scanClock)
    qint64 m_heardAt = 0;           // when the last answer in time came (m_scanClock)
    // The addresses answered late during a probe, with how long after their probe.
    QList<std::pair<int, qint64>> m_lateHeard;
    std::optional<int> m_confirming;    // the address probed once more
    bool m_confirmedLate = false;       // its late answer came
    std::optional<int> m_silentBefore;  // the address probed last, when it did not answer
    QList<int> m_found;
    QList<int> m_garbled;
    QList<int> m_late;
    QList<int> m_skipped;
};

}  // namespace Ctl
