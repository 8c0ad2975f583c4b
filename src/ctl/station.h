// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QTimer>
#include <functional>
#include <vector>

#include "ctl/plan.h"

// The test station: a plan run on one board, step by step over the port's exchange, with a
// record of every step and a verdict for the board.
namespace Ctl {

class Exchange;

enum class Outcome { Pass, Fail, Error, Skipped };

// "PASS", "FAIL", "ERROR", "SKIPPED".
QString outcomeName(Outcome outcome);

struct StepRecord {
    QString name;
    PlanStep::Kind kind = PlanStep::Kind::Wait;
    bool end = false;  // of the end section
    Outcome outcome = Outcome::Skipped;
    QString measured;  // in words; empty where the step measures nothing
    QJsonValue measuredJson;
    QString limits;
    QString message;     // why it did not pass, or what it did
    qint64 started = 0;  // ms since the epoch
    qint64 ms = 0;
    int attempt = 1;       // of a step the plan retries
    bool retried = false;  // another attempt followed: this one does not count to the verdict
};

struct BoardRecord {
    QString serial;
    QString station;
    QString operatorName;
    QString port;
    QString plan;
    QString runId;    // the key of its record in the results store
    int attempt = 1;  // of this serial, as the results store counts them
    QString adapter;
    int boardId = 0;  // the address the frames carry, or the ID the board reported
    qint64 started = 0;
    qint64 ended = 0;
    std::vector<StepRecord> steps;
    Outcome verdict = Outcome::Pass;
    int status = 0;  // the exit status this board asks for

    QStringList failedSteps() const;
};

QJsonObject stepJson(const StepRecord& step);
QJsonObject boardJson(const BoardRecord& board);
// A step's line as it runs, for the operator.
QString stepLine(const BoardRecord& board, const StepRecord& step, bool namePort);

// The operator's Enter on standard input, read on a thread of its own and handed out in the
// event loop: each line answers the prompt that has waited longest, whichever board's it is.
class OperatorInput : public QObject {
    Q_OBJECT
public:
    // The one reader of the process's standard input, started at its first use.
    static OperatorInput& instance();
    // `answered(true)` at the next Enter, `answered(false)` once the input has ended; the
    // ticket withdraws the question.
    int ask(std::function<void(bool entered)> answered);
    void withdraw(int ticket);

private:
    OperatorInput() = default;
    void line(bool entered);

    struct Question {
        int ticket;
        std::function<void(bool)> answered;
    };
    std::vector<Question> m_waiting;
    int m_next = 0;
    bool m_ended = false;
};

class StationRun : public QObject {
    Q_OBJECT
public:
    StationRun(Exchange& exchange, const Plan& plan, BoardRecord board, QObject* parent = nullptr);

    // Runs the plan; `openError` when the port could not be opened. finished() follows once
    // the end section has run.
    void start(const QString& openError);
    // Ctrl+C: the step under way ends as an error, the others are skipped and the end section
    // runs; a second Ctrl+C ends that too, its steps left undone.
    void interrupt();
    // The exchange cannot go on with the frame under way.
    void exchangeFailed(int status, const QString& error);
    const BoardRecord& record() const { return m_board; }
    // Why the board did not pass, in words; empty when it did.
    QString failureText() const;

signals:
    void stepDone(const StepRecord& step);
    // What the operator must read at a prompt.
    void notice(const QString& text);
    void finished();

private:
    const std::vector<PlanStep>& section() const;
    const PlanStep& step() const { return section().at(m_index); }
    void runNext();
    void begin(const PlanStep& step);
    void skip(const PlanStep& step, const QString& why);
    void conclude(Outcome outcome, const QString& message = {}, const QString& measured = {},
                  const QJsonValue& measuredJson = {});
    void complete();
    // Calls `then` unless the step it was started for has ended meanwhile.
    std::function<void()> guarded(std::function<void()> then);
    void readParams(std::function<void(const QByteArray& readout)> then);
    void runApply();
    void runSet();
    void runRead();
    void runInputs();
    void runId();
    void runPrompt();
    void sendAndPass(qint16 channel,
                     std::function<Module1::SendResult(const Module1::Target&, qint16)> send);

    Exchange& m_exchange;
    const Plan& m_plan;
    BoardRecord m_board;
    bool m_inEnd = false;
    size_t m_index = 0;
    bool m_active = false;
    int m_token = 0;
    bool m_stopSteps = false;  // a step failed: the rest are skipped
    bool m_portLost = false;
    int m_lineStatus = 0;  // kNoAnswer, kPortFailed
    int m_interrupts = 0;
    int m_ticket = -1;
    int m_attempt = 1;  // of the step under way
    bool m_retryPending = false;
    QString m_openError;
    QElapsedTimer m_clock;
    QElapsedTimer m_stepClock;
    QTimer m_timer;
    StepRecord m_current;
};

}  // namespace Ctl
