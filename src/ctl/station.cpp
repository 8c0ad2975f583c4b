// SPDX-License-Identifier: MIT
#include "ctl/station.h"

#include <QDateTime>
#include <QJsonArray>
#include <QMetaObject>
#include <cstdio>
#include <thread>

#include "ctl/exchange.h"
#include "ctl/job.h"
#include "protocol/catalogue.h"
#include "protocol/describe.h"

namespace Ctl {

namespace {

using Kind = PlanStep::Kind;

// How often an input that must change is read again while its step waits for it.
constexpr int kInputPollMs = 100;

qint64 now() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Local time with its offset from UTC, so that the records of stations in several time zones
// still compare.
QString isoTime(qint64 msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs)
        .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
        .toString(Qt::ISODateWithMs);
}

}  // namespace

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

QStringList BoardRecord::failedSteps() const {
    QStringList names;
    for (const StepRecord& step : steps) {
        if (!step.retried && (step.outcome == Outcome::Fail || step.outcome == Outcome::Error)) {
            names << step.name;
        }
    }
    return names;
}

QJsonObject stepJson(const StepRecord& step) {
    return {
        {QStringLiteral("name"), step.name},
        {QStringLiteral("do"), kindName(step.kind)},
        {QStringLiteral("section"), step.end ? QStringLiteral("end") : QStringLiteral("step")},
        {QStringLiteral("outcome"), outcomeName(step.outcome)},
        {QStringLiteral("measured"), step.measuredJson},
        {QStringLiteral("limits"), step.limits.isEmpty() ? QJsonValue() : QJsonValue(step.limits)},
        {QStringLiteral("message"),
         step.message.isEmpty() ? QJsonValue() : QJsonValue(step.message)},
        {QStringLiteral("start"), isoTime(step.started)},
        {QStringLiteral("ms"), step.ms},
        {QStringLiteral("attempt"), step.attempt},
        {QStringLiteral("retried"), step.retried},
    };
}

QJsonObject boardJson(const BoardRecord& board) {
    QJsonArray steps;
    for (const StepRecord& step : board.steps) {
        steps.append(stepJson(step));
    }
    QJsonArray failed;
    for (const QString& name : board.failedSteps()) {
        failed.append(name);
    }
    return {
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
}

QString stepLine(const BoardRecord& board, const StepRecord& step, bool namePort) {
    QString line = namePort ? QStringLiteral("%1 %2：").arg(board.port, board.serial)
                            : QStringLiteral("%1：").arg(board.serial);
    line += QStringLiteral("%1 %2%3")
                .arg(outcomeName(step.outcome), -7)
                .arg(step.end ? QStringLiteral("结束 ") : QString(), step.name);
    if (!step.measured.isEmpty()) {
        line += QStringLiteral("  测得 %1").arg(step.measured);
    }
    if (!step.limits.isEmpty()) {
        line += QStringLiteral("  限值 %1").arg(step.limits);
    }
    if (step.outcome != Outcome::Skipped) {
        line += QStringLiteral("  %1 毫秒").arg(step.ms);
    }
    if (!step.message.isEmpty()) {
        line += QStringLiteral("  %1").arg(step.message);
    }
    if (step.retried) {
        line += QStringLiteral("  （第 %1 次，重试）").arg(step.attempt);
    } else if (step.attempt > 1) {
        line += QStringLiteral("  （第 %1 次）").arg(step.attempt);
    }
    return line;
}

OperatorInput& OperatorInput::instance() {
    // Never destroyed: the reader thread may still wait on the input when the program ends.
    static OperatorInput* input = [] {
        auto* created = new OperatorInput;
        std::thread([created] {
            char buffer[256];
            bool entered = true;
            while (entered) {
                entered = std::fgets(buffer, sizeof buffer, stdin) != nullptr;
                QMetaObject::invokeMethod(
                    created, [created, entered] { created->line(entered); }, Qt::QueuedConnection);
            }
        }).detach();
        return created;
    }();
    return *input;
}

int OperatorInput::ask(std::function<void(bool)> answered) {
    if (m_ended) {
        QMetaObject::invokeMethod(
            this, [answered] { answered(false); }, Qt::QueuedConnection);
        return -1;
    }
    m_waiting.push_back({m_next, std::move(answered)});
    return m_next++;
}

void OperatorInput::withdraw(int ticket) {
    m_waiting.erase(
        std::remove_if(m_waiting.begin(), m_waiting.end(),
                       [ticket](const Question& each) { return each.ticket == ticket; }),
        m_waiting.end());
}

void OperatorInput::line(bool entered) {
    m_ended = !entered;
    if (entered) {
        if (!m_waiting.empty()) {
            const Question first = m_waiting.front();
            m_waiting.erase(m_waiting.begin());
            first.answered(true);
        }
        return;
    }
    const std::vector<Question> all = std::exchange(m_waiting, {});
    for (const Question& each : all) {
        each.answered(false);
    }
}

StationRun::StationRun(Exchange& exchange, const Plan& plan, BoardRecord board, QObject* parent)
    : QObject(parent), m_exchange(exchange), m_plan(plan), m_board(std::move(board)) {
    m_timer.setSingleShot(true);
}

const std::vector<PlanStep>& StationRun::section() const {
    return m_inEnd ? m_plan.end : m_plan.steps;
}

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

std::function<void()> StationRun::guarded(std::function<void()> then) {
    return [this, token = m_token, then] {
        if (m_active && token == m_token) {
            then();
        }
    };
}

void StationRun::runNext() {
    if (!m_inEnd && (m_stopSteps || m_index >= m_plan.steps.size())) {
        for (; m_index < m_plan.steps.size(); ++m_index) {
            skip(m_plan.steps[m_index], QStringLiteral("前面的步骤未通过，跳过"));
        }
        m_inEnd = true;
        m_index = 0;
    }
    if (m_inEnd && m_interrupts > 1) {
        for (; m_index < m_plan.end.size(); ++m_index) {
            skip(m_plan.end[m_index], QStringLiteral("再次按 Ctrl+C，未执行"));
        }
    }
    if (m_inEnd && m_index >= m_plan.end.size()) {
        complete();
        return;
    }
    begin(step());
}

void StationRun::skip(const PlanStep& step, const QString& why) {
    StepRecord skipped;
    skipped.name = step.name;
    skipped.kind = step.kind;
    skipped.end = m_inEnd;
    skipped.limits = limitsText(step);
    skipped.started = now();
    skipped.message = why;
    m_board.steps.push_back(skipped);
    emit stepDone(skipped);
}

void StationRun::begin(const PlanStep& step) {
    ++m_token;
    m_active = true;
    m_current = StepRecord{};
    m_current.name = step.name;
    m_current.kind = step.kind;
    m_current.end = m_inEnd;
    m_current.limits = limitsText(step);
    m_current.started = now();
    m_current.attempt = m_attempt;
    m_stepClock.start();
    if (!m_openError.isEmpty() && !m_inEnd && m_index == 0) {
        conclude(Outcome::Error, m_openError);
        return;
    }
    if (m_portLost && step.sendsFrames()) {
        conclude(Outcome::Error, QStringLiteral("串口不可用，未能发送"));
        return;
    }
    if (m_interrupts > 0 && step.kind == Kind::Prompt) {
        conclude(Outcome::Skipped, QStringLiteral("已中断，不再等待操作员"));
        return;
    }
    m_exchange.clearNoise();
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
            m_timer.disconnect();
            connect(&m_timer, &QTimer::timeout, this, guarded([this] { conclude(Outcome::Pass); }));
            m_timer.start(int(step.waitMs));
            return;
        case Kind::Prompt:
            runPrompt();
            return;
    }
}

void StationRun::conclude(Outcome outcome, const QString& message, const QString& measured,
                          const QJsonValue& measuredJson) {
    if (!m_active) {
        return;
    }
    m_active = false;
    ++m_token;
    m_timer.stop();
    if (m_ticket >= 0) {
        OperatorInput::instance().withdraw(m_ticket);
        m_ticket = -1;
    }
    m_current.outcome = outcome;
    m_current.message = message;
    m_current.measured = measured;
    m_current.measuredJson = measuredJson;
    m_current.ms = m_stepClock.elapsed();
    // A step the plan retries runs again after its delay, each attempt kept; an interrupt or a
    // lost port is no reason to try again.
    const PlanStep& planned = step();
    m_current.retried = (outcome == Outcome::Fail || outcome == Outcome::Error) &&
                        m_attempt <= planned.retry && m_interrupts == 0 && !m_portLost;
    m_board.steps.push_back(m_current);
    emit stepDone(m_current);
    if (m_current.retried) {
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
    if (!m_inEnd && outcome != Outcome::Pass) {
        m_stopSteps = true;
    }
    ++m_index;
    QMetaObject::invokeMethod(this, &StationRun::runNext, Qt::QueuedConnection);
}

void StationRun::complete() {
    m_board.ended = m_board.started + m_clock.elapsed();
    bool failed = false;
    bool erred = false;
    for (const StepRecord& each : m_board.steps) {
        if (each.retried) {
            continue;
        }
        failed = failed || each.outcome == Outcome::Fail;
        erred = erred || each.outcome == Outcome::Error || each.outcome == Outcome::Skipped;
    }
    m_board.verdict = failed ? Outcome::Fail : erred ? Outcome::Error : Outcome::Pass;
    int status = failed ? int(kCheckFailed) : 0;
    status = std::max(status, m_lineStatus);
    if (m_interrupts > 0) {
        status = kInterrupted;
    }
    if (m_board.verdict == Outcome::Error && status == 0) {
        status = kCheckFailed;
    }
    m_board.status = status;
    emit finished();
}

QString StationRun::failureText() const {
    if (m_board.verdict == Outcome::Pass) {
        return {};
    }
    QStringList causes;
    for (const StepRecord& each : m_board.steps) {
        if (!each.retried && (each.outcome == Outcome::Fail || each.outcome == Outcome::Error)) {
            causes << QStringLiteral("%1（%2）").arg(each.name, each.message);
        }
    }
    return QStringLiteral("序列号 %1 %2：%3")
        .arg(m_board.serial, outcomeName(m_board.verdict), causes.join(QStringLiteral("；")));
}

void StationRun::interrupt() {
    ++m_interrupts;
    m_stopSteps = true;
    // A retry that waits for its delay is not run: the attempt before it stands.
    if (m_retryPending) {
        m_retryPending = false;
        m_timer.stop();
        m_board.steps.back().retried = false;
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

void StationRun::exchangeFailed(int status, const QString& error) {
    if (status == kPortFailed) {
        m_portLost = true;
    }
    if (status == kNoAnswer || status == kPortFailed) {
        m_lineStatus = std::max(m_lineStatus, status);
    }
    conclude(status == kCheckFailed ? Outcome::Fail : Outcome::Error, error);
}

void StationRun::sendAndPass(
    qint16 channel, std::function<Module1::SendResult(const Module1::Target&, qint16)> send) {
    m_exchange.send(
        {channel, [send, channel](const Module1::Target& to) { return send(to, channel); }},
        Wait::Step,
        [done = guarded([this] { conclude(Outcome::Pass); })](const Answer&) { done(); });
}

void StationRun::readParams(std::function<void(const QByteArray& readout)> then) {
    const int token = m_token;
    m_exchange.send({step().channel(), Module1::SendReadData}, Wait::Step,
                    [this, token, then](const Answer& answer) {
                        if (m_active && token == m_token && answer) {
                            then(*answer);
                        }
                    });
}

void StationRun::runApply() {
    const PlanStep& plan = step();
    m_exchange.sendAll(
        writeSetters(plan.paramSet), Wait::Step, guarded([this] {
            readParams([this](const QByteArray& readout) {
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

// The values given, and those that share a frame with them as the board holds them now.
void StationRun::runSet() {
    std::vector<Key> keys;
    for (const auto& [key, value] : step().values) {
        keys.push_back(key);
    }
    const auto send = [this, keys](const Values& values) {
        m_exchange.sendAll(settersFor(keys, values, step().channel()), Wait::Step,
                           guarded([this] { conclude(Outcome::Pass); }));
    };
    const std::vector<Key> partners = partnersOf(keys);
    if (partners.empty()) {
        send(step().values);
        return;
    }
    readParams([this, partners, send](const QByteArray& readout) {
        Values values = valuesOf(*Wire::motorRecord(readout, step().motor));
        for (const Key key : partners) {
            if (!sendable(key, values.at(key))) {
                conclude(Outcome::Fail,
                         QStringLiteral("板子上的%1无法原样发回（%2）：请在 values 中一并给出 %3")
                             .arg(describeValues({{key, values.at(key)}}), Module1::Accepts(key),
                                  keyName(key)));
                return;
            }
        }
        for (const auto& [key, value] : step().values) {
            values[key] = value;
        }
        send(values);
    });
}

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

void StationRun::runInputs() {
    const auto readPair = [this](Wire::IoFunction function, std::function<void(quint8)> then) {
        const int token = m_token;
        m_exchange.send(
            {step().channel(),
             [function](const Module1::Target& to) { return Module1::SendIo(to, function); }},
            Wait::Step, [this, token, then](const Answer& answer) {
                if (m_active && token == m_token && answer) {
                    then(quint8(answer->at(Wire::AnswerPos::kInputState)));
                }
            });
    };
    readPair(Wire::IoFunction::ReadIn1In2, [this, readPair](quint8 first) {
        readPair(Wire::IoFunction::ReadIn3In4, [this, first](quint8 second) {
            std::array<bool, 5> active{};
            QJsonObject json;
            QStringList words;
            for (const auto& [state, input] :
                 {std::make_pair(first, 1), std::make_pair(second, 3)}) {
                const auto known = Wire::InputState(state);
                if (known != Wire::InputState::None && known != Wire::InputState::First &&
                    known != Wire::InputState::Second && known != Wire::InputState::Both) {
                    conclude(Outcome::Fail, QStringLiteral("板子报告的输入状态不是约定的值：%1")
                                                .arg(Wire::byte(known), 2, 16, QLatin1Char('0')));
                    return;
                }
                active[size_t(input)] = (state & Wire::byte(Wire::InputState::First)) != 0;
                active[size_t(input + 1)] = (state & Wire::byte(Wire::InputState::Second)) != 0;
            }
            QStringList wrong;
            for (int input = 1; input <= 4; ++input) {
                const QString name = QStringLiteral("in%1").arg(input);
                json.insert(name, active[size_t(input)]);
                words << QStringLiteral("%1 %2").arg(
                    name, active[size_t(input)] ? QStringLiteral("on") : QStringLiteral("off"));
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
            if (m_stepClock.elapsed() + kInputPollMs < step().withinMs) {
                m_timer.disconnect();
                connect(&m_timer, &QTimer::timeout, this, guarded([this] { runInputs(); }));
                m_timer.start(kInputPollMs);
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

// The ID frame carries no address: the line gets one more turn, in which another board's
// answer shows as bytes that are no answer.
void StationRun::runId() {
    const int token = m_token;
    m_exchange.send(
        {step().channel(), Module1::SendReadId}, Wait::Step, [this, token](const Answer& answer) {
            if (!m_active || token != m_token || !answer) {
                return;
            }
            const int id = quint8(answer->at(Wire::AnswerPos::kDeviceId));
            m_exchange.listen(guarded([this, id] {
                if (m_exchange.noise()) {
                    conclude(Outcome::Fail, moreBoardsText());
                    return;
                }
                m_board.boardId = id;
                const auto [low, high] = *step().idLimits;
                const QString text = QStringLiteral("id %1").arg(id);
                if (id < low || id > high) {
                    conclude(Outcome::Fail, QStringLiteral("设备ID为 %1").arg(id), text, id);
                    return;
                }
                conclude(Outcome::Pass, {}, text, id);
            }));
        });
}

void StationRun::runPrompt() {
    emit notice(QStringLiteral("序列号 %1：%2（按回车继续）").arg(m_board.serial, step().text));
    m_ticket = OperatorInput::instance().ask([this, token = m_token](bool entered) {
        m_ticket = -1;
        if (m_active && token == m_token) {
            conclude(entered ? Outcome::Pass : Outcome::Error,
                     entered ? QString() : QStringLiteral("标准输入已结束，没有操作员确认"));
        }
    });
}

}  // namespace Ctl
