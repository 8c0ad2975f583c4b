// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QThread>
#include <memory>
#include <optional>

#include "results/store.h"

// Where every finished board goes: the station's own store first, then the line's server when
// one is named (store and forward). A server that cannot be reached costs a note; its records
// wait in the local store and go with the next board or `kerv-ctl results push`.
namespace Results {

class Forwarder;

class Recorder : public QObject {
    Q_OBJECT
public:
    Recorder();
    ~Recorder() override;

    // The local store must open; the server is tried at each board.
    bool open(const QString& localPath, const std::optional<ServerAddress>& server, QString* error);

    struct Outcome {
        bool stored = false;
        QString error;  // why the board could not be stored
        QString note;   // what the operator is told of the server ("待上传 N 条")
        int sent = 0;
        int waiting = 0;
    };
    // The one call for a finished board, from every program that runs the station: stored in
    // the local store at once; what waits is sent on by a thread of its own, so that a server
    // slow to answer never holds up the boards still under test (forwarded() tells how it went).
    Outcome record(RunRow run);
    // Sends every waiting record now, on the caller's thread.
    Outcome push();
    // Waits until what record() started sending has been sent or given up.
    void waitForForwarding();

    // The attempts the serial has used, here and on the server where it is reached. A server
    // that could not be reached is not tried again for a while (kServerRetryMs), so that a
    // station whose server is away asks only its own store, at once.
    int attempts(const QString& serial);
    static constexpr qint64 kServerRetryMs = 60000;
    Store& local() { return *m_local; }
    bool hasServer() const { return m_address.has_value(); }

signals:
    void forwarded(const Results::Recorder::Outcome& outcome);

private:
    std::unique_ptr<Store> m_local;
    std::unique_ptr<Store> m_server;  // this thread's connection, for push() and attempts()
    QElapsedTimer m_serverMissed;     // since attempts() last failed to reach the server
    std::optional<ServerAddress> m_address;
    QString m_localPath;
    QThread m_thread;
    Forwarder* m_forwarder = nullptr;
};

// "待上传 N 条".
QString waitingText(int count);

// Sends the records of `local` that wait, through `server` (connected, or reconnected, here).
Recorder::Outcome forwardWaiting(Store& local, std::unique_ptr<Store>& server,
                                 const ServerAddress& address);

}  // namespace Results
