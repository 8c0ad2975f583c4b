// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

#include "ctl/exchange.h"
#include "ctl/job.h"
#include "protocol/paramset.h"
#include "receive/framer.h"

namespace Ctl {

class BoardTest;
class Trace;

// What became of a command on one port.
struct Result {
    QString port;
    int id = 0;
    int status = kOk;
    QString error;          // in words, when status is not kOk
    QStringList lines;      // what the operator reads
    QJsonObject values;     // what --json adds
    QStringList stats;      // --stats: the line's statistics in words, once the port is closed
    bool addressed = true;  // the command went to one address, which --json reports as "id"
};

// One port's run of a command: its exchange with the board and the subcommand's script on it
// (the row of subcommands() for the job's command names the script).
class Session : public QObject {
    Q_OBJECT
public:
    Session(const Job& job, const QString& port, Trace* trace, QObject* parent = nullptr);

    // Opens the port and runs the command; finished() follows, once.
    void start();
    // Ctrl+C: watch ends as it should, any other command as interrupted.
    void interrupt();
    const Result& result() const { return m_result; }

    // The subcommands' scripts.
    void id();
    void setId();
    void params();
    void set();
    // The frame of a command of one frame, which is its result.
    void sendOne();
    void inputs();
    void scanAll();
    void apply();
    void watch();
    void test();
    // The station's test of the board, its record complete once test has finished; nullptr for
    // other commands.
    const BoardTest* station() const { return m_station; }
    void replay();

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
    Setter motorFrame(Send send) const;
    void readId();
    // What a second probe of an address heard.
    enum class Heard { InTime, Late, Nothing };
    void scan(int id);
    void scanNext(int id);
    // Probes `id` once more, nothing else sent meanwhile; an answer that comes after the timeout
    // is waited for until half as long again as `tookMs`, the time its first answer took.
    void confirm(int id, qint64 tookMs, std::function<void(Heard)> then);
    // Confirms each address answered late during a probe, then goes on.
    void confirmLate(std::function<void()> then);
    void scanReport(int id, Heard heard);
    void scanDone();
    void readBack();
    const ParamSet& paramSet() const { return m_job.paramSets.at(m_result.port); }
    QString applyInterrupted() const;
    void watchRow(const Receive::RecordRow& row);
    void watchBytes(const QByteArray& bytes, bool flush);
    void watchLine(const QByteArray& bytes, const QString& meaning);
    void replayFrame(size_t index);
    void replayed(size_t index, const Answer& answer);
    void replayDone();

    Job m_job;
    Trace* m_trace;
    Result m_result;
    Exchange m_exchange;
    bool m_echo = false;     // the command's result is the frames it sent
    bool m_echoing = false;  // and the frame under way is one of them
    bool m_done = false;
    Receive::Framer m_watchFramer{Receive::Framer::Stream::Frames};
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
    BoardTest* m_station = nullptr;
    QElapsedTimer m_replayClock;  // since the first frame replayed
    QJsonArray m_differences;
    int m_ignored = 0;
    int m_unanswered = 0;  // frames answered in the record and not now
};

}  // namespace Ctl
