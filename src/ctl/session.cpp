// SPDX-License-Identifier: MIT
#include "ctl/session.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTimer>
#include <algorithm>
#include <limits>

#include "ctl/boardops.h"
#include "ctl/boardtest.h"
#include "ctl/plan.h"
#include "ctl/report.h"
#include "ctl/station.h"
#include "ctl/stationfile.h"
#include "ctl/subcommands.h"
#include "protocol/describe.h"
#include "protocol/fields.h"

namespace Ctl {

namespace {

// How often a long scan says where it is, when no board answered in the meantime.
constexpr qint64 kScanProgressMs = 2000;

// A recorded frame sent again as it stands: its own address and channel.
Setter recordedFrame(const QByteArray& frame) {
    // The channel comes from the recorded frame, not from the job. The quint8 cast keeps a byte
    // such as 0xFF at 255 where char is signed, instead of -1.
    return {qint16(quint8(frame[Wire::FramePos::kChannel])), [frame](const Module1::Target& to) {
                // Copies the bytes ahead of the checksum; the recorded checksum itself is not
                // carried over.
                for (int i = 0; i < Wire::FramePos::kChecksum; ++i) {
                    Module1::SendBuf[size_t(i)] = quint8(frame[i]);
                }
                return Module1::SendFrame(to);
            }};
}

// An answer for the operator: its bytes and what it says, or that there was none.
QString answerWords(const QByteArray& frame, const Answer& answer) {
    // The answer is described together with the frame it replies to, because describeAnswerTo
    // takes both.
    return answer ? QStringLiteral("%1（%2）")
                        .arg(Wire::hexBytes(*answer), Wire::describeAnswerTo(*answer, frame))
                  : QStringLiteral("无应答");
}

// The fields of the recorded answer that hold a differing byte, each with the replayed
// answer's words for the same bytes.
QStringList differingFields(const QByteArray& recorded, const QByteArray& replayed,
                            const QList<int>& differing) {
    QStringList lines;
    const std::vector<Wire::Field> now = Wire::answerFields(replayed);
    for (const Wire::Field& field : Wire::answerFields(recorded)) {
        // A field covers first up to first + count - 1. With first 4 and count 2, a difference at
        // 5 selects it and one at 6 does not.
        const bool differs = std::any_of(differing.begin(), differing.end(), [&](int position) {
            return position >= field.first && position < field.first + field.count;
        });
        if (!differs) {
            continue;
        }
        // The replayed answer may divide into other fields, so a counterpart must match in both
        // position and size. Without one, the raw bytes of the same range are shown instead.
        const auto same = std::find_if(now.begin(), now.end(), [&](const Wire::Field& other) {
            return other.first == field.first && other.count == field.count;
        });
        lines << QStringLiteral("    %1：%2 → %3")
                     .arg(field.count == 1 ? QString::number(field.first)
                                           : QStringLiteral("%1-%2")
                                                 .arg(field.first)
                                                 .arg(field.first + field.count - 1),
                          field.words,
                          same == now.end() ? Wire::hexBytes(replayed.mid(field.first, field.count))
                                            : same->words);
    }
    return lines;
}

QJsonValue answerJson(const QByteArray& frame, const Answer& answer) {
    // A missing answer is JSON null, so a script can tell it from an answer object.
    if (!answer) {
        return QJsonValue::Null;
    }
    return QJsonObject{{QStringLiteral("hex"), Wire::hexBytes(*answer)},
                       {QStringLiteral("meaning"), Wire::describeAnswerTo(*answer, frame)}};
}

}  // namespace

// Wires the exchange's signals to the result before anything is sent. Handlers common to the
// commands come first, then those that only scan or watch needs.
Session::Session(const Job& job, const QString& port, Trace* trace, QObject* parent)
    : QObject(parent),
      m_job(job),
      m_trace(trace),
      m_exchange(port, job.timeoutMs, job.idFor(port), trace, job.command == Command::Watch) {
    m_result.port = port;
    m_result.id = job.idFor(port);
    m_result.addressed = job.command != Command::Scan;
    // A plan goes on after a failed step: its end section must still run.
    connect(&m_exchange, &Exchange::failed, this, [this](int status, const QString& error) {
        // The station's test takes its port's failures itself.
        if (!m_station) {
            // A station's test reports through its own finished signal, so ending the session here
            // would cut it short.
            finish(status, error);
        }
    });
    // The one place that emits finished: finish() ends the exchange, and the session is over when
    // the exchange reports itself closed. The statistics are put into the result just before, so
    // whoever hears finished finds them there.
    connect(&m_exchange, &Exchange::closed, this, [this] {
        if (m_job.stats) {
            const Receive::LineStats& stats = m_exchange.stats();
            // A port that never opened has no figures: the operator gets a sentence and the script
            // null.
            m_result.stats =
                stats.opened() ? stats.lines() : QStringList{QStringLiteral("串口没有打开")};
            m_result.values.insert(QStringLiteral("stats"), stats.opened()
                                                                ? QJsonValue(stats.toJson())
                                                                : QJsonValue(QJsonValue::Null));
        }
        emit finished();
    });
    connect(&m_exchange, &Exchange::frameSent, this, [this](const QByteArray& frame) {
        // set's readouts are its checks, not its result.
        m_echoing =
            m_echo && !(m_job.command == Command::Set &&
                        quint8(frame[Wire::FramePos::kCode]) == Wire::byte(Wire::Code::ReadData));
        if (m_echoing) {
            m_result.lines << QStringLiteral("已发送：%1").arg(Wire::describeFrame(frame));
        }
    });
    connect(&m_exchange, &Exchange::answerTaken, this,
            [this](const QString& meaning, bool defined) {
                // An answer is echoed only if its frame was, and only if the exchange marks it as
                // defined.
                if (m_echoing && defined) {
                    m_result.lines << meaning;
                }
            });
    if (job.command == Command::Scan) {
        connect(&m_exchange, &Exchange::frameSent, this, [this](const QByteArray& frame) {
            // The time is taken when the frame is sent, for first probes and confirming ones
            // alike, so an entry holds the latest probe of its address.
            m_probedAt.insert(quint8(frame.at(Wire::FramePos::kAddress)), m_scanClock.elapsed());
        });
        connect(&m_exchange, &Exchange::answerTaken, this,
                [this] { m_heardAt = m_scanClock.elapsed(); });
        connect(&m_exchange, &Exchange::lateAnswer, this, [this](const Receive::Request& request) {
            const int id = quint8(request.frame.at(Wire::FramePos::kAddress));
            // While an address is being confirmed, a late answer is not queued. One from that
            // address sets the flag that confirm() reads; one from another address is dropped.
            if (m_confirming) {
                m_confirmedLate = m_confirmedLate || id == *m_confirming;
                return;
            }
            // Kept with its delay, since confirm() derives from it how long to wait the second
            // time. An address probed at 1000 ms and heard at 1300 ms is queued with 300.
            m_lateHeard.push_back({id, m_scanClock.elapsed() - m_probedAt.value(id)});
        });
    }
    if (job.command == Command::Watch) {
        connect(&m_exchange, &Exchange::notice, this, &Session::notice);
        connect(&m_exchange, &Exchange::rowTaken, this, &Session::watchRow);
        // Bytes are fed without a flush, so the start of a frame can wait in the framer for its
        // remainder.
        connect(&m_exchange, &Exchange::bytesSkipped, this,
                [this](const QByteArray& bytes) { watchBytes(bytes, false); });
    }
}

void Session::start() {
    // test() opens the port itself, because a port that fails to open is still a result its
    // BoardTest has to record.
    if (m_job.command == Command::Test) {
        test();
        return;
    }
    const QString error = m_exchange.open();
    if (!error.isEmpty()) {
        finish(kPortFailed, error);
        return;
    }
    (this->*subcommandOf(m_job.command).run)();
}

// What an interruption means depends on the command. A station's test handles it itself, watch has
// no other normal end and so finishes with kOk, and the others finish as interrupted.
void Session::interrupt() {
    if (m_station) {
        m_station->interrupt();
    } else if (m_job.command == Command::Watch) {
        // Gives out the bytes still waiting for the rest of a frame, which would otherwise be lost
        // at the end.
        watchBytes({}, true);
        finish(kOk);
    } else if (m_job.command == Command::Apply) {
        // The text is built before finish() ends the exchange, since it asks the exchange what was
        // sent and whether an answer is outstanding.
        finish(kInterrupted, applyInterrupted());
    } else {
        finish(kInterrupted, QStringLiteral("已中断"));
    }
}

// The first call decides status and error; later ones are ignored, so a failure signalled while
// the session is ending cannot overwrite the outcome. The session is not over on return: finished
// is emitted when the exchange has closed.
void Session::finish(int status, const QString& error) {
    if (m_done) {
        return;
    }
    m_done = true;
    m_result.status = status;
    m_result.error = error;
    m_exchange.end();
}

Setter Session::motorFrame(Send send) const {
    return {m_job.channel(), std::move(send)};
}

void Session::sendOne() {
    // With echo on, the constructor's handlers put the frame and its answer into the result, which
    // leaves the callback below nothing to add.
    m_echo = true;
    const auto& frame = subcommandOf(m_job.command).frame;
    // The lambda holds copies of the frame function and the job, so it does not depend on this
    // call's locals when the exchange runs it.
    m_exchange.send(
        motorFrame([frame, job = m_job](const Module1::Target& to) { return frame(to, job); }),
        Wait::Last, [this](const Answer&) { finish(kOk); });
}

void Session::id() {
    readId();
}

void Session::setId() {
    // The Ctl:: is needed: inside the class the plain name finds this member, not the free
    // function.
    Ctl::setId(m_exchange, m_job.byteValue, [this](const OpResult& result) {
        if (!result.ok()) {
            finish(result.status, result.error);
            return;
        }
        // The result was created with the address the command was sent to; from here it reports
        // the one the board now has.
        m_result.id = result.id;
        m_result.lines << QStringLiteral("设备ID已设为 %1").arg(result.id);
        finish(kOk);
    });
}

void Session::scanAll() {
    // Entry point without an argument, as start() calls it; scan() then takes itself from address
    // to address.
    scan(m_job.scanFirst);
}

// Until interrupted.
void Session::watch() {}

void Session::test() {
    BoardTestSetup setup;
    setup.plan = m_job.plan;
    setup.port = m_result.port;
    setup.address = m_job.idFor(m_result.port);
    // The serial numbers run parallel to the ports: the second port in the job takes the second
    // serial number.
    setup.serial = m_job.serials.at(m_job.ports.indexOf(m_result.port));
    setup.station = m_job.station;
    setup.operatorName = m_job.operatorName;
    // A serial number with no attempts on record reads as 0, so its first test is attempt 1; after
    // two attempts this is 3.
    setup.attempt = m_job.usedAttempts.value(setup.serial) + 1;
    setup.returnWaitMs = m_job.returnWaitMs;
    if (m_job.stationFile) {
        // Without a station file, or with a port it does not list, the socket keeps its default.
        if (const StationSocket* socket = socketOf(*m_job.stationFile, m_result.port)) {
            setup.socket = socket->name;
        }
    }
    // Read from the start, so that a line typed before a question is known as such.
    if (m_job.plan->hasPrompt()) {
        TerminalOperator::instance().listen();
    }
    // A failure to open is not handled here but passed to the BoardTest, which then owns the
    // reporting. The test is a child of this session and is deleted with it.
    const QString error = m_exchange.open();
    m_station = new BoardTest(setup, TerminalOperator::instance(), m_exchange, error, this);
    // With more than one port, stepLine is told so, because the lines of several boards mix on one
    // terminal.
    const bool several = m_job.ports.size() > 1;
    connect(m_station, &BoardTest::stepDone, this, [this, several](const StepRecord& step) {
        // Serial number and port are added to the step's own fields so that a script can assign
        // each step to its board.
        QJsonObject json = stepJson(step);
        json.insert(QStringLiteral("serial"), m_station->record().serial);
        json.insert(QStringLiteral("port"), m_result.port);
        emit progress(stepLine(m_station->record(), step, several), json);
    });
    connect(m_station, &BoardTest::finished, this, [this] {
        // The finished record replaces the session's values, and its status and failure text
        // become those of the command.
        const BoardRecord& record = m_station->record();
        m_result.id = record.boardId;
        m_result.values = boardJson(record);
        m_result.lines << QStringLiteral("序列号 %1：%2（%3 个步骤，用时 %4 秒）")
                              .arg(record.serial, outcomeName(record.verdict))
                              .arg(record.steps.size())
                              .arg(double(record.ended - record.started) / 1000, 0, 'f', 1);
        finish(record.status, m_station->failureText());
    });
    // Started after both connections are made, so that a signal emitted from within start() is
    // still heard.
    m_station->start();
}

void Session::readId() {
    // Takes the ID from the board's reply and puts it in place of the address the job gave, so the
    // JSON output reports what the board said.
    Ctl::readId(m_exchange, [this](const OpResult& result) {
        if (!result.ok()) {
            finish(result.status, result.error);
            return;
        }
        m_result.id = result.id;
        m_result.lines << QStringLiteral("设备ID：%1").arg(result.id);
        finish(kOk);
    });
}

void Session::params() {
    // One read serves both motors: its answer holds a record for each. The answer is used without
    // a test for its presence, which relies on Wait::Step calling back only when there is one.
    m_exchange.send(motorFrame(Module1::SendReadData), Wait::Step, [this](const Answer& answer) {
        QJsonObject motors;
        for (const int motor : {1, 2}) {
            const Values values = valuesOf(*Wire::motorRecord(*answer, motor));
            motors.insert(QString::number(motor), toJson(values));
            m_result.lines << QStringLiteral("电机%1：%2").arg(motor).arg(describeValues(values));
        }
        // The device ID is taken from motor 1's record and replaces the one the result was created
        // with.
        m_result.id = Wire::motorRecord(*answer, 1)->deviceId;
        m_result.lines << QStringLiteral("设备ID：%1").arg(m_result.id);
        m_result.values.insert(QStringLiteral("motors"), motors);
        finish(kOk);
    });
}

void Session::set() {
    // Echo puts the written frames and their answers into the result; the handler in the
    // constructor leaves the verifying reads out.
    m_echo = true;
    writeValues(m_exchange, m_job.motor, m_job.values, m_job.verify,
                [this](const OpResult& result) {
                    if (!result.ok()) {
                        finish(result.status, result.error);
                        return;
                    }
                    // By this point writeValues has reported success, so with verify set the
                    // read-back has agreed as well.
                    if (m_job.verify) {
                        m_result.lines << QStringLiteral("读回核对无误");
                    }
                    finish(kOk);
                });
}

void Session::inputs() {
    // Two reads, one after the other: the second is sent from the callback of the first, and the
    // result is put together when both answers are there.
    m_exchange.send(
        motorFrame([](const Module1::Target& to) {
            return Module1::SendIo(to, Wire::IoFunction::ReadIn1In2);
        }),
        Wait::Step, [this](const Answer& first) {
            m_exchange.send(
                motorFrame([](const Module1::Target& to) {
                    return Module1::SendIo(to, Wire::IoFunction::ReadIn3In4);
                }),
                Wait::Step, [this, first](const Answer& second) {
                    QJsonObject inputs;
                    // Pairs each answer with the number of its first input, 1 or 3; input + 1
                    // below then names in2 or in4.
                    for (const auto& [answer, input] :
                         {std::make_pair(*first, 1), std::make_pair(*second, 3)}) {
                        const auto state =
                            Wire::InputState(quint8(answer.at(Wire::AnswerPos::kInputState)));
                        // Checked against the four known states before the bits are used, since an
                        // undefined value would otherwise be reported as plausible input levels.
                        if (state != Wire::InputState::None && state != Wire::InputState::First &&
                            state != Wire::InputState::Second && state != Wire::InputState::Both) {
                            // Leaves before "inputs" is inserted, so a half-read state does not
                            // reach the JSON output.
                            finish(kCheckFailed,
                                   QStringLiteral("板子报告的输入状态不是约定的值：%1")
                                       .arg(Wire::describeAnswer(answer)));
                            return;
                        }
                        const auto bits = Wire::byte(state);
                        inputs.insert(QStringLiteral("in%1").arg(input),
                                      (bits & Wire::byte(Wire::InputState::First)) != 0);
                        inputs.insert(QStringLiteral("in%1").arg(input + 1),
                                      (bits & Wire::byte(Wire::InputState::Second)) != 0);
                    }
                    m_result.lines << Wire::describeAnswer(*first) + QStringLiteral("；") +
                                          Wire::describeAnswer(*second);
                    m_result.values.insert(QStringLiteral("inputs"), inputs);
                    finish(kOk);
                });
        });
}

// One address at a time: an answer to the input read, which every board defines and which
// changes nothing, means a board is there. No address is reported on one answer: a board slower
// than the timeout answers the address before while the next one is probed, and another
// board's answer may come at any time. Each address answered is probed once more, with nothing
// else on the line, and reported only on its second answer; where that does not come, the
// first may have been the late answer of the silent address before, which is probed once more
// in turn.
void Session::scan(int id) {
    // The first address starts both clocks. m_scanClock is not restarted afterwards, because the
    // times in m_probedAt and m_heardAt are all measured from this moment.
    if (id == m_job.scanFirst) {
        m_scanProgress.start();
        m_scanClock.start();
        emit notice(QStringLiteral("探测设备ID %1 到 %2，每个地址最多等待 %3 毫秒")
                        .arg(m_job.scanFirst)
                        .arg(m_job.scanLast)
                        .arg(m_exchange.answerTimeout()));
    } else if (m_scanProgress.elapsed() >= kScanProgressMs) {
        // The interval is measured from the last progress notice or the last board found, as
        // scanReport() restarts this clock too.
        m_scanProgress.start();
        emit notice(QStringLiteral("正在探测地址 %1（%2 到 %3）")
                        .arg(id)
                        .arg(m_job.scanFirst)
                        .arg(m_job.scanLast));
    }
    // The device-ID markers are no address: a frame "addressed" there sets or reads the ID of
    // every board on the line.
    while (Wire::isIdMarker(id) && id <= m_job.scanLast) {
        emit notice(QStringLiteral("跳过地址 %1：设定ID和读取ID帧的标记，不能作为地址").arg(id));
        // Records the marker, then moves on to the next address; the loop deals with markers that
        // follow one another.
        m_skipped << id++;
        // A marker is not probed, so the address after it is not paired with a silent one from
        // before the gap.
        m_silentBefore.reset();
    }
    // Reached when the range ends in markers: if the last address N is one, id is now N + 1 and
    // nothing is left to probe.
    if (id > m_job.scanLast) {
        scanDone();
        return;
    }
    m_exchange.setAddress(quint8(id));
    // Clears what earlier traffic left, so that noise() in the callback speaks of this probe.
    m_exchange.clearNoise();
    m_exchange.send(
        motorFrame([](const Module1::Target& to) {
            return Module1::SendIo(to, Wire::IoFunction::ReadIn1In2);
        }),
        Wait::Probe, [this, id](const Answer& answer) {
            // Read at once, before any confirming probe puts new traffic on the line. A cut answer
            // is tested ahead of noise, so an address is listed as garbled once at most.
            const QByteArray cut = m_exchange.cutAnswer();
            if (!answer && !cut.isEmpty()) {
                m_garbled << id;
                emit notice(QStringLiteral("地址 %1：只收到了不完整的应答（%2 字节：%3）")
                                .arg(id)
                                .arg(cut.size())
                                .arg(Wire::hexBytes(cut)));
            } else if (!answer && m_exchange.noise()) {
                m_garbled << id;
                emit notice(
                    QStringLiteral("地址 %1：收到无法识别的字节（可能有两块板子使用同一地址）")
                        .arg(id));
            }
            // Remembers this address if it was silent and hands back the silent one before it, if
            // any. With 5 silent and 6 answering, before is 5 and m_silentBefore becomes empty.
            const std::optional<int> before =
                std::exchange(m_silentBefore, answer ? std::nullopt : std::optional<int>(id));
            // How long the answer took if it really came from the address before: with 5 probed at
            // 1000 ms and the answer heard at 1350 ms, 350. Computed now because the confirming
            // probes overwrite both times.
            const qint64 tookAfterBefore = before ? m_heardAt - m_probedAt.value(*before) : 0;
            // Addresses that answered late during this probe are settled first; after that this
            // address is confirmed, or the scan moves on if it was silent.
            confirmLate([this, id, answered = bool(answer), before, tookAfterBefore] {
                if (!answered) {
                    scanNext(id);
                    return;
                }
                // A tookMs of 0 adds no waiting beyond the exchange's own timeout, because the
                // first answer came in time.
                confirm(id, 0, [this, id, before, tookAfterBefore](Heard heard) {
                    // The matter ends here if the second probe heard something, or if no silent
                    // address came before that could have sent the first answer.
                    if (heard != Heard::Nothing || !before) {
                        if (heard == Heard::Nothing) {
                            emit notice(QStringLiteral("地址 %1：再次探测时没有应答，不算作有应答")
                                            .arg(id));
                        }
                        scanReport(id, heard);
                        scanNext(id);
                        return;
                    }
                    emit notice(
                        QStringLiteral("地址 %1：再次探测时没有应答，第一次的应答可能是地址 %2 "
                                       "迟到的应答，再探测地址 %2")
                            .arg(id)
                            .arg(*before));
                    // The first answer is now tested as the previous address's late one, with the
                    // longer wait that its delay calls for. Whatever comes of it, the scan
                    // continues after id, not after the earlier address.
                    confirm(*before, tookAfterBefore, [this, id, before](Heard heard) {
                        scanReport(*before, heard);
                        scanNext(id);
                    });
                });
            });
        });
}

void Session::scanNext(int id) {
    // The single step to the next address, or to the end; the outcomes of a probe come through
    // here so that scanDone() runs once.
    if (id < m_job.scanLast) {
        scan(id + 1);
        return;
    }
    scanDone();
}

void Session::confirmLate(std::function<void()> then) {
    // Works through the queue one address at a time, calling itself after each, and runs then when
    // nothing is left.
    if (m_lateHeard.isEmpty()) {
        then();
        return;
    }
    const auto [id, took] = m_lateHeard.takeFirst();
    // An address already listed as found or late needs no further probe.
    if (m_found.contains(id) || m_late.contains(id)) {
        confirmLate(then);
        return;
    }
    // The delay measured at the first late answer goes along, so that the second one is given
    // enough time.
    confirm(id, took, [this, id, then](Heard heard) {
        scanReport(id, heard);
        if (heard == Heard::Nothing) {
            emit notice(
                QStringLiteral("地址 %1：迟到的应答在再次探测时没有出现，不算作有应答").arg(id));
        }
        confirmLate(then);
    });
}

void Session::confirm(int id, qint64 tookMs, std::function<void(Heard)> then) {
    m_exchange.setAddress(quint8(id));
    m_exchange.clearNoise();
    // Set before the probe goes out, because the lateAnswer handler uses it to decide between
    // raising the flag and queueing the address.
    m_confirming = id;
    m_confirmedLate = false;
    m_exchange.send(
        motorFrame([](const Module1::Target& to) {
            return Module1::SendIo(to, Wire::IoFunction::ReadIn1In2);
        }),
        Wait::Probe, [this, id, tookMs, then](const Answer& answer) {
            // Counted from this probe, which frameSent has just timed. If the first answer took
            // 300 ms, the wait lasts until 450 ms after the probe; with a callback at 200 ms, that
            // leaves 250.
            const qint64 until = m_probedAt.value(id) + tookMs + tookMs / 2;
            // No further wait once the answer is in, whether in time or late.
            const qint64 wait = answer || m_confirmedLate ? 0 : until - m_scanClock.elapsed();
            // The remainder may be negative, for instance when tookMs is 0, and is raised to 0.
            // Even then the timer goes through the event loop, so a chain of confirmations does
            // not nest ever deeper.
            QTimer::singleShot(
                int(qMax<qint64>(0, wait)), this, [this, answered = bool(answer), then] {
                    // The session may have finished while the timer ran, and then must not send
                    // another probe.
                    if (m_done) {
                        return;
                    }
                    // Cleared before then runs, since that may start an ordinary probe whose late
                    // answers have to be queued again.
                    m_confirming.reset();
                    // The flag is read when the timer fires, so a late answer that came during the
                    // wait counts.
                    then(answered ? Heard::InTime : m_confirmedLate ? Heard::Late : Heard::Nothing);
                });
        });
}

void Session::scanReport(int id, Heard heard) {
    // An answer in time outranks a late one: the address moves from m_late to m_found. A found
    // address is not demoted later, and Heard::Nothing changes neither list.
    if (heard == Heard::InTime && !m_found.contains(id)) {
        m_found << id;
        m_late.removeAll(id);
        // The notice below already shows that the scan is alive, so the next progress message is
        // put off.
        m_scanProgress.start();
        emit notice(QStringLiteral("设备ID %1 有应答").arg(id));
    } else if (heard == Heard::Late && !m_found.contains(id) && !m_late.contains(id)) {
        m_late << id;
        emit notice(QStringLiteral("地址 %1：应答来得太迟（等了 %2 毫秒之后），不算作有应答")
                        .arg(id)
                        .arg(m_exchange.answerTimeout()));
    }
}

void Session::scanDone() {
    // Puts back the job's own address after the probes changed it.
    m_exchange.setAddress(m_job.id);
    // Confirmations can find an address after a higher one, so these two lists need sorting. The
    // garbled and skipped ones were added as the scan moved upwards and are in order already.
    std::sort(m_found.begin(), m_found.end());
    std::sort(m_late.begin(), m_late.end());
    QStringList found;
    QJsonArray ids;
    for (const int each : m_found) {
        found << QString::number(each);
        ids.append(each);
    }
    QJsonArray garbled;
    for (const int each : m_garbled) {
        garbled.append(each);
    }
    QJsonArray late;
    for (const int each : m_late) {
        late.append(each);
    }
    QJsonArray skipped;
    for (const int each : m_skipped) {
        skipped.append(each);
    }
    // Inserted ahead of the test for an empty result, so a script gets the four lists even when
    // the scan fails.
    m_result.values.insert(QStringLiteral("ids"), ids);
    m_result.values.insert(QStringLiteral("garbled"), garbled);
    m_result.values.insert(QStringLiteral("late"), late);
    m_result.values.insert(QStringLiteral("skipped"), skipped);
    // Late and garbled addresses do not count as found: a range with nothing else ends in
    // kNoAnswer.
    if (m_found.isEmpty()) {
        finish(
            kNoAnswer,
            QStringLiteral("设备ID %1 到 %2 都没有应答").arg(m_job.scanFirst).arg(m_job.scanLast));
        return;
    }
    m_result.lines << QStringLiteral("有应答的设备ID：%1").arg(found.join(u'，'));
    finish(kOk);
}

void Session::apply() {
    // The parameters go first and the device ID last, as the board answers at its new address from
    // then on. Without a change of ID the read-back follows directly.
    m_exchange.sendAll(writeSetters(paramSet()), Wait::Step, [this] {
        if (!m_job.withId) {
            readBack();
            return;
        }
        // With withId set, the parameter set must hold a device ID; it is used here without a
        // test.
        const quint8 id = quint8(*paramSet().deviceId);
        m_exchange.send(
            motorFrame([id](const Module1::Target& to) { return Module1::SendSetId(to, id); }),
            Wait::Step, [this, id](const Answer&) {
                // The exchange has to follow the board to its new address before readBack(), or
                // the read and any save would go to the old one.
                m_exchange.setAddress(id);
                m_result.id = id;
                readBack();
            });
    });
}

// The board must now hold exactly the set; only then is it saved, if asked.
void Session::readBack() {
    m_exchange.send(motorFrame(Module1::SendReadData), Wait::Step, [this](const Answer& answer) {
        QStringList differ;
        // Compares the motors that the set names and gathers all their differences, so that one
        // run tells the operator everything that is wrong.
        for (const auto& [motor, values] : paramSet().motors) {
            for (const QString& difference :
                 differences(values, valuesOf(*Wire::motorRecord(*answer, motor)))) {
                differ << QStringLiteral("电机%1的%2").arg(motor).arg(difference);
            }
        }
        const int id = Wire::motorRecord(*answer, 1)->deviceId;
        // The ID is compared only if this run was to write it; otherwise the board may keep its
        // own.
        if (m_job.withId && id != *paramSet().deviceId) {
            differ << QStringLiteral("设备ID 为 %1，应为 %2").arg(id).arg(*paramSet().deviceId);
        }
        // Ends before the save below, so values that did not read back correctly are not stored by
        // this command.
        if (!differ.isEmpty()) {
            finish(kCheckFailed, QStringLiteral("读回的参数与参数集不同：%1")
                                     .arg(differ.join(QStringLiteral("；"))));
            return;
        }
        QStringList motors;
        for (const auto& [motor, values] : paramSet().motors) {
            motors << QStringLiteral("电机%1").arg(motor);
        }
        m_result.lines << QStringLiteral("参数集已写入%1并读回核对无误")
                              .arg(motors.join(QStringLiteral("、")));
        if (!m_job.save) {
            finish(kOk);
            return;
        }
        // One save frame for each motor in the set, sent on that motor's channel.
        std::vector<Setter> saves;
        for (const auto& [motor, values] : paramSet().motors) {
            saves.push_back({Wire::motorChannel(motor), Module1::SendSaveData});
        }
        m_exchange.sendAll(saves, Wait::Step, [this] {
            m_result.lines << QStringLiteral("已在板子上保存");
            finish(kOk);
        });
    });
}

// What an interrupted apply had written and what not: the frames it sent, and those it would
// have sent after them.
QString Session::applyInterrupted() const {
    // The plan is worked out again from the job rather than remembered, so applyFrames has to list
    // the same frames in the same order as apply() and readBack() send them.
    const QList<QByteArray> plan = applyFrames(m_job, m_result.port);
    const auto said = [](const QList<QByteArray>& frames) {
        QStringList words;
        for (const QByteArray& frame : frames) {
            words << Wire::describeFrame(frame);
        }
        return words.join(QStringLiteral("；"));
    };
    // Takes the frames sent to be the beginning of the plan: with 5 planned and 2 sent, the last 3
    // are unsent. If all were sent, the list is empty.
    const QList<QByteArray> unsent = plan.mid(m_exchange.sent().size());
    QString text = QStringLiteral("已中断：");
    text += m_exchange.sent().isEmpty() ? QStringLiteral("什么也没有发送")
                                        : QStringLiteral("已发送 %1 帧（%2）")
                                              .arg(m_exchange.sent().size())
                                              .arg(said(m_exchange.sent()));
    // The last frame went out but the board's reaction is unknown, which the operator has to hear,
    // as it may have taken effect.
    if (m_exchange.awaitingAnswer()) {
        text += QStringLiteral("，最后一帧的应答还没有收到");
    }
    if (!unsent.isEmpty()) {
        text += QStringLiteral("；未发送 %1 帧（%2）").arg(unsent.size()).arg(said(unsent));
    }
    return text;
}

void Session::watchRow(const Receive::RecordRow& row) {
    using Kind = Receive::RecordRow::Kind;
    // The other kinds of row are left out of watch's output; bytes that are no answer arrive by
    // way of bytesSkipped and watchBytes().
    if (row.kind != Kind::Answer && row.kind != Kind::LateAnswer && row.kind != Kind::Dropped) {
        return;
    }
    // Gives out the bytes still held in the framer first, so that they appear ahead of the answer
    // that came after them.
    watchBytes({}, true);
    emit watched(traceLine(row.msecs, m_result.port, false, row.bytes, row.meaning()),
                 traceJson(row.msecs, m_result.port, false, row.bytes, row.meaning()));
}

void Session::watchLine(const QByteArray& bytes, const QString& meaning) {
    // The trace ignores the row while it is not open; the watched signal is emitted in either
    // case.
    m_trace->record(m_result.port, bytes, meaning);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    emit watched(traceLine(now, m_result.port, false, bytes, meaning),
                 traceJson(now, m_result.port, false, bytes, meaning));
}

// Bytes that are no answer, as watch finds them: the frames another master sends, and the
// runs of other bytes between them. `flush` gives out what waits for the rest of a frame.
void Session::watchBytes(const QByteArray& bytes, bool flush) {
    // The framer keeps an unfinished frame between calls, so a frame split over two arrivals comes
    // out whole. A call with empty bytes and flush set just empties it.
    QList<Receive::Framer::Piece> pieces = m_watchFramer.feed(bytes);
    if (flush) {
        pieces += m_watchFramer.flush();
    }
    for (const Receive::Framer::Piece& piece : pieces) {
        // Received, all of it: a frame here is another master's.
        watchLine(piece.bytes, piece.kind == Receive::Framer::Piece::Kind::Frame
                                   ? Wire::describeFrame(piece.bytes)
                                   : QStringLiteral("不是帧也不是应答的字节"));
    }
}

// The record's frames in order, each once the answer to the one before has come or been waited
// for, and not before its recorded time after the first (unless --fast).
void Session::replay() {
    // Started ahead of the first frame, so the recorded times can be compared with the time
    // elapsed since then.
    m_replayClock.start();
    replayFrame(0);
}

void Session::replayFrame(size_t index) {
    // Also ends the replay of an empty record, before its first entry would be read.
    if (index == m_job.recorded.size()) {
        replayDone();
        return;
    }
    const Recorded& recorded = m_job.recorded[index];
    // Captures the index and looks the frame up again, because it may run from a timer after this
    // call has returned.
    const auto send = [this, index] {
        const Recorded& frame = m_job.recorded[index];
        // How to wait depends on the record: Wait::Recorded where it holds an answer, Wait::Probe
        // where it shows none. The next frame is started from the callback, so two are not
        // outstanding together.
        m_exchange.send(recordedFrame(frame.frame), frame.answer ? Wait::Recorded : Wait::Probe,
                        [this, index](const Answer& answer) {
                            replayed(index, answer);
                            replayFrame(index + 1);
                        });
    };
    // Relative to the first recorded frame. With that at 10000 ms and this one at 10250, it is due
    // at 250: after 180 ms elapsed it waits 70, after 400 it goes at once. With --fast it is due
    // at 0.
    const qint64 due = m_job.fast ? 0 : recorded.msecs - m_job.recorded.front().msecs;
    const qint64 wait = due - m_replayClock.elapsed();
    if (wait <= 0) {
        send();
        return;
    }
    // The timer takes an int, so a longer gap is capped at its largest value. The precise type is
    // asked for because a coarse timer may be off by some percent.
    QTimer::singleShot(int(qMin<qint64>(wait, std::numeric_limits<int>::max())), Qt::PreciseTimer,
                       this, [this, send] {
                           // An interruption or failure may have ended the session during the
                           // wait; nothing more is sent then.
                           if (!m_done) {
                               send();
                           }
                       });
}

void Session::replayed(size_t index, const Answer& answer) {
    const Recorded& recorded = m_job.recorded[index];
    const Comparison comparison =
        compareAnswers(m_job.ignore, recorded.frame, recorded.answer, answer);
    // An ignored frame is counted for the summary and is neither the same nor different.
    if (comparison.ignored) {
        ++m_ignored;
        return;
    }
    if (comparison.same) {
        return;
    }
    // Counted when the record has an answer and the replay has none, and decides the status in
    // replayDone(). An answer the record lacks is a plain difference.
    if (recorded.answer && !answer) {
        ++m_unanswered;
    }
    // Frames are numbered from 1 for the reader, so index 0 is frame 1.
    const int number = int(index + 1);
    m_result.lines << QStringLiteral("第 %1 帧（%2）%3")
                          .arg(number)
                          .arg(recorded.place, Wire::describeFrame(recorded.frame));
    m_result.lines
        << QStringLiteral("  记录中的应答：%1").arg(answerWords(recorded.frame, recorded.answer));
    m_result.lines << QStringLiteral("  重放时的应答：%1").arg(answerWords(recorded.frame, answer));
    QStringList positions;
    QJsonArray bytes;
    for (const int position : comparison.differing) {
        positions << QString::number(position);
        bytes.append(position);
    }
    if (!positions.isEmpty()) {
        m_result.lines
            << QStringLiteral("  不同的字节：%1").arg(positions.join(QStringLiteral("、")));
        // Uses both answers without a test, which relies on compareAnswers listing positions only
        // where both exist.
        m_result.lines << differingFields(*recorded.answer, *answer, comparison.differing);
    }
    // One entry for each differing frame; replayDone() takes the number of differences from the
    // length of this array.
    m_differences.append(
        QJsonObject{{QStringLiteral("frame"), number},
                    {QStringLiteral("line"), recorded.line},
                    {QStringLiteral("request"),
                     QJsonObject{{QStringLiteral("hex"), Wire::hexBytes(recorded.frame)},
                                 {QStringLiteral("meaning"), Wire::describeFrame(recorded.frame)}}},
                    {QStringLiteral("recorded"), answerJson(recorded.frame, recorded.answer)},
                    {QStringLiteral("replayed"), answerJson(recorded.frame, answer)},
                    {QStringLiteral("bytes"), bytes}});
}

void Session::replayDone() {
    const int frames = int(m_job.recorded.size());
    const int differing = int(m_differences.size());
    // Inserted before the status is chosen, so a script gets the counts and differences of a
    // failed replay too.
    m_result.values.insert(QStringLiteral("frames"), frames);
    m_result.values.insert(QStringLiteral("ignored"), m_ignored);
    m_result.values.insert(QStringLiteral("differences"), m_differences);
    QString summary = QStringLiteral("重放 %1 帧：").arg(frames);
    summary += differing == 0 ? QStringLiteral("应答与记录全部相同")
                              : QStringLiteral("%1 帧的应答与记录不同").arg(differing);
    if (m_ignored > 0) {
        summary += QStringLiteral("（%1 帧的应答按 --ignore 未比较）").arg(m_ignored);
    }
    m_result.lines << summary;
    // Ignored frames do not stand in the way of success, since they were never added to the
    // differences.
    if (differing == 0) {
        finish(kOk);
        return;
    }
    const QString error = QStringLiteral("%1 帧的应答与记录不同").arg(differing);
    // A lost answer outweighs differing bytes. With 3 frames differing and 1 of them unanswered
    // the status is kNoAnswer; with all 3 answered it is kCheckFailed.
    if (m_unanswered > 0) {
        finish(kNoAnswer,
               error + QStringLiteral("，其中 %1 帧在记录中有应答、重放时没有").arg(m_unanswered));
        return;
    }
    finish(kCheckFailed, error);
}

}  // namespace Ctl
