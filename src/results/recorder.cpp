// SPDX-License-Identifier: MIT
#include "results/recorder.h"

#include <QUuid>

namespace Results {

namespace {

// Records sent in one turn; a long queue goes in turns so that memory stays bounded.
constexpr int kPushBatch = 200;

}  // namespace

QString waitingText(int count) {
    return QStringLiteral("待上传 %1 条").arg(count);
}

bool Recorder::open(const QString& localPath, const std::optional<ServerAddress>& server,
                    QString* error) {
    m_local = Store::openLocal(localPath, error);
    m_address = server;
    return m_local != nullptr;
}

Store* Recorder::server(QString* error) {
    if (!m_address) {
        *error = QStringLiteral("没有给出服务器（--db-server）");
        return nullptr;
    }
    if (!m_server) {
        m_server = Store::openServer(*m_address, error);
    }
    return m_server.get();
}

int Recorder::attempts(const QString& serial) {
    int used = m_local->attempts(serial);
    QString ignored;
    if (m_address) {
        if (Store* line = server(&ignored)) {
            used = std::max(used, line->attempts(serial));
        }
    }
    return used;
}

Recorder::Outcome Recorder::record(RunRow run) {
    Outcome outcome;
    if (run.uuid.isEmpty()) {
        run.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    outcome.stored = m_local->add(run, &outcome.error);
    if (!outcome.stored || !m_address) {
        outcome.waiting = m_local->totals().waiting;
        return outcome;
    }
    const Outcome pushed = push();
    outcome.sent = pushed.sent;
    outcome.waiting = pushed.waiting;
    outcome.note = pushed.note;
    return outcome;
}

Recorder::Outcome Recorder::push() {
    Outcome outcome;
    outcome.stored = true;
    QString reason;
    Store* line = server(&reason);
    while (line) {
        const std::vector<RunRow> batch = m_local->waiting(kPushBatch);
        if (batch.empty()) {
            break;
        }
        for (RunRow run : batch) {
            // Kept under its run id: a record sent before, whose mark here was lost, is not
            // stored twice.
            if (!line->add(run, &reason)) {
                m_server.reset();
                line = nullptr;
                break;
            }
            if (!m_local->markSent(run.uuid, &reason)) {
                outcome.error = reason;
                line = nullptr;
                break;
            }
            ++outcome.sent;
        }
    }
    outcome.waiting = m_local->totals().waiting;
    if (outcome.waiting > 0) {
        outcome.note = QStringLiteral("%1（%2）").arg(waitingText(outcome.waiting), reason);
    }
    return outcome;
}

}  // namespace Results
