// SPDX-License-Identifier: MIT
#include "results/recorder.h"

#include <QMetaObject>
#include <QUuid>

namespace Results {

namespace {

// Records sent in one turn; a long queue goes in turns so that memory stays bounded.
constexpr int kPushBatch = 200;

}  // namespace

// The sending thread's own connections to the local file and to the server.
class Forwarder : public QObject {
public:
    // Opens nothing: it runs on the recorder's thread, while both connections are first opened by
    // send() on the sending thread.
    Forwarder(QString localPath, ServerAddress address)
        : m_localPath(std::move(localPath)), m_address(std::move(address)) {}

    Recorder::Outcome send() {
        if (!m_local) {
            QString error;
            m_local = Store::openLocal(m_localPath, &error);
            if (!m_local) {
                Recorder::Outcome outcome;
                outcome.error = error;
                return outcome;
            }
        }
        return forwardWaiting(*m_local, m_server, m_address);
    }
    // Run through the sending thread's event loop by ~Recorder, so the connections close on the
    // thread that opened them.
    void close() {
        m_server.reset();
        m_local.reset();
    }

private:
    QString m_localPath;
    ServerAddress m_address;
    std::unique_ptr<Store> m_local;
    std::unique_ptr<Store> m_server;
};

QString waitingText(int count) {
    return QStringLiteral("待上传 %1 条").arg(count);
}

// Sends until nothing waits or a step fails. `server` is the caller's, so an open connection
// serves the next call too, and one reset here is reopened then. With 450 waiting, the batches are
// 200, 200 and 50, and an empty one ends the loop.
Recorder::Outcome forwardWaiting(Store& local, std::unique_ptr<Store>& server,
                                 const ServerAddress& address) {
    Recorder::Outcome outcome;
    outcome.stored = true;
    QString reason;
    if (!server) {
        server = Store::openServer(address, &reason);
    }
    Store* line = server.get();
    while (line) {
        const std::vector<RunRow> batch = local.waiting(kPushBatch);
        if (batch.empty()) {
            break;
        }
        for (RunRow run : batch) {
            // Kept under its run id: a record sent before, whose mark here was lost, is not
            // stored twice.
            if (!line->add(run, &reason)) {
                server.reset();
                line = nullptr;
                break;
            }
            // Marked only after the server has it: a stop between the two leaves the record
            // waiting, to be sent again, rather than lost.
            if (!local.markSent(run.uuid, &reason)) {
                outcome.error = reason;
                line = nullptr;
                break;
            }
            ++outcome.sent;
        }
    }
    outcome.waiting = local.totals().waiting;
    if (outcome.waiting > 0) {
        outcome.note = QStringLiteral("%1（%2）").arg(waitingText(outcome.waiting), reason);
    }
    return outcome;
}

Recorder::Recorder() {
    qRegisterMetaType<Results::Recorder::Outcome>();
}

Recorder::~Recorder() {
    if (m_forwarder) {
        // The blocking call queues behind the sends already posted, so those finish while `this`,
        // which they capture, still exists. The forwarder is deleted only once its thread has
        // ended.
        QMetaObject::invokeMethod(
            m_forwarder, [forwarder = m_forwarder] { forwarder->close(); },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        delete m_forwarder;
    }
}

// The server is not contacted here. The other methods use m_local unchecked, so they may be called
// only after this returned true.
bool Recorder::open(const QString& localPath, const std::optional<ServerAddress>& server,
                    QString* error) {
    m_local = Store::openLocal(localPath, error);
    m_address = server;
    m_localPath = localPath;
    return m_local != nullptr;
}

int Recorder::attempts(const QString& serial) {
    int used = m_local->attempts(serial).value_or(0);
    // After a miss the server is left alone for kServerRetryMs, so that an unreachable one does
    // not delay every board.
    if (!m_address || (m_serverMissed.isValid() && m_serverMissed.elapsed() < kServerRetryMs)) {
        return used;
    }
    QString ignored;
    if (!m_server) {
        m_server = Store::openServer(*m_address, &ignored);
    }
    const std::optional<int> there = m_server ? m_server->attempts(serial) : std::nullopt;
    if (!there) {
        // A connection that stopped answering is opened anew next time.
        m_server.reset();
        m_serverMissed.start();
        return used;
    }
    m_serverMissed.invalidate();
    // Either side may know more: 2 here and 3 on the server give 3.
    return std::max(used, *there);
}

Recorder::Outcome Recorder::record(RunRow run) {
    Outcome outcome;
    if (run.uuid.isEmpty()) {
        run.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    outcome.stored = m_local->add(run, &outcome.error);
    outcome.waiting = m_local->totals().waiting;
    if (!outcome.stored || !m_address) {
        return outcome;
    }
    // Made with the first stored record that has a server to go to, and without a parent, since a
    // QObject with one cannot change threads.
    if (!m_forwarder) {
        m_forwarder = new Forwarder(m_localPath, *m_address);
        m_forwarder->moveToThread(&m_thread);
        m_thread.start();
    }
    QMetaObject::invokeMethod(
        m_forwarder,
        [this, forwarder = m_forwarder] {
            const Outcome sent = forwarder->send();
            // Hops back to the recorder's thread, so forwarded() is emitted there and not on the
            // sending thread.
            QMetaObject::invokeMethod(
                this, [this, sent] { emit forwarded(sent); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    // Returned before the sending is done: `waiting` was counted beforehand, and what was sent
    // comes with forwarded().
    return outcome;
}

void Recorder::waitForForwarding() {
    if (m_forwarder) {
        // An empty call queued behind the earlier sends: when it returns they are done, though
        // their forwarded() signals may still wait in the recorder's event loop.
        QMetaObject::invokeMethod(
            m_forwarder, [] {}, Qt::BlockingQueuedConnection);
    }
}

Recorder::Outcome Recorder::push() {
    if (!m_address) {
        Outcome outcome;
        outcome.error = QStringLiteral("没有给出服务器（--db-server）");
        return outcome;
    }
    // Runs on the caller's thread and blocks it, sharing m_server with attempts().
    return forwardWaiting(*m_local, m_server, *m_address);
}

}  // namespace Results
