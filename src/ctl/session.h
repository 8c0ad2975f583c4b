// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>

#include "ctl/job.h"
#include "ctl/paramset.h"
#include "link/serialcontrol.h"
#include "receive/receiver.h"

namespace Ctl {

class Trace;

// What became of a command on one port.
struct Result {
    QString port;
    int id = 0;
    int status = kOk;
    QString error;          // in words, when status is not kOk
    QStringList lines;      // what the operator reads
    QJsonObject values;     // what --json adds
    bool addressed = true;  // the command went to one address, which --json reports as "id"
};

// One port's run of a command: its own serial control, receive side and device address, so
// that any number of ports run side by side in one process on one thread. Each frame is sent
// with its target (this port, this address, the setter's motor), and is written before the
// sender returns.
class Session : public QObject {
    Q_OBJECT
public:
    Session(const Job& job, const QString& port, Trace* trace, QObject* parent = nullptr);

    // Opens the port and runs the command; finished() follows, once.
    void start();
    // Ctrl+C: watch ends as it should, any other command as interrupted.
    void interrupt();
    const Result& result() const { return m_result; }

signals:
    void finished();
    // watch: one line of what crossed the line, and its JSON.
    void watched(const QString& line, const QJsonObject& json);
    // What the operator is told while the command runs (scan's progress), on standard error.
    void notice(const QString& text);

private:
    using Answer = std::optional<QByteArray>;
    using Then = std::function<void(const Answer&)>;

    // How a frame's answer is awaited.
    enum class Wait {
        Step,   // the answer the protocol defines, none being a failure; for a command without
                // one, the board's own answer or the line's turn, whichever comes first
        Last,   // as Step, but a command without a defined answer is done once written
        Probe,  // the answer the protocol defines; none is an answer too (scan)
    };

    // Sends one frame on this port and goes on with its answer.
    void exchange(const Setter& setter, Wait wait, Then then);
    void runAll(std::vector<Setter> setters, Wait lastWait, std::function<void()> then);
    void listen(std::function<void()> then);
    void frameSent(const Receive::Request& request);
    void answerCame(const QByteArray& answer, const std::optional<Receive::Request>& request);
    void noAnswer(const Receive::Request& request);
    void lateAnswer(const QByteArray& answer, const Receive::Request& request);
    // Goes on once the line has been quiet for an answer's time, or one timeout after `since`.
    void whenQuiet(qint64 since, std::function<void()> then);
    void answered(const Answer& answer);
    void finish(int status, const QString& error = {});
    bool isPending(const Receive::Request& request) const;
    Setter motorFrame(Send send) const;

    void run();
    void readId(std::optional<quint8> expected);
    void params();
    void set();
    void inputs();
    void scan(int id);
    void scanDone();
    void apply();
    void readBack();
    const ParamSet& paramSet() const { return m_job.paramSets.at(m_result.port); }
    QString applyInterrupted() const;
    void watchBytes(const QByteArray& bytes, bool flush);

    Job m_job;
    Trace* m_trace;
    Result m_result;
    SerialControl m_comm;
    Receive::Receiver m_receiver;
    quint8 m_address = 0;  // the device address of this port's frames
    QTimer m_settleTimer;
    QElapsedTimer m_clock;
    std::optional<Receive::Request> m_pending;
    Wait m_wait = Wait::Step;
    Then m_then;
    bool m_noise = false;  // bytes on the line that are no answer to what was asked
    bool m_echo = false;   // the command's result is the frames it sent
    bool m_done = false;
    QByteArray m_watchBytes;
    QList<QByteArray> m_sent;      // the frames this port sent, in order
    QElapsedTimer m_scanProgress;  // since scan last said where it is
    QList<int> m_found;
    QList<int> m_garbled;
    QList<int> m_late;
    QList<int> m_skipped;
};

}  // namespace Ctl
