// SPDX-License-Identifier: MIT
#include "ctl/station.h"

#include <QDateTime>
#include <QJsonArray>
#include <QMetaObject>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

#include "ctl/exchange.h"
#include "ctl/job.h"
#include "ctl/report.h"
#include "protocol/catalogue.h"
#include "protocol/describe.h"

namespace Ctl {

namespace {

using Kind = PlanStep::Kind;

// How often an input that must change is read again while its step waits for it.
constexpr int kInputPollMs = 100;

// Wall-clock milliseconds, used only to stamp when something started. Durations come from elapsed
// timers instead, so a clock set during a run does not distort them.
qint64 now() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Local time with its offset from UTC, so that the records of stations in several time zones
// still compare.
QString isoTime(qint64 msecs) {
    // The offset applied is the one in force when the text is made, not the one in force at
    // `msecs`. The instant stays right either way, because the offset is written with it.
    return QDateTime::fromMSecsSinceEpoch(msecs)
        .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
        .toString(Qt::ISODateWithMs);
}

}  // namespace

// These words go into the JSON record and the operator's line alike. stepLine() pads them to seven
// characters, the length of SKIPPED, so a longer word would break its columns.
QString outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Pass:
            return QStringLiteral("PASS");
        case Outcome::Fail:
            return QStringLiteral("FAIL");
        case Outcome::Error:
            return QStringLiteral("ERROR");
        case Outcome::Skipped:
            return QStringLiteral("SKIPPED");
    }
    return {};
}

// Evidence::None gives an empty string, which stepJson() writes as null.
QString evidenceName(Evidence evidence) {
    switch (evidence) {
        case Evidence::Verified:
            return QStringLiteral("verified");
        case Evidence::Sent:
            return QStringLiteral("sent");
        case Evidence::None:
            break;
    }
    return {};
}

// The steps that passed without the board answering the command itself. No check of `retried` is
// needed, since conclude() retries only failures and errors. The list is settled only after
// StationRun::complete(), because release() can still turn such a pass into an error.
QStringList BoardRecord::sentSteps() const {
    QStringList names;
    for (const StepRecord& step : steps) {
        if (step.outcome == Outcome::Pass && step.evidence == Evidence::Sent) {
            names << step.name;
        }
    }
    return names;
}

// An attempt that was tried again does not count, so a step that failed once and then passed is
// not listed, and one that used up its retries is listed once, for its last attempt. Skipped steps
// are left out as well.
QStringList BoardRecord::failedSteps() const {
    QStringList names;
    for (const StepRecord& step : steps) {
        if (!step.retried && (step.outcome == Outcome::Fail || step.outcome == Outcome::Error)) {
            names << step.name;
        }
    }
    return names;
}

// Each key is present for every step, and what does not apply is written as null, so a reader of
// the record can tell "no limits" or "no answer" from an empty value.
QJsonObject stepJson(const StepRecord& step) {
    QJsonArray limits;
    for (const StepLimit& limit : step.limitValues) {
        limits.append(QJsonObject{{QStringLiteral("name"), limit.name},
                                  {QStringLiteral("min"), limit.low},
                                  {QStringLiteral("max"), limit.high},
                                  {QStringLiteral("unit"),
                                   limit.unit.isEmpty() ? QJsonValue() : QJsonValue(limit.unit)}});
    }
    const QString evidence = evidenceName(step.evidence);
    return {
        {QStringLiteral("name"), step.name},
        {QStringLiteral("do"), kindName(step.kind)},
        {QStringLiteral("section"), step.end ? QStringLiteral("end") : QStringLiteral("step")},
        {QStringLiteral("outcome"), outcomeName(step.outcome)},
        {QStringLiteral("evidence"), evidence.isEmpty() ? QJsonValue() : QJsonValue(evidence)},
        {QStringLiteral("measured"), step.measuredJson},
        {QStringLiteral("limits"), limits.isEmpty() ? QJsonValue() : QJsonValue(limits)},
        {QStringLiteral("limits_text"),
         step.limits.isEmpty() ? QJsonValue() : QJsonValue(step.limits)},
        {QStringLiteral("answer"),
         step.answer ? QJsonValue(*step.answer ? QStringLiteral("yes") : QStringLiteral("no"))
                     : QJsonValue()},
        {QStringLiteral("message"),
         step.message.isEmpty() ? QJsonValue() : QJsonValue(step.message)},
        {QStringLiteral("start"), isoTime(step.started)},
        {QStringLiteral("ms"), step.ms},
        {QStringLiteral("attempt"), step.attempt},
        {QStringLiteral("retried"), step.retried},
    };
}

// `failed` and `sent` are worked out from the steps here rather than stored, so they agree with
// the steps as they stand at the call. Call it after the run has finished: the end time, the
// verdict and held steps are settled only in StationRun::complete().
QJsonObject boardJson(const BoardRecord& board) {
    QJsonArray steps;
    for (const StepRecord& step : board.steps) {
        steps.append(stepJson(step));
    }
    QJsonArray failed;
    for (const QString& name : board.failedSteps()) {
        failed.append(name);
    }
    QJsonArray sent;
    for (const QString& name : board.sentSteps()) {
        sent.append(name);
    }
    QJsonObject files;
    for (const auto& [name, sha] : board.parameterFiles) {
        files.insert(name, QString::fromLatin1(sha));
    }
    QJsonObject json{
        {QStringLiteral("plan_sha256"), board.planSha256},
        {QStringLiteral("parameter_files"), files},
        {QStringLiteral("version"), board.version},
        {QStringLiteral("address"), board.address},
        {QStringLiteral("sent"), sent},
        {QStringLiteral("serial"), board.serial},
        {QStringLiteral("run_id"), board.runId},
        {QStringLiteral("attempt"), board.attempt},
        {QStringLiteral("station"), board.station},
        {QStringLiteral("operator"), board.operatorName},
        {QStringLiteral("port"), board.port},
        {QStringLiteral("plan"), board.plan},
        {QStringLiteral("board_id"), board.boardId},
        {QStringLiteral("start"), isoTime(board.started)},
        {QStringLiteral("end"), isoTime(board.ended)},
        {QStringLiteral("ms"), board.ended - board.started},
        {QStringLiteral("verdict"), outcomeName(board.verdict)},
        {QStringLiteral("failed"), failed},
        {QStringLiteral("steps"), steps},
    };
    // Unlike the other keys, this one is left out altogether when there is no value.
    if (!board.socket.isEmpty()) {
        json.insert(QStringLiteral("socket"), board.socket);
    }
    return json;
}

// `namePort` puts the port before the serial number, to tell apart lines that concern different
// ports.
QString stepLine(const BoardRecord& board, const StepRecord& step, bool namePort) {
    QString line = namePort ? QStringLiteral("%1 %2：").arg(board.port, board.serial)
                            : QStringLiteral("%1：").arg(board.serial);
    // The negative width pads on the right, so PASS takes as much room as SKIPPED and the step
    // names line up.
    line += QStringLiteral("%1 %2%3")
                .arg(outcomeName(step.outcome), -7)
                .arg(step.end ? QStringLiteral("结束 ") : QString(), step.name);
    if (!step.measured.isEmpty()) {
        line += QStringLiteral("  测得 %1").arg(step.measured);
    }
    if (!step.limits.isEmpty()) {
        line += QStringLiteral("  限值 %1").arg(step.limits);
    }
    if (step.outcome == Outcome::Pass && step.evidence == Evidence::Sent) {
        line += QStringLiteral("  仅发送（板子没有应答此命令，随后确认板子在线）");
    }
    if (step.outcome != Outcome::Skipped) {
        line += QStringLiteral("  %1 毫秒").arg(step.ms);
    }
    if (!step.message.isEmpty()) {
        line += QStringLiteral("  %1").arg(step.message);
    }
    // The attempt is named only where there was more than one. A step that fails once and then
    // passes gives a line for attempt 1 marked as retried and a line for attempt 2; a step that
    // passes at once gives neither remark.
    if (step.retried) {
        line += QStringLiteral("  （第 %1 次，重试）").arg(step.attempt);
    } else if (step.attempt > 1) {
        line += QStringLiteral("  （第 %1 次）").arg(step.attempt);
    }
    return line;
}

namespace {

// Milliseconds on the monotonic clock. The reader thread stamps typed lines with it and
// showFirst() stamps questions with it, so the two can be compared even if the wall clock is set
// in between.
qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Spaces around the word and its case do not matter. Anything else, an empty line included, gives
// nullopt, and line() then asks again instead of taking it for a no.
std::optional<OperatorReply> yesOrNo(const QString& typed) {
    const QString word = typed.trimmed().toLower();
    if (word == QStringLiteral("是") || word == QStringLiteral("y") ||
        word == QStringLiteral("yes")) {
        return OperatorReply::Yes;
    }
    if (word == QStringLiteral("否") || word == QStringLiteral("n") ||
        word == QStringLiteral("no")) {
        return OperatorReply::No;
    }
    return std::nullopt;
}

}  // namespace

TerminalOperator& TerminalOperator::instance() {
    // Never destroyed: the reader thread may still wait on the input when the program ends.
    static TerminalOperator* input = new TerminalOperator;
    return *input;
}

// Starts the reader thread on the first question and not again: m_listening stays set even after
// the input has ended. The thread does not touch the queue of questions itself; it posts each line
// to this object's thread, which is why the queue needs no lock.
void TerminalOperator::listen() {
    if (m_listening) {
        return;
    }
    m_listening = true;
    std::thread([this] {
        char buffer[1024];
        bool entered = true;
        while (entered) {
            // A line of any length, read in pieces up to its end or the input's.
            std::string typed;
            // One call reads at most 1023 characters, so a line of 1500 arrives in two pieces and
            // is joined before it is handed on.
            while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
                typed += buffer;
                if (typed.back() == '\n') {
                    break;
                }
            }
            // Nothing read at all means the end of the input. A last line without a newline still
            // counts as entered; the pass after it finds nothing, reports the end and leaves the
            // loop.
            entered = !typed.empty();
            // Stamped as it is read: the reader always waits, so this is when Enter came.
            const qint64 typedAt = steadyMs();
            const QString text =
                QString::fromLocal8Bit(typed.data(), qsizetype(typed.size())).trimmed();
            // The values are captured by copy, as the reader goes on to its next line while this
            // call waits for the object's event loop.
            QMetaObject::invokeMethod(
                this, [this, entered, text, typedAt] { line(entered, text, typedAt); },
                Qt::QueuedConnection);
        }
    }).detach();
}

// Queues a question and returns its ticket for withdraw(), or -1 when the input has ended and
// there is nothing to withdraw. `answered` is not called from within ask(): StationRun::runAsk()
// stores the returned ticket, and a callback that ran first would have its reset of m_ticket
// overwritten.
int TerminalOperator::ask(const OperatorQuestion& question, Answered answered) {
    listen();
    if (m_ended) {
        QMetaObject::invokeMethod(
            this, [answered] { answered(OperatorReply::Ended, {}); }, Qt::QueuedConnection);
        return -1;
    }
    m_waiting.push_back({m_next, question, std::move(answered)});
    // Only one question is on screen at a time. With others ahead of it, this one is shown when
    // they have been answered or withdrawn.
    if (m_waiting.size() == 1) {
        showFirst();
    }
    return m_next++;
}

// Takes a question back without calling its callback. A ticket no longer in the queue changes
// nothing, so withdrawing late does no harm.
void TerminalOperator::withdraw(int ticket) {
    // Found out before the erase, since afterwards the front is already another question. Only
    // when the question on screen goes does the next one have to be shown.
    const bool shown = !m_waiting.empty() && m_waiting.front().ticket == ticket;
    m_waiting.erase(
        std::remove_if(m_waiting.begin(), m_waiting.end(),
                       [ticket](const Question& each) { return each.ticket == ticket; }),
        m_waiting.end());
    if (shown) {
        showFirst();
    }
}

void TerminalOperator::showFirst() {
    if (m_waiting.empty()) {
        return;
    }
#ifdef Q_OS_UNIX
    // What was typed on the terminal before the question, and not yet ended with Enter.
    if (::isatty(STDIN_FILENO)) {
        ::tcflush(STDIN_FILENO, TCIFLUSH);
    }
#endif
    // The flush above reaches only what the terminal still holds. A line already read by the
    // thread and waiting in the event loop is caught by this stamp, which line() compares with the
    // time it was typed.
    m_shownAt = steadyMs();
    const OperatorQuestion& question = m_waiting.front().question;
    QString text =
        QStringLiteral("串口 %1 序列号 %2：%3").arg(question.port, question.serial, question.text);
    if (!question.picture.isEmpty()) {
        text += QStringLiteral("（对照图片 %1）").arg(question.picture);
    }
    text += question.yesNo ? QStringLiteral("（是/y 或 否/n，回车）")
                           : QStringLiteral("（按回车继续）");
    print(stderr, text + u'\n');
}

// Runs on this object's thread for each line read, and once with `entered` false at the end of the
// input. A line answers at most the first question in the queue.
void TerminalOperator::line(bool entered, const QString& text, qint64 typedAt) {
    m_ended = !entered;
    if (!entered) {
        // The queue is emptied before the callbacks run, because a callback may call ask() or
        // withdraw() and so change it during the loop. m_ended is set by then, so a question asked
        // from a callback is told of the end too.
        const std::vector<Question> all = std::exchange(m_waiting, {});
        for (const Question& each : all) {
            each.answered(OperatorReply::Ended, {});
        }
        return;
    }
    // A line typed before the question on screen was shown answers nothing.
    if (m_waiting.empty() || typedAt < m_shownAt) {
        return;
    }
    // A copy, because the entry is erased before its callback is called.
    const Question first = m_waiting.front();
    OperatorReply reply = OperatorReply::Go;
    // A question that is not yes or no takes any line, an empty one included, as the sign to go
    // on.
    if (first.question.yesNo) {
        const std::optional<OperatorReply> said = yesOrNo(text);
        // The question stays at the front with its time unchanged, so the next line typed is tried
        // as its answer.
        if (!said) {
            print(stderr, QStringLiteral("请回答 是/y 或 否/n（串口 %1 序列号 %2）\n")
                              .arg(first.question.port, first.question.serial));
            return;
        }
        reply = *said;
    }
    // Erased first, so that the queue no longer holds the question while its callback runs.
    // StationRun starts its next step from a queued call or a timer, so its next question comes
    // after the showFirst() below.
    m_waiting.erase(m_waiting.begin());
    first.answered(reply, text);
    showFirst();
}

StationRun::StationRun(Exchange& exchange, const Plan& plan, BoardRecord board,
                       OperatorAnswers& answers, QObject* parent)
    : QObject(parent),
      m_exchange(exchange),
      m_answers(answers),
      m_plan(plan),
      m_board(std::move(board)) {
    m_timer.setSingleShot(true);
    // Asks the exchange to take up a port that comes back, which the end section depends on:
    // runNext() waits for this signal before it gives up on sending.
    m_exchange.setReconnect(true);
    connect(&m_exchange, &Exchange::returned, this, [this] {
        m_portLost = false;
        // Stays set for the rest of the run, so that conclude() can note in the record which end
        // steps ran on a port that had been reconnected.
        m_returned = true;
        // Without a wait in runNext(), the step under way or the queued call carries the run on,
        // and a second runNext() here would start a step twice.
        if (m_awaitingReturn) {
            m_awaitingReturn = false;
            m_timer.stop();
            runNext();
        }
    });
    // A coarse timer may fire up to 5 % early; the waits check the monotonic clock as well.
    m_timer.setTimerType(Qt::PreciseTimer);
}

// The question's callback holds `this`, so it must not stay in the operator's queue after the run
// is gone.
StationRun::~StationRun() {
    if (m_ticket >= 0) {
        m_answers.withdraw(m_ticket);
    }
}

const std::vector<PlanStep>& StationRun::section() const {
    return m_inEnd ? m_plan.end : m_plan.steps;
}

// A port that failed to open does not end the run here. The first step records the error, the
// remaining steps are skipped and the end section is still gone through, so the record names every
// step of the plan.
void StationRun::start(const QString& openError) {
    m_board.started = now();
    m_clock.start();
    if (!openError.isEmpty()) {
        m_openError = openError;
        m_portLost = true;
        m_lineStatus = kPortFailed;
    }
    runNext();
}

// Ties a callback to the step that is active when guarded() is called. Both begin() and conclude()
// raise m_token: a step begun as 5 is concluded as 6 and the next begins as 7, so an answer or a
// timeout that still carries 5 is dropped. Callbacks that take arguments make the same check
// themselves.
std::function<void()> StationRun::guarded(std::function<void()> then) {
    return [this, token = m_token, then] {
        if (m_active && token == m_token) {
            then();
        }
    };
}

// Chooses what comes next: the following step, the switch to the end section, a wait for a lost
// port, or the end of the run. The end section is entered whether the steps passed, failed or were
// interrupted. Call it only while no step is active.
void StationRun::runNext() {
    if (!m_inEnd && (m_stopSteps || m_index >= m_plan.steps.size())) {
        // After a stop this records the steps that were not reached; after the last step it does
        // nothing. m_inEnd is still false here, so skip() files them under the plan's steps.
        for (; m_index < m_plan.steps.size(); ++m_index) {
            skip(m_plan.steps[m_index], QStringLiteral("前面的步骤未通过，跳过"));
        }
        m_inEnd = true;
        m_index = 0;
    }
    // One interrupt leaves the end section to run; from the second on, what is left of it is only
    // recorded as skipped.
    if (m_inEnd && m_interrupts > 1) {
        for (; m_index < m_plan.end.size(); ++m_index) {
            skip(m_plan.end[m_index], QStringLiteral("再次按 Ctrl+C，未执行"));
        }
    }
    if (m_inEnd && m_index >= m_plan.end.size()) {
        complete();
        return;
    }
    // The end section stops the motors: a port lost on the way is given time to come back.
    if (m_inEnd && m_portLost && m_openError.isEmpty() && !m_waitedReturn) {
        // Set before the wait, so the run waits for the port once and not before each end step.
        // When the time is up runNext() comes through here again, passes this block and lets
        // begin() report what could not be sent.
        m_waitedReturn = true;
        if (m_exchange.awaitsReturn() && m_returnWaitMs > 0) {
            m_awaitingReturn = true;
            // One timer serves this wait, the retry delay, the input poll and the wait step. Each
            // use drops the previous handler first, or a timeout would run that one as well.
            m_timer.disconnect();
            connect(&m_timer, &QTimer::timeout, this, [this] {
                m_awaitingReturn = false;
                runNext();
            });
            m_timer.start(int(m_returnWaitMs));
            return;
        }
    }
    begin(step());
}

// Records a step that is not begun, with its limits, so the record still shows what would have
// been checked. m_active, m_token and the retry state stay as they are.
void StationRun::skip(const PlanStep& step, const QString& why) {
    StepRecord skipped;
    skipped.name = step.name;
    skipped.kind = step.kind;
    skipped.end = m_inEnd;
    skipped.limits = limitsText(step);
    skipped.limitValues = stepLimits(step);
    skipped.started = now();
    skipped.message = why;
    m_board.steps.push_back(skipped);
    emit stepDone(skipped);
}

void StationRun::begin(const PlanStep& step) {
    // A new number for each attempt, retries included, so that a late answer to an earlier attempt
    // cannot decide this one.
    ++m_token;
    m_active = true;
    m_confirming = false;
    m_current = StepRecord{};
    m_current.name = step.name;
    m_current.kind = step.kind;
    m_current.end = m_inEnd;
    m_current.limits = limitsText(step);
    m_current.limitValues = stepLimits(step);
    m_current.started = now();
    m_current.attempt = m_attempt;
    m_stepClock.start();
    emit stepStarted(step.name);
    // Only the first step carries the reason the port did not open. Its error sets m_stopSteps,
    // and runNext() then skips the others.
    if (!m_openError.isEmpty() && !m_inEnd && m_index == 0) {
        conclude(Outcome::Error, m_openError);
        return;
    }
    // Steps that send nothing, such as a wait, still run without a port.
    if (m_portLost && step.sendsFrames()) {
        // The port was open earlier, so a motor may have been started and the stop did not reach
        // it. complete() turns this flag into an ERROR verdict whatever the steps gave. Where the
        // port did not open at all, the plain error below is enough.
        if (m_inEnd && m_openError.isEmpty()) {
            m_motorsUnstopped = true;
            conclude(Outcome::Error,
                     m_exchange.awaitsReturn()
                         ? QStringLiteral("串口断开后 %1 秒内没有回来，未能发送：电机可能仍在运行")
                               .arg(double(m_returnWaitMs) / 1000)
                         : QStringLiteral("串口已断开，未能发送：电机可能仍在运行"));
            return;
        }
        conclude(Outcome::Error, QStringLiteral("串口不可用，未能发送"));
        return;
    }
    // An interrupt already keeps further steps from starting, so this concerns the end section: it
    // must not hang on a question after Ctrl+C.
    if (m_interrupts > 0 && step.asksOperator()) {
        conclude(Outcome::Skipped, QStringLiteral("已中断，不再等待操作员"));
        return;
    }
    m_exchange.clearNoise();
    // Each branch hands over to code that has to reach conclude(), at once or from a callback. A
    // kind that did not would leave the run standing at this step.
    switch (step.kind) {
        case Kind::Apply:
            runApply();
            return;
        case Kind::Set:
            runSet();
            return;
        case Kind::Run:
            sendAndPass(step.channel(), Module1::SendRun);
            return;
        case Kind::Stop:
            sendAndPass(step.channel(), Module1::SendStop);
            return;
        case Kind::Forward:
            sendAndPass(step.channel(), Module1::SendForward);
            return;
        case Kind::Reverse:
            sendAndPass(step.channel(), Module1::SendReverse);
            return;
        case Kind::Led:
        case Kind::Oc1: {
            const Wire::IoFunction function =
                step.kind == Kind::Led
                    ? (step.on ? Wire::IoFunction::LedOn : Wire::IoFunction::LedOff)
                    : (step.on ? Wire::IoFunction::Oc1On : Wire::IoFunction::Oc1Off);
            // The I/O frame takes its function instead of a channel, hence the ignored second
            // argument.
            sendAndPass(step.channel(), [function](const Module1::Target& to, qint16) {
                return Module1::SendIo(to, function);
            });
            return;
        }
        case Kind::Read:
            runRead();
            return;
        case Kind::Inputs:
            runInputs();
            return;
        case Kind::Id:
            runId();
            return;
        case Kind::Wait:
            runWait();
            return;
        case Kind::Prompt:
        case Kind::Judge:
            runAsk();
            return;
        case Kind::Save:
            Ctl::save(m_exchange, step.channel(), [this, token = m_token](const OpResult& result) {
                if (m_active && token == m_token) {
                    concludeOp(result, QStringLiteral("数据已保存，板子已确认"));
                }
            });
            return;
        case Kind::SetId:
            runSetId();
            return;
    }
}

// The one way a begun step ends: it closes the step, records it, and then plans a retry or moves
// on. The first call wins; a later one for the same step finds m_active false and changes nothing.
void StationRun::conclude(Outcome outcome, const QString& message, const QString& measured,
                          const QJsonValue& measuredJson) {
    if (!m_active) {
        return;
    }
    // Closed before anything else, so callbacks still under way for this step are refused from
    // here on.
    m_active = false;
    ++m_token;
    m_timer.stop();
    // The step may have ended by an interrupt while its question was still waiting; runAsk() has
    // already reset the ticket if it was answered.
    if (m_ticket >= 0) {
        m_answers.withdraw(m_ticket);
        m_ticket = -1;
    }
    m_current.outcome = outcome;
    m_current.message = message;
    m_current.measured = measured;
    m_current.measuredJson = measuredJson;
    m_current.ms = m_stepClock.elapsed();
    if (m_inEnd && m_returned && outcome != Outcome::Skipped) {
        m_current.message = (m_current.message.isEmpty() ? QString() : m_current.message + u'；') +
                            QStringLiteral("在重新接入的串口上执行");
    }
    // Evidence backs a pass. A read that got its answer but was out of limits had been marked
    // Verified, and is recorded without evidence.
    if (outcome != Outcome::Pass) {
        m_current.evidence = Evidence::None;
    }
    // A step the plan retries runs again after its delay, each attempt kept; an interrupt or a
    // lost port is no reason to try again.
    const PlanStep& planned = step();
    // `retry` counts the extra attempts: with retry 2, attempts 1 and 2 are tried again and
    // attempt 3 stands, three runs in all.
    m_current.retried = (outcome == Outcome::Fail || outcome == Outcome::Error) &&
                        m_attempt <= planned.retry && m_interrupts == 0 && !m_portLost;
    m_board.steps.push_back(m_current);
    // A held step is in the record but not yet announced. Its index is kept and not its address,
    // since the vector may move its contents as it grows.
    if (outcome == Outcome::Pass && m_current.evidence == Evidence::Sent && m_holding) {
        // Shown once a later answer backs it, or as an error where none does.
        m_held.push_back(m_board.steps.size() - 1);
    } else {
        // An answer came where the step passed or failed on what the board said.
        release(outcome == Outcome::Pass || outcome == Outcome::Fail);
        emit stepDone(m_current);
    }
    m_holding = false;
    if (m_current.retried) {
        // m_index stays where it is, so the timer begins the same step again. Meanwhile no step is
        // active, and m_retryPending is what tells interrupt() that there is something to cancel.
        ++m_attempt;
        m_retryPending = true;
        m_timer.disconnect();
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_retryPending = false;
            begin(step());
        });
        m_timer.start(int(planned.retryDelayMs));
        return;
    }
    m_attempt = 1;
    // In the end section a failure does not keep the later steps from running, so one failed stop
    // does not prevent the next.
    if (!m_inEnd && outcome != Outcome::Pass) {
        m_stopSteps = true;
    }
    ++m_index;
    // Queued so that the callback that concluded the step returns first, and so that steps which
    // conclude at once do not nest call within call.
    QMetaObject::invokeMethod(this, &StationRun::runNext, Qt::QueuedConnection);
}

// Settles the steps held since the last answer. With `backed` they keep their pass and its Sent
// evidence, as the later answer shows the board online and not that it carried out each command.
// Otherwise they become errors in the record before they are announced.
void StationRun::release(bool backed) {
    for (const size_t index : std::exchange(m_held, {})) {
        StepRecord& held = m_board.steps[index];
        if (!backed) {
            held.outcome = Outcome::Error;
            held.evidence = Evidence::None;
            held.message =
                QStringLiteral("已发送，但板子没有应答，之后也没有应答：无法证明板子收到了命令");
            // An unproven step of the plan stops the remaining steps as any other error does; one
            // in the end section does not.
            m_stopSteps = m_stopSteps || !held.end;
        }
        emit stepDone(held);
    }
}

void StationRun::complete() {
    // Steps still held have no answer after them. This must come before the verdict, which has to
    // count them as errors.
    release(false);
    // The start plus the monotonic time elapsed, so the end cannot lie before the start even if
    // the wall clock was set back during the run.
    m_board.ended = m_board.started + m_clock.elapsed();
    bool failed = false;
    bool erred = false;
    for (const StepRecord& each : m_board.steps) {
        // Only the attempt that stands counts, so a failure followed by a pass leaves the verdict
        // at PASS.
        if (each.retried) {
            continue;
        }
        failed = failed || each.outcome == Outcome::Fail;
        erred = erred || each.outcome == Outcome::Error || each.outcome == Outcome::Skipped;
    }
    // A failure outweighs an error, and a skipped step counts as an error: a board not fully
    // tested does not pass.
    m_board.verdict = failed ? Outcome::Fail : erred ? Outcome::Error : Outcome::Pass;
    // A board that never answered anything earns no PASS, whatever the plan asked of it.
    if (m_board.verdict == Outcome::Pass && !m_answered) {
        m_board.verdict = Outcome::Error;
        m_neverAnswered = true;
    }
    // Outranks even FAIL in the verdict, while the status below still starts from `failed`.
    if (m_motorsUnstopped) {
        m_board.verdict = Outcome::Error;
    }
    int status = failed ? int(kCheckFailed) : 0;
    // The larger code wins, so this relies on the numeric order of the status constants. An
    // interrupt replaces whatever was found.
    status = std::max(status, m_lineStatus);
    if (m_interrupts > 0) {
        status = kInterrupted;
    }
    // An ERROR with no status of its own, such as the input ending during a question, must not
    // leave the program reporting success.
    if (m_board.verdict == Outcome::Error && status == 0) {
        status = kCheckFailed;
    }
    m_board.status = status;
    emit finished();
}

// Meaningful once complete() has set the verdict. The causes that concern the whole board come
// first, then each failed step with its message; skipped steps are not named, as they follow from
// one of these.
QString StationRun::failureText() const {
    if (m_board.verdict == Outcome::Pass) {
        return {};
    }
    QStringList causes;
    if (m_neverAnswered) {
        causes << QStringLiteral("板子一次也没有应答：没有任何步骤得到板子的证实");
    }
    if (m_motorsUnstopped) {
        causes << QStringLiteral("结束段没能发到板子：电机可能仍在运行，请立即断电检查");
    }
    for (const StepRecord& each : m_board.steps) {
        if (!each.retried && (each.outcome == Outcome::Fail || each.outcome == Outcome::Error)) {
            causes << QStringLiteral("%1（%2）").arg(each.name, each.message);
        }
    }
    return QStringLiteral("序列号 %1 %2：%3")
        .arg(m_board.serial, outcomeName(m_board.verdict), causes.join(QStringLiteral("；")));
}

// Counts the requests, and the count decides how much is given up. While the run waits for a lost
// port no step is active, so the count takes effect when runNext() is next called.
void StationRun::interrupt() {
    ++m_interrupts;
    m_stopSteps = true;
    // A retry that waits for its delay is not run: the attempt before it stands.
    if (m_retryPending) {
        m_retryPending = false;
        m_timer.stop();
        // conclude() added the waiting attempt last, and nothing is recorded during the delay, so
        // back() is that attempt. With the mark removed it counts in the verdict and in
        // failedSteps().
        m_board.steps.back().retried = false;
        // The same move to the next step that conclude() makes when it plans no retry.
        m_attempt = 1;
        ++m_index;
        QMetaObject::invokeMethod(this, &StationRun::runNext, Qt::QueuedConnection);
        return;
    }
    // The first ends the step under way, unless the end section runs; a second one ends that
    // too.
    if (m_active && (!m_inEnd || m_interrupts > 1)) {
        conclude(Outcome::Error, QStringLiteral("已中断"));
    }
}

// Ends the step under way when the exchange gives up. With no step active conclude() does nothing,
// but the lost port and the status are still kept for the rest of the run.
void StationRun::exchangeFailed(int status, const QString& error) {
    if (status == kPortFailed) {
        // Set before conclude(), which reads m_portLost to decide against a retry.
        m_portLost = true;
    }
    if (status == kNoAnswer || status == kPortFailed) {
        m_lineStatus = std::max(m_lineStatus, status);
    }
    // Only kCheckFailed says something about the board and becomes a FAIL; the other statuses mean
    // the step could not be judged. During the confirming read, the message says that both the
    // command and the read went unanswered.
    conclude(status == kCheckFailed ? Outcome::Fail : Outcome::Error,
             m_confirming
                 ? QStringLiteral("板子没有应答此命令，随后确认板子在线的请求（读取IN1\\IN2）"
                                  "也没有应答：%1")
                       .arg(error)
                 : error);
}

// Sends one command frame. An answer passes the step as Verified; if the exchange reports that
// none came, sentWithoutAnswer() decides how the step is backed.
void StationRun::sendAndPass(
    qint16 channel, std::function<Module1::SendResult(const Module1::Target&, qint16)> send) {
    m_exchange.send(
        {channel, [send, channel](const Module1::Target& to) { return send(to, channel); }},
        Wait::Step, [this, token = m_token](const Answer& answer) {
            if (!m_active || token != m_token) {
                return;
            }
            if (answer) {
                m_answered = true;
                m_current.evidence = Evidence::Verified;
                conclude(Outcome::Pass);
                return;
            }
            sentWithoutAnswer();
        });
}

// The last of a run of such steps asks the board for an answer its documentation defines
// (the IN1/IN2 read: one 10-byte frame and a 7-byte answer, no change on the board), once for
// the whole run rather than after each step; a step that reads the board comes next anyway.
void StationRun::sentWithoutAnswer() {
    m_current.evidence = Evidence::Sent;
    // Looks only within the current section. Of three such steps in a row the first two are held
    // and the third asks the board; its pass releases the other two, and its error turns them into
    // errors.
    const bool more = m_index + 1 < section().size() && section()[m_index + 1].answerUndefined();
    if (more) {
        m_holding = true;
        conclude(Outcome::Pass);
        return;
    }
    // Lets exchangeFailed() word a failure of this read differently from a failure of the command.
    m_confirming = true;
    // On success the evidence stays Sent: the answer belongs to the read and proves only that the
    // board is there.
    confirmPresent(m_exchange, guarded([this] {
                       m_confirming = false;
                       m_answered = true;
                       conclude(Outcome::Pass);
                   }));
}

// Ends a step whose operation reports a result of its own. `passed` is used only on success;
// otherwise the operation's error is the message.
void StationRun::concludeOp(const OpResult& result, const QString& passed) {
    if (result.ok()) {
        m_answered = true;
        m_current.evidence = Evidence::Verified;
        conclude(Outcome::Pass, passed);
        return;
    }
    if (result.status == kNoAnswer) {
        m_lineStatus = std::max(m_lineStatus, int(kNoAnswer));
    }
    // A failed check means that the board did answer, only not as wanted, so the run does not
    // count as never answered.
    m_answered = m_answered || result.status == kCheckFailed;
    conclude(result.status == kCheckFailed ? Outcome::Fail : Outcome::Error, result.error);
}

// Reads the parameters on the step's channel and passes them on only if the step that asked is
// still active. `then` must conclude the step.
void StationRun::readParams(std::function<void(const QByteArray& readout)> then) {
    Ctl::readParams(m_exchange, step().channel(),
                    [this, token = m_token, then](const QByteArray& readout) {
                        if (m_active && token == m_token) {
                            m_answered = true;
                            m_current.evidence = Evidence::Verified;
                            then(readout);
                        }
                    });
}

void StationRun::runApply() {
    const PlanStep& plan = step();
    // The read is sent only after the setters are through, so what comes back shows the board's
    // state after the writes.
    m_exchange.sendAll(
        writeSetters(plan.paramSet), Wait::Step, guarded([this] {
            readParams([this](const QByteArray& readout) {
                // Differences are gathered over all motors of the set before the step is judged,
                // so one message names them all.
                QStringList differ;
                for (const auto& [motor, values] : step().paramSet.motors) {
                    for (const QString& difference :
                         differences(values, valuesOf(*Wire::motorRecord(readout, motor)))) {
                        differ << QStringLiteral("电机%1的%2").arg(motor).arg(difference);
                    }
                }
                if (!differ.isEmpty()) {
                    conclude(Outcome::Fail, QStringLiteral("读回的参数与参数集不同：%1")
                                                .arg(differ.join(QStringLiteral("；"))));
                    return;
                }
                conclude(Outcome::Pass, QStringLiteral("参数集已写入两个电机并读回核对无误"));
            });
        }));
}

// The values given, with those that share a frame with them, read back as kerv-ctl set does.
void StationRun::runSet() {
    writeValues(m_exchange, step().motor, step().values, true,
                [this, token = m_token](const OpResult& result) {
                    if (m_active && token == m_token) {
                        concludeOp(result, QStringLiteral("读回核对无误"));
                    }
                });
}

// Measures only the values that the step gives limits for. All of them go into the record, those
// within limits too, whether the step passes or fails.
void StationRun::runRead() {
    readParams([this](const QByteArray& readout) {
        const Values found = valuesOf(*Wire::motorRecord(readout, step().motor));
        Values measured;
        QStringList words;
        QStringList outside;
        for (const auto& [key, limits] : step().limits) {
            const qint32 value = found.at(key);
            measured[key] = value;
            words << QStringLiteral("%1 %2").arg(keyName(key), plainText(key, value));
            // Both limits belong to the allowed range: with 10 to 20, a value of 20 passes and 21
            // fails.
            if (value < limits.first || value > limits.second) {
                outside << QStringLiteral("电机%1的%2为 %3")
                               .arg(step().motor)
                               .arg(keyName(key), plainText(key, value));
            }
        }
        const QString text = words.join(QStringLiteral(", "));
        if (!outside.isEmpty()) {
            conclude(Outcome::Fail,
                     QStringLiteral("超出限值：%1").arg(outside.join(QStringLiteral("；"))), text,
                     toJson(measured));
            return;
        }
        conclude(Outcome::Pass, {}, text, toJson(measured));
    });
}

// Reads the inputs in two requests, the second sent once the first is answered, and judges all
// four together. If they are not yet as wanted, the whole read is repeated until the step's time
// is up.
void StationRun::runInputs() {
    const auto readPair = [this](Wire::IoFunction function, std::function<void(quint8)> then) {
        const int token = m_token;
        m_exchange.send(
            {step().channel(),
             [function](const Module1::Target& to) { return Module1::SendIo(to, function); }},
            Wait::Step, [this, token, then](const Answer& answer) {
                if (m_active && token == m_token && answer) {
                    m_answered = true;
                    m_current.evidence = Evidence::Verified;
                    then(quint8(answer->at(Wire::AnswerPos::kInputState)));
                }
            });
    };
    // `readPair` is captured by copy, since the answer arrives after this function has returned
    // and its locals are gone.
    readPair(Wire::IoFunction::ReadIn1In2, [this, readPair](quint8 first) {
        readPair(Wire::IoFunction::ReadIn3In4, [this, first](quint8 second) {
            // Five entries so that inputs 1 to 4 index it directly; entry 0 is not used.
            std::array<bool, 5> active{};
            QJsonObject json;
            QStringList words;
            // Each state is paired with the number of its first input, so the second answer fills
            // inputs 3 and 4.
            for (const auto& [state, input] :
                 {std::make_pair(first, 1), std::make_pair(second, 3)}) {
                const auto known = Wire::InputState(state);
                // A state outside the four known values fails the step at once, without waiting
                // for another read.
                if (known != Wire::InputState::None && known != Wire::InputState::First &&
                    known != Wire::InputState::Second && known != Wire::InputState::Both) {
                    conclude(Outcome::Fail, QStringLiteral("板子报告的输入状态不是约定的值：%1")
                                                .arg(Wire::byte(known), 2, 16, QLatin1Char('0')));
                    return;
                }
                // First and Second serve as bit masks here. If the second answer is Both, in3 and
                // in4 are on; if it is Second, only in4 is.
                active[size_t(input)] = (state & Wire::byte(Wire::InputState::First)) != 0;
                active[size_t(input + 1)] = (state & Wire::byte(Wire::InputState::Second)) != 0;
            }
            QStringList wrong;
            for (int input = 1; input <= 4; ++input) {
                const QString name = QStringLiteral("in%1").arg(input);
                json.insert(name, active[size_t(input)]);
                words << QStringLiteral("%1 %2").arg(
                    name, active[size_t(input)] ? QStringLiteral("on") : QStringLiteral("off"));
                // An input the plan does not mention is reported but not judged.
                const auto wanted = step().inputs.find(input);
                if (wanted != step().inputs.end() && wanted->second != active[size_t(input)]) {
                    wrong << name;
                }
            }
            const QString text = words.join(QStringLiteral(", "));
            if (wrong.isEmpty()) {
                conclude(Outcome::Pass, {}, text, json);
                return;
            }
            // Read again until the time is up, the last read at its end or after.
            if (const qint64 left = step().withinMs - m_stepClock.elapsed(); left > 0) {
                m_timer.disconnect();
                connect(&m_timer, &QTimer::timeout, this, guarded([this] { runInputs(); }));
                m_timer.start(int(std::min<qint64>(kInputPollMs, left)));
                return;
            }
            conclude(Outcome::Fail,
                     step().withinMs > 0 ? QStringLiteral("%1 的状态不对（等了 %2 毫秒）")
                                               .arg(wrong.join(u'、'))
                                               .arg(m_stepClock.elapsed())
                                         : QStringLiteral("%1 的状态不对").arg(wrong.join(u'、')),
                     text, json);
        });
    });
}

// The ID the board reports must be the address the plan's frames go to, and within the
// step's limits.
void StationRun::runId() {
    Ctl::readId(m_exchange, [this, token = m_token](const OpResult& result) {
        if (!m_active || token != m_token) {
            return;
        }
        if (!result.ok()) {
            concludeOp(result, {});
            return;
        }
        m_answered = true;
        m_current.evidence = Evidence::Verified;
        const int id = result.id;
        // Kept even if a check below fails, so the record shows which ID the board reported.
        m_board.boardId = id;
        const auto [low, high] = *step().idLimits;
        const QString text = QStringLiteral("id %1").arg(id);
        // Checked before the limits: with address 3, a board that reports 5 fails even if the step
        // allows 1 to 10.
        if (id != m_board.address) {
            conclude(Outcome::Fail,
                     QStringLiteral("板子的设备ID为 %1，而计划的帧发往地址 %2：板子不会执行这些帧")
                         .arg(id)
                         .arg(m_board.address),
                     text, id);
            return;
        }
        if (id < low || id > high) {
            conclude(Outcome::Fail, QStringLiteral("设备ID为 %1").arg(id), text, id);
            return;
        }
        conclude(Outcome::Pass, {}, text, id);
    });
}

void StationRun::runSetId() {
    // The new ID is sent as one byte, so the plan has to keep it within 0 to 255.
    Ctl::setId(m_exchange, quint8(step().newId), [this, token = m_token](const OpResult& result) {
        if (!m_active || token != m_token) {
            return;
        }
        if (result.ok()) {
            // A later ID step compares with this address, so it has to follow the change. If the
            // operation fails, both fields keep their old values.
            m_board.address = result.id;
            m_board.boardId = result.id;
        }
        concludeOp(result,
                   QStringLiteral("设备ID已设为 %1，读回无误，新地址有应答").arg(result.id));
    });
}

// The wait ends on the monotonic clock, never before its time.
void StationRun::runWait() {
    // Measured from the start of the step. If the timer for a 1000 ms wait fires at 998, it is
    // started again for the remaining 2 ms.
    const qint64 left = step().waitMs - m_stepClock.elapsed();
    if (left <= 0) {
        conclude(Outcome::Pass);
        return;
    }
    m_timer.disconnect();
    connect(&m_timer, &QTimer::timeout, this, guarded([this] { runWait(); }));
    m_timer.start(int(left));
}

// Serves both kinds of question: a prompt waits for Enter and passes, a judgement takes yes or no
// and passes or fails by it.
void StationRun::runAsk() {
    const PlanStep& asked = step();
    const OperatorQuestion question{m_board.port, m_board.serial, asked.text, asked.picture,
                                    asked.kind == Kind::Judge};
    m_ticket =
        m_answers.ask(question, [this, token = m_token](OperatorReply reply, const QString& typed) {
            // The question has left the queue, so conclude() must find no ticket to withdraw.
            m_ticket = -1;
            if (!m_active || token != m_token) {
                return;
            }
            switch (reply) {
                case OperatorReply::Go:
                    conclude(Outcome::Pass);
                    return;
                case OperatorReply::Yes:
                case OperatorReply::No:
                    // Kept as a value and as typed, so the record can show both the judgement and
                    // the operator's own word.
                    m_current.answer = reply == OperatorReply::Yes;
                    m_current.answerText = typed;
                    conclude(reply == OperatorReply::Yes ? Outcome::Pass : Outcome::Fail,
                             QStringLiteral("操作员回答：%1（%2）")
                                 .arg(reply == OperatorReply::Yes ? QStringLiteral("是")
                                                                  : QStringLiteral("否"),
                                      typed),
                             {}, reply == OperatorReply::Yes);
                    return;
                case OperatorReply::Ended:
                    // Nobody can confirm any more, so this is an error and not a failure of the
                    // board.
                    conclude(Outcome::Error, QStringLiteral("标准输入已结束，没有操作员确认"));
                    return;
            }
        });
}

}  // namespace Ctl
