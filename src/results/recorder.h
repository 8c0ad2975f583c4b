// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "results/store.h"

// Where every finished board goes: the station's own store first, then the line's server when
// one is named (store and forward). A server that cannot be reached costs a note; its records
// wait in the local store and go with the next board or `kerv-ctl results push`.
namespace Results {

class Recorder {
public:
    // The local store must open; the server is tried here and again at each board.
    bool open(const QString& localPath, const std::optional<ServerAddress>& server, QString* error);

    struct Outcome {
        bool stored = false;
        QString error;  // why the board could not be stored
        QString note;   // what the operator is told of the server ("待上传 N 条")
        int sent = 0;
        int waiting = 0;
    };
    // The one call for a finished board, from every program that runs the station.
    Outcome record(RunRow run);
    // Sends every waiting record; the note says what still waits and why.
    Outcome push();

    // The attempts the serial has used, here and on the server where it is reached.
    int attempts(const QString& serial);
    Store& local() { return *m_local; }
    bool hasServer() const { return m_address.has_value(); }
    // The server's store, connected now; nullptr with the reason in `error`.
    Store* server(QString* error);

private:
    std::unique_ptr<Store> m_local;
    std::unique_ptr<Store> m_server;
    std::optional<ServerAddress> m_address;
};

// "待上传 N 条".
QString waitingText(int count);

}  // namespace Results
