// SPDX-License-Identifier: MIT
#include "ctl/scan.h"

#include <QJsonArray>
#include <QTimer>
#include <algorithm>

#include "protocol/describe.h"

namespace Ctl {

namespace {

// How often a long scan says where it is, when no board answered in the meantime.
constexpr qint64 kScanProgressMs = 2000;

}  // namespace

ScanPart::ScanPart(Exchange& exchange, const Job& job, Result& result)
    : Part(exchange, job, result) {
    m_result.addressed = false;
    connect(&m_exchange, &Exchange::frameSent, this, [this](const QByteArray& frame) {
        m_probedAt.insert(quint8(frame.at(Wire::FramePos::kAddress)), m_scanClock.elapsed());
    });
    connect(&m_exchange, &Exchange::answerTaken, this,
            [this] { m_heardAt = m_scanClock.elapsed(); });
    connect(&m_exchange, &Exchange::lateAnswer, this, [this](const Receive::Request& request) {
        const int id = quint8(request.frame.at(Wire::FramePos::kAddress));
        if (m_confirming) {
            m_confirmedLate = m_confirmedLate || id == *m_confirming;
            return;
        }
        m_lateHeard.push_back({id, m_scanClock.elapsed() - m_probedAt.value(id)});
    });
}

// The input read, which every board answers and which changes nothing.
Setter ScanPart::probeFrame() const {
    return {m_job.channel(), [](const Module1::Target& to) {
                return Module1::SendIo(to, Wire::IoFunction::ReadIn1In2);
            }};
}

// One address at a time: an answer to the input read, which every board defines and which
// changes nothing, means a board is there. No address is reported on one answer: a board slower
// than the timeout answers the address before while the next one is probed, and another
// board's answer may come at any time. Each address answered is probed once more, with nothing
// else on the line, and reported only on its second answer; where that does not come, the
// first may have been the late answer of the silent address before, which is probed once more
// in turn.
void ScanPart::scan(int id) {
    if (id == m_job.scan.first) {
        m_scanProgress.start();
        m_scanClock.start();
        emit notice(QStringLiteral("探测设备ID %1 到 %2，每个地址最多等待 %3 毫秒")
                        .arg(m_job.scan.first)
                        .arg(m_job.scan.last)
                        .arg(m_exchange.answerTimeout()));
    } else if (m_scanProgress.elapsed() >= kScanProgressMs) {
        m_scanProgress.start();
        emit notice(QStringLiteral("正在探测地址 %1（%2 到 %3）")
                        .arg(id)
                        .arg(m_job.scan.first)
                        .arg(m_job.scan.last));
    }
    // The device-ID markers are no address: a frame "addressed" there sets or reads the ID of
    // every board on the line.
    while (Wire::isIdMarker(id) && id <= m_job.scan.last) {
        emit notice(QStringLiteral("跳过地址 %1：设定ID和读取ID帧的标记，不能作为地址").arg(id));
        m_skipped << id++;
        m_silentBefore.reset();
    }
    if (id > m_job.scan.last) {
        scanDone();
        return;
    }
    m_exchange.setAddress(quint8(id));
    m_exchange.clearNoise();
    m_exchange.send(probeFrame(), Wait::Probe, [this, id](const Answer& answer) {
        const QByteArray cut = m_exchange.cutAnswer();
        if (!answer && !cut.isEmpty()) {
            m_garbled << id;
            emit notice(QStringLiteral("地址 %1：只收到了不完整的应答（%2 字节：%3）")
                            .arg(id)
                            .arg(cut.size())
                            .arg(Wire::hexBytes(cut)));
        } else if (!answer && m_exchange.noise()) {
            m_garbled << id;
            emit notice(QStringLiteral("地址 %1：收到无法识别的字节（可能有两块板子使用同一地址）")
                            .arg(id));
        }
        const std::optional<int> before =
            std::exchange(m_silentBefore, answer ? std::nullopt : std::optional<int>(id));
        const qint64 tookAfterBefore = before ? m_heardAt - m_probedAt.value(*before) : 0;
        confirmLate([this, id, answered = bool(answer), before, tookAfterBefore] {
            if (!answered) {
                scanNext(id);
                return;
            }
            confirm(id, 0, [this, id, before, tookAfterBefore](Heard heard) {
                if (heard != Heard::Nothing || !before) {
                    if (heard == Heard::Nothing) {
                        emit notice(
                            QStringLiteral("地址 %1：再次探测时没有应答，不算作有应答").arg(id));
                    }
                    scanReport(id, heard);
                    scanNext(id);
                    return;
                }
                emit notice(QStringLiteral("地址 %1：再次探测时没有应答，第一次的应答可能是地址 %2 "
                                           "迟到的应答，再探测地址 %2")
                                .arg(id)
                                .arg(*before));
                confirm(*before, tookAfterBefore, [this, id, before](Heard heard) {
                    scanReport(*before, heard);
                    scanNext(id);
                });
            });
        });
    });
}

void ScanPart::scanNext(int id) {
    if (id < m_job.scan.last) {
        scan(id + 1);
        return;
    }
    scanDone();
}

void ScanPart::confirmLate(std::function<void()> then) {
    if (m_lateHeard.isEmpty()) {
        then();
        return;
    }
    const auto [id, took] = m_lateHeard.takeFirst();
    if (m_found.contains(id) || m_late.contains(id)) {
        confirmLate(then);
        return;
    }
    confirm(id, took, [this, id, then](Heard heard) {
        scanReport(id, heard);
        if (heard == Heard::Nothing) {
            emit notice(
                QStringLiteral("地址 %1：迟到的应答在再次探测时没有出现，不算作有应答").arg(id));
        }
        confirmLate(then);
    });
}

void ScanPart::confirm(int id, qint64 tookMs, std::function<void(Heard)> then) {
    m_exchange.setAddress(quint8(id));
    m_exchange.clearNoise();
    m_confirming = id;
    m_confirmedLate = false;
    m_exchange.send(probeFrame(), Wait::Probe, [this, id, tookMs, then](const Answer& answer) {
        const qint64 until = m_probedAt.value(id) + tookMs + tookMs / 2;
        const qint64 wait = answer || m_confirmedLate ? 0 : until - m_scanClock.elapsed();
        QTimer::singleShot(int(qMax<qint64>(0, wait)), this, [this, answered = bool(answer), then] {
            if (m_exchange.ended()) {
                return;
            }
            m_confirming.reset();
            then(answered ? Heard::InTime : m_confirmedLate ? Heard::Late : Heard::Nothing);
        });
    });
}

void ScanPart::scanReport(int id, Heard heard) {
    if (heard == Heard::InTime && !m_found.contains(id)) {
        m_found << id;
        m_late.removeAll(id);
        m_scanProgress.start();
        emit notice(QStringLiteral("设备ID %1 有应答").arg(id));
    } else if (heard == Heard::Late && !m_found.contains(id) && !m_late.contains(id)) {
        m_late << id;
        emit notice(QStringLiteral("地址 %1：应答来得太迟（等了 %2 毫秒之后），不算作有应答")
                        .arg(id)
                        .arg(m_exchange.answerTimeout()));
    }
}

void ScanPart::scanDone() {
    m_exchange.setAddress(m_job.id);
    std::sort(m_found.begin(), m_found.end());
    std::sort(m_late.begin(), m_late.end());
    QStringList found;
    QJsonArray ids;
    for (const int each : m_found) {
        found << QString::number(each);
        ids.append(each);
    }
    QJsonArray garbled;
    for (const int each : m_garbled) {
        garbled.append(each);
    }
    QJsonArray late;
    for (const int each : m_late) {
        late.append(each);
    }
    QJsonArray skipped;
    for (const int each : m_skipped) {
        skipped.append(each);
    }
    m_result.values.insert(QStringLiteral("ids"), ids);
    m_result.values.insert(QStringLiteral("garbled"), garbled);
    m_result.values.insert(QStringLiteral("late"), late);
    m_result.values.insert(QStringLiteral("skipped"), skipped);
    if (m_found.isEmpty()) {
        finish(kNoAnswer, QStringLiteral("设备ID %1 到 %2 都没有应答")
                              .arg(m_job.scan.first)
                              .arg(m_job.scan.last));
        return;
    }
    m_result.lines << QStringLiteral("有应答的设备ID：%1").arg(found.join(u'，'));
    finish(kOk);
}

}  // namespace Ctl
