// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "ctl/boardops.h"
#include "ctl/plan.h"

// The test station: a plan run on one board, step by step over the port's exchange, with a
// record of every step and a verdict for the board.
namespace Ctl {

class Exchange;

enum class Outcome { Pass, Fail, Error, Skipped };

// "PASS", "FAIL", "ERROR", "SKIPPED".
QString outcomeName(Outcome outcome);

// What backs a step that passed: the board's own answer, or only the frame written (the
// board's documentation defines no answer for it, none came, and a request the board answers
// afterwards showed that it is there).
enum class Evidence { None, Verified, Sent };
// "verified", "sent", or empty.
QString evidenceName(Evidence evidence);

// A step as the station records it: plain values, for the records on disk, a results store and
// a window that shows the steps as they run.
struct StepRecord {
    QString name;
    PlanStep::Kind kind = PlanStep::Kind::Wait;
    bool end = false;  // of the end section
    Outcome outcome = Outcome::Skipped;
    Evidence evidence = Evidence::None;
    QString measured;  // in words; empty where the step measures nothing
    QJsonValue measuredJson;
    QString limits;                      // in words, as the operator reads them
    std::vector<StepLimit> limitValues;  // as numbers with their unit
    std::optional<bool> answer;          // judge: the operator's yes or no
    QString answerText;                  // as the operator typed it
    QString message;                     // why it did not pass, or what it did
    qint64 started = 0;                  // ms since the epoch
    qint64 ms = 0;
    int attempt = 1;       // of a step the plan retries
    bool retried = false;  // another attempt followed: this one does not count to the verdict
};

struct BoardRecord {
    QString serial;
    QString station;
    QString socket;  // the station file's name of the socket; empty: none
    QString operatorName;
    QString port;
    QString plan;
    QString planSha256;
    std::map<QString, QByteArray> parameterFiles;  // each parameter file and its SHA-256
    QString version;                               // of the program that tested
    int address = 0;                               // the address the frames carry
    int boardId = 0;                               // the ID the board reported, or the address
    QString runId;                                 // the key of its record in the results store
    int attempt = 1;  // of this serial, as the results store counts them
    QString adapter;
    qint64 started = 0;
    qint64 ended = 0;
    std::vector<StepRecord> steps;
    Outcome verdict = Outcome::Pass;
    int status = 0;  // the exit status this board asks for

    QStringList failedSteps() const;
    // The steps that passed on a frame written, without an answer of their own.
    QStringList sentSteps() const;
};

QJsonObject stepJson(const StepRecord& step);
QJsonObject boardJson(const BoardRecord& board);
// A step's line as it runs, for the operator.
QString stepLine(const BoardRecord& board, const StepRecord& step, bool namePort);

// A question the station puts to the operator, naming the board it is about.
struct OperatorQuestion {
    QString port;
    QString serial;
    QString text;
    QString picture;     // a file to look at, or empty
    bool yesNo = false;  // judge: yes or no; else Enter goes on
};
enum class OperatorReply { Go, Yes, No, Ended };

// Who answers the station's questions: a terminal today, a window's buttons later. A question
// is answered only after it was put, and only for its own board.
class OperatorAnswers {
public:
    using Answered = std::function<void(OperatorReply reply, const QString& typed)>;
    virtual ~OperatorAnswers() = default;
    // `answered` once, from the event loop; the ticket withdraws the question.
    virtual int ask(const OperatorQuestion& question, Answered answered) = 0;
    virtual void withdraw(int ticket) = 0;
};

// The operator at the terminal, on standard input, read on a thread of its own: one question
// shown at a time, naming its port and serial number, so that the line typed answers the
// question on screen; a line typed before its question was shown answers nothing.
class TerminalOperator : public QObject, public OperatorAnswers {
    Q_OBJECT
public:
    static TerminalOperator& instance();
    // Starts reading standard input, so that what is typed from now on is stamped as it comes;
    // the first question starts it too.
    void listen();
    int ask(const OperatorQuestion& question, Answered answered) override;
    void withdraw(int ticket) override;

private:
    TerminalOperator() = default;
    void line(bool entered, const QString& text, qint64 typedAt);
    void showFirst();

    struct Question {
        int ticket;
        OperatorQuestion question;
        Answered answered;
    };
    std::vector<Question> m_waiting;
    qint64 m_shownAt = -1;  // on the reader's clock; -1: the first question not yet shown
    int m_next = 0;
    bool m_ended = false;
    bool m_listening = false;
};

class StationRun : public QObject {
    Q_OBJECT
public:
    StationRun(Exchange& exchange, const Plan& plan, BoardRecord board, OperatorAnswers& answers,
               QObject* parent = nullptr);
    // A question still out is withdrawn: its answer has nobody to go to.
    ~StationRun() override;

    // Runs the plan; `openError` when the port could not be opened. finished() follows once
    // the end section has run.
    void start(const QString& openError);
    // Ctrl+C: the step under way ends as an error, the others are skipped and the end section
    // runs; a second Ctrl+C ends that too, its steps left undone.
    void interrupt();
    // The exchange cannot go on with the frame under way.
    void exchangeFailed(int status, const QString& error);
    const BoardRecord& record() const { return m_board; }
    // How long the end section waits for a lost port to come back.
    void setReturnWait(qint64 ms) { m_returnWaitMs = ms; }
    // Why the board did not pass, in words; empty when it did.
    QString failureText() const;

signals:
    // A step begins (again, for each attempt a plan's retry gives it).
    void stepStarted(const QString& name);
    void stepDone(const StepRecord& step);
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
    void runAsk();
    void runWait();
    void runSetId();
    void sendAndPass(qint16 channel,
                     std::function<Module1::SendResult(const Module1::Target&, qint16)> send);
    // The step's frame got no answer of its own: the step ends a run of such steps with a
    // request the board answers, or leaves that to the next.
    void sentWithoutAnswer();
    void concludeOp(const OpResult& result, const QString& passed);
    void release(bool backed);

    Exchange& m_exchange;
    OperatorAnswers& m_answers;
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
    std::vector<size_t> m_held;  // steps only sent, not yet backed by an answer: kept back
    bool m_answered = false;     // the board has answered anything
    bool m_holding = false;      // the step concluding is kept back
    bool m_confirming = false;   // the step awaits the request that shows the board is there
    bool m_neverAnswered = false;
    qint64 m_returnWaitMs = 5000;
    bool m_waitedReturn = false;  // the end section has waited for the lost port
    bool m_awaitingReturn = false;
    bool m_returned = false;         // the lost port came back
    bool m_motorsUnstopped = false;  // the end section could not reach the board
};

}  // namespace Ctl
