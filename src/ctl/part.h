// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "ctl/exchange.h"
#include "ctl/job.h"
#include "ctl/report.h"

namespace Ctl {

// What a subcommand runs on one port: a small object of its own over the port's exchange,
// which the session made before the port opened and starts once it is open. It fills in the
// port's result and says once, through ended(), how the command ended; a failure of the line
// itself ends the session without it.
class Part : public QObject {
    Q_OBJECT
public:
    Part(Exchange& exchange, const Job& job, Result& result);

    // The port is open: the command runs.
    virtual void start() = 0;
    // Ctrl+C: the command ends as interrupted.
    virtual void interrupt();

signals:
    void ended(int status, const QString& error);
    // What the operator is told while the command runs, on standard error.
    void notice(const QString& text);
    // watch: one line of what crossed the line, and its JSON.
    void watched(const QString& line, const QJsonObject& json);

protected:
    void finish(int status, const QString& error = {}) { emit ended(status, error); }
    // The frames the command sends are its result: each one, and the answer it got, as a line;
    // `shown` leaves out those that are only its checks.
    void echoFrames(std::function<bool(const QByteArray& frame)> shown = {});

    Exchange& m_exchange;
    const Job& m_job;
    Result& m_result;

private:
    bool m_echoing = false;  // the frame under way is one of those shown
};

// How a subcommand's part is made for one port.
using MakePart = std::function<std::unique_ptr<Part>(Exchange&, const Job&, Result&)>;

// A part of its own kind: `Kind(exchange, job, result)`.
template <typename Kind>
MakePart partOf() {
    return [](Exchange& exchange, const Job& job, Result& result) -> std::unique_ptr<Part> {
        return std::make_unique<Kind>(exchange, job, result);
    };
}

}  // namespace Ctl
