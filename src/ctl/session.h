// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <memory>

#include "ctl/exchange.h"
#include "ctl/job.h"
#include "ctl/part.h"
#include "ctl/report.h"

namespace Ctl {

class BoardTest;
class Trace;

// One port's run of a command: it opens the port's exchange, starts the subcommand's part on
// it (the row of subcommands() for the job's command names the part; test runs the station)
// and keeps the port's result.
class Session : public QObject {
    Q_OBJECT
public:
    Session(const Job& job, const QString& port, Trace* trace, QObject* parent = nullptr);

    // Opens the port and runs the command; finished() follows, once.
    void start();
    // Ctrl+C: watch ends as it should, any other command as interrupted.
    void interrupt();
    const Result& result() const { return m_result; }

    void test();
    // The station's test of the board, its record complete once test has finished; nullptr for
    // other commands.
    const BoardTest* station() const { return m_station; }

signals:
    void finished();
    // watch: one line of what crossed the line, and its JSON.
    void watched(const QString& line, const QJsonObject& json);
    // What the operator is told while the command runs (scan's progress), on standard error.
    void notice(const QString& text);
    // test: a step done, as the operator reads it and as --json gives it.
    void progress(const QString& line, const QJsonObject& json);

private:
    void finish(int status, const QString& error = {});

    Job m_job;
    Result m_result;
    Exchange m_exchange;
    std::unique_ptr<Part> m_part;
    bool m_done = false;
    BoardTest* m_station = nullptr;
};

}  // namespace Ctl
