// SPDX-License-Identifier: MIT
#include "ctl/session.h"

#include <QDateTime>
#include <QJsonArray>
#include <QMetaObject>
#include <algorithm>

#include "ctl/report.h"
#include "protocol/describe.h"
#include "protocol/fields.h"
#include "receive/receive.h"

namespace Ctl {

namespace {

// How long a command without a defined answer leaves the line to the board before the next
// frame: the frame's 10.4 ms and a 7-byte answer's 7.3 ms at 9600 baud, an adapter's latency
// timer (16 ms) and the firmware's own turn fit well within it. An RS485 line carries one
// sender at a time, so the next frame must not start while the board may still answer.
constexpr qint64 kTurnaroundMs = 100;
// After a request timed out its answer may still be on its way: the next frame goes out once
// the line has been quiet for an answer's time on it and an adapter's latency timer (16 ms)
// beyond, so that a late answer comes before it and is taken as late. A line that never falls
// quiet holds the next frame back no longer than one timeout.
constexpr qint64 kQuietMs = Receive::lineTimeMs(Wire::kAnswerSize) + 16;
// A frame handed to the system is still crossing the line for its ten bytes' time (8N1: ten
// bits a byte), and the port restores its old settings when it closes: a command that ends
// with a frame closes the port only after that time, with a few milliseconds to spare.
constexpr qint64 kBitsPerByte = 10;
const int kFrameOnLineMs =
    int((Wire::kFrameSize * kBitsPerByte * 1000 + LineSettings{}.baud - 1) / LineSettings{}.baud) +
    5;

// How often a long scan says where it is, when no board answered in the meantime.
constexpr qint64 kScanProgressMs = 2000;

bool isNumber(const QString& port) {
    return !port.isEmpty() && port.size() <= 5 &&
           std::all_of(port.begin(), port.end(), [](QChar c) { return c.isDigit(); });
}

// A port number reaches its default device; a path is given number 1 for the serial control.
PortMap portsFor(const QString& port) {
    PortMap ports;
    if (!isNumber(port)) {
        ports.setDevice(1, port);
    }
    return ports;
}

qint16 numberOf(const QString& port) {
    return isNumber(port) ? qint16(qMin(port.toInt(), 32767)) : 1;
}

QString portMessage(const LinkOutcome& outcome, const QString& port) {
    const QString device = outcome.device.isEmpty() || outcome.device == port
                               ? port
                               : QStringLiteral("%1（%2）").arg(port, outcome.device);
    QString text = QStringLiteral("串口 %1：%2").arg(device, linkReason(outcome));
    if (outcome.error == LinkError::LinkLost) {
        text = QStringLiteral("串口 %1：连接已断开（%2）").arg(device, linkReason(outcome.error));
    } else if (outcome.error == LinkError::PermissionDenied) {
        text += QStringLiteral("（请把当前用户加入 dialout 组，然后重新登录）");
    }
    return text + systemDetail(outcome);
}

const QString kMoreBoards = QStringLiteral(
    "收到了无法识别的字节：线上不止一块板子在应答（读取ID和设定ID的帧不带地址，每块板子都会应答），"
    "请只接一块板子再试");

}  // namespace

Session::Session(const Job& job, const QString& port, Trace* trace, QObject* parent)
    : QObject(parent),
      m_job(job),
      m_trace(trace),
      m_comm(portsFor(port)),
      m_receiver(m_comm, nullptr) {
    m_result.port = port;
    m_result.id = job.id;
    m_result.addressed = job.command != Command::Scan;
    m_address = quint8(job.id);
    m_clock.start();
    SetPortDefaults(m_comm, Wire::kAnswerSize);
    m_receiver.attach(m_comm);
    m_receiver.setAnswerTimeout(job.timeoutMs);
    m_settleTimer.setSingleShot(true);
    m_settleTimer.setInterval(int(qMin(kTurnaroundMs, m_receiver.tracker().answerTimeout())));
    connect(&m_settleTimer, &QTimer::timeout, this, [this] { answered(std::nullopt); });

    connect(&m_receiver, &Receive::Receiver::frameSent, this, &Session::frameSent);
    connect(&m_receiver, &Receive::Receiver::answerReceived, this, &Session::answerCame);
    connect(&m_receiver, &Receive::Receiver::noAnswer, this, &Session::noAnswer);
    connect(&m_receiver, &Receive::Receiver::lateAnswer, this, &Session::lateAnswer);
    connect(&m_receiver, &Receive::Receiver::strayAnswer, this,
            [this](const QByteArray& answer) { answerCame(answer, std::nullopt); });
    connect(&m_receiver, &Receive::Receiver::readoutDoubtful, this, [this] {
        if (m_job.command != Command::Watch) {
            finish(kCheckFailed, Receive::DoubtfulReadoutText() + QStringLiteral("：请再读一次"));
        }
    });
    connect(&m_receiver, &Receive::Receiver::bytesSkipped, this, [this](const QByteArray& bytes) {
        if (m_job.command == Command::Watch) {
            watchBytes(bytes, false);
            return;
        }
        m_trace->record(m_result.port, false, bytes, QStringLiteral("不是应答的字节"));
        m_noise = true;
    });
    connect(&m_receiver, &Receive::Receiver::partialDropped, this, [this](const QByteArray& bytes) {
        const QString meaning = QStringLiteral("不完整的应答，已丢弃");
        m_trace->record(m_result.port, false, bytes, meaning);
        if (m_job.command == Command::Watch) {
            watchBytes({}, true);
            emit watched(traceLine(QDateTime::currentMSecsSinceEpoch(), m_result.port, false, bytes,
                                   meaning),
                         traceJson(QDateTime::currentMSecsSinceEpoch(), m_result.port, false, bytes,
                                   meaning));
        }
        m_noise = true;
    });
    connect(&m_comm, &PortLink::linkLost, this, [this](const LinkOutcome& outcome) {
        finish(kPortFailed, portMessage(outcome, m_result.port));
    });
}

void Session::start() {
    const LinkOutcome outcome = ConnectPort(m_comm, numberOf(m_result.port));
    if (!outcome.ok()) {
        finish(kPortFailed, portMessage(outcome, m_result.port));
        return;
    }
    run();
}

void Session::interrupt() {
    if (m_job.command == Command::Watch) {
        watchBytes({}, true);
        finish(kOk);
    } else if (m_job.command == Command::Apply) {
        finish(kInterrupted, applyInterrupted());
    } else {
        finish(kInterrupted, QStringLiteral("已中断"));
    }
}

void Session::finish(int status, const QString& error) {
    if (m_done) {
        return;
    }
    m_done = true;
    m_result.status = status;
    m_result.error = error;
    m_settleTimer.stop();
    m_then = nullptr;
    // Closed from the event loop: this may run inside the serial control's own signal.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_comm.SetPortOpen(false);
            emit finished();
        },
        Qt::QueuedConnection);
}

Setter Session::motorFrame(Send send) const {
    return {m_job.channel(), std::move(send)};
}

void Session::exchange(const Setter& setter, Wait wait, Then then) {
    if (m_done) {
        return;
    }
    m_wait = wait;
    m_then = std::move(then);
    m_pending.reset();
    const Module1::SendResult result = setter.send({&m_comm, m_address, setter.channel});
    if (result.status == Module1::SendResult::Status::LinkFailed) {
        finish(kPortFailed, portMessage(result.link, m_result.port));
        return;
    }
    if (!result.sent() || !m_pending) {
        finish(kBadCommandLine, Module1::Accepts(result.param));
        return;
    }
    if (m_pending->expected != 0) {
        return;  // the tracker's deadline or the answer, whichever comes first
    }
    if (wait == Wait::Last) {
        QTimer::singleShot(kFrameOnLineMs, this, [this] { answered(std::nullopt); });
    } else {
        m_settleTimer.start();
    }
}

void Session::frameSent(const Receive::Request& request) {
    m_pending = request;
    m_sent << request.frame;
    m_trace->record(m_result.port, true, request.frame, Wire::describeFrame(request.frame));
    if (m_echo) {
        m_result.lines << QStringLiteral("已发送：%1").arg(Wire::describeFrame(request.frame));
    }
}

bool Session::isPending(const Receive::Request& request) const {
    return m_pending && request.sentAt == m_pending->sentAt && request.frame == m_pending->frame;
}

void Session::answerCame(const QByteArray& answer, const std::optional<Receive::Request>& request) {
    const QString meaning = Wire::describeAnswer(answer, request ? request->name() : QString());
    m_trace->record(m_result.port, false, answer, meaning);
    if (m_job.command == Command::Watch) {
        watchBytes({}, true);
        emit watched(
            traceLine(QDateTime::currentMSecsSinceEpoch(), m_result.port, false, answer, meaning),
            traceJson(QDateTime::currentMSecsSinceEpoch(), m_result.port, false, answer, meaning));
        return;
    }
    if (!request) {
        m_noise = true;
        return;
    }
    if (!isPending(*request)) {
        return;  // the late answer to a frame before
    }
    if (m_echo && request->expected != 0) {
        m_result.lines << meaning;
    }
    answered(answer);
}

void Session::noAnswer(const Receive::Request& request) {
    if (!isPending(request) || m_done) {
        return;
    }
    if (m_wait == Wait::Probe) {
        whenQuiet(m_clock.elapsed(), [this] { answered(std::nullopt); });
        return;
    }
    const bool idFrame = request.command == Wire::Command::ReadId;
    if (idFrame && m_noise) {
        finish(kCheckFailed, kMoreBoards);
        return;
    }
    QString error = QStringLiteral("无应答：%1 毫秒内没有收到“%2”的应答")
                        .arg(request.waitedMs())
                        .arg(request.name());
    if (m_noise) {
        error += QStringLiteral("，只收到了无法识别的字节（线上可能有两块板子使用同一地址）");
    }
    finish(kNoAnswer, error);
}

void Session::lateAnswer(const QByteArray& answer, const Receive::Request& request) {
    const QString meaning = QStringLiteral("迟到的应答（“%1”已等了 %2 毫秒）：%3")
                                .arg(request.name())
                                .arg(request.waitedMs())
                                .arg(Wire::describeAnswer(answer, request.name()));
    m_trace->record(m_result.port, false, answer, meaning);
    if (m_job.command == Command::Watch) {
        watchBytes({}, true);
        emit watched(
            traceLine(QDateTime::currentMSecsSinceEpoch(), m_result.port, false, answer, meaning),
            traceJson(QDateTime::currentMSecsSinceEpoch(), m_result.port, false, answer, meaning));
        return;
    }
    if (m_job.command == Command::Scan) {
        const int id = quint8(request.frame.at(Wire::FramePos::kAddress));
        m_late << id;
        emit notice(QStringLiteral("地址 %1：应答来得太迟（等了 %2 毫秒之后），不算作有应答")
                        .arg(id)
                        .arg(request.waitedMs()));
    }
}

void Session::whenQuiet(qint64 since, std::function<void()> then) {
    // Quiet since the timeout too: a late answer may not have begun yet.
    const qint64 waited = m_clock.elapsed() - since;
    const qint64 quiet = qMin(m_receiver.quietMs(), waited);
    if (quiet >= kQuietMs || waited >= m_receiver.tracker().answerTimeout()) {
        then();
        return;
    }
    QTimer::singleShot(int(kQuietMs - quiet), this, [this, since, then] {
        if (!m_done) {
            whenQuiet(since, then);
        }
    });
}

// The frame under way is done with: the rest of the command goes on from the event loop.
void Session::answered(const Answer& answer) {
    m_settleTimer.stop();
    m_pending.reset();
    Then then = std::exchange(m_then, nullptr);
    if (!then || m_done) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, then, answer] {
            if (!m_done) {
                then(answer);
            }
        },
        Qt::QueuedConnection);
}

void Session::runAll(std::vector<Setter> setters, Wait lastWait, std::function<void()> then) {
    if (setters.empty()) {
        then();
        return;
    }
    const Setter first = setters.front();
    setters.erase(setters.begin());
    const Wait wait = setters.empty() ? lastWait : Wait::Step;
    exchange(first, wait,
             [this, setters, lastWait, then](const Answer&) { runAll(setters, lastWait, then); });
}

// Gives the line one turn more for answers of other boards.
void Session::listen(std::function<void()> then) {
    QTimer::singleShot(m_settleTimer.interval(), this, [this, then] {
        if (!m_done) {
            then();
        }
    });
}

void Session::run() {
    const auto send = [this](Send sender) {
        m_echo = true;
        exchange(motorFrame(std::move(sender)), Wait::Last, [this](const Answer&) { finish(kOk); });
    };
    const qint16 channel = m_job.channel();
    const quint8 value = m_job.byteValue;
    switch (m_job.command) {
        case Command::Id:
            readId(std::nullopt);
            return;
        case Command::SetId:
            exchange(motorFrame([value](const Module1::Target& to) {
                         return Module1::SendSetId(to, value);
                     }),
                     Wait::Step, [this, value](const Answer&) { readId(value); });
            return;
        case Command::Params:
            params();
            return;
        case Command::Set:
            set();
            return;
        case Command::Run:
            return send(
                [channel](const Module1::Target& to) { return Module1::SendRun(to, channel); });
        case Command::Stop:
            return send(
                [channel](const Module1::Target& to) { return Module1::SendStop(to, channel); });
        case Command::Forward:
            return send(
                [channel](const Module1::Target& to) { return Module1::SendForward(to, channel); });
        case Command::Reverse:
            return send(
                [channel](const Module1::Target& to) { return Module1::SendReverse(to, channel); });
        case Command::Homing:
            return send(
                [value](const Module1::Target& to) { return Module1::SendHomingMode(to, value); });
        case Command::RunMode:
            return send(
                [value](const Module1::Target& to) { return Module1::SendRunMode(to, value); });
        case Command::StopMode:
            return send(
                [value](const Module1::Target& to) { return Module1::SendStopMode(to, value); });
        case Command::Mode5:
            return send(
                [value](const Module1::Target& to) { return Module1::SendMode5Type(to, value); });
        case Command::Save:
            return send(Module1::SendSaveData);
        case Command::Arrived:
            return send(Module1::SendReadArrived);
        case Command::Led: {
            const auto function = m_job.on ? Wire::IoFunction::LedOn : Wire::IoFunction::LedOff;
            return send(
                [function](const Module1::Target& to) { return Module1::SendIo(to, function); });
        }
        case Command::Oc1: {
            const auto function = m_job.on ? Wire::IoFunction::Oc1On : Wire::IoFunction::Oc1Off;
            return send(
                [function](const Module1::Target& to) { return Module1::SendIo(to, function); });
        }
        case Command::Inputs:
            inputs();
            return;
        case Command::Scan:
            scan(m_job.scanFirst);
            return;
        case Command::Apply:
            apply();
            return;
        case Command::Watch:
            return;  // until interrupted
    }
}

// Reads the ID; the line gets one more turn, in which another board's answer shows as bytes
// that are no answer.
void Session::readId(std::optional<quint8> expected) {
    exchange(motorFrame(Module1::SendReadId), Wait::Step, [this, expected](const Answer& answer) {
        const int id = quint8(answer->at(Wire::AnswerPos::kDeviceId));
        listen([this, id, expected] {
            if (m_noise) {
                finish(kCheckFailed, kMoreBoards);
                return;
            }
            m_result.id = id;
            if (expected && id != *expected) {
                finish(kCheckFailed,
                       QStringLiteral("设定后读回的设备ID是 %1，而不是 %2").arg(id).arg(*expected));
                return;
            }
            m_result.lines << (expected ? QStringLiteral("设备ID已设为 %1").arg(id)
                                        : QStringLiteral("设备ID：%1").arg(id));
            finish(kOk);
        });
    });
}

void Session::params() {
    exchange(motorFrame(Module1::SendReadData), Wait::Step, [this](const Answer& answer) {
        QJsonObject motors;
        for (const int motor : {1, 2}) {
            const Values values = valuesOf(*Wire::motorRecord(*answer, motor));
            motors.insert(QString::number(motor), toJson(values));
            m_result.lines << QStringLiteral("电机%1：%2").arg(motor).arg(describeValues(values));
        }
        m_result.id = Wire::motorRecord(*answer, 1)->deviceId;
        m_result.lines << QStringLiteral("设备ID：%1").arg(m_result.id);
        m_result.values.insert(QStringLiteral("motors"), motors);
        finish(kOk);
    });
}

// The values given, and those that share a frame with them as the board holds them now.
void Session::set() {
    m_echo = true;
    std::vector<Key> keys;
    for (const auto& [key, value] : m_job.values) {
        keys.push_back(key);
    }
    const std::vector<Key> partners = partnersOf(keys);
    const auto send = [this, keys](const Values& values) {
        runAll(settersFor(keys, values, m_job.channel()), m_job.verify ? Wait::Step : Wait::Last,
               [this] {
                   if (!m_job.verify) {
                       finish(kOk);
                       return;
                   }
                   m_echo = false;
                   exchange(
                       motorFrame(Module1::SendReadData), Wait::Step, [this](const Answer& answer) {
                           const QStringList differ = differences(
                               m_job.values, valuesOf(*Wire::motorRecord(*answer, m_job.motor)));
                           if (!differ.isEmpty()) {
                               finish(kCheckFailed,
                                      QStringLiteral("读回的参数与设定的不同：电机%1的%2")
                                          .arg(m_job.motor)
                                          .arg(differ.join(QStringLiteral("；"))));
                               return;
                           }
                           m_result.lines << QStringLiteral("读回核对无误");
                           finish(kOk);
                       });
               });
    };
    if (partners.empty()) {
        send(m_job.values);
        return;
    }
    m_echo = false;
    exchange(motorFrame(Module1::SendReadData), Wait::Step,
             [this, partners, send](const Answer& answer) {
                 m_echo = true;
                 Values values = valuesOf(*Wire::motorRecord(*answer, m_job.motor));
                 for (const Key key : partners) {
                     if (!sendable(key, values.at(key))) {
                         finish(
                             kCheckFailed,
                             QStringLiteral("板子上的%1无法原样发回（%2）：请在 set 中一并给出 %3=")
                                 .arg(describeValues({{key, values.at(key)}}),
                                      Module1::Accepts(key), keyName(key)));
                         return;
                     }
                 }
                 for (const auto& [key, value] : m_job.values) {
                     values[key] = value;
                 }
                 send(values);
             });
}

void Session::inputs() {
    exchange(
        motorFrame([](const Module1::Target& to) {
            return Module1::SendIo(to, Wire::IoFunction::ReadIn1In2);
        }),
        Wait::Step, [this](const Answer& first) {
            exchange(
                motorFrame([](const Module1::Target& to) {
                    return Module1::SendIo(to, Wire::IoFunction::ReadIn3In4);
                }),
                Wait::Step, [this, first](const Answer& second) {
                    QJsonObject inputs;
                    for (const auto& [answer, input] :
                         {std::make_pair(*first, 1), std::make_pair(*second, 3)}) {
                        const auto state =
                            Wire::InputState(quint8(answer.at(Wire::AnswerPos::kInputState)));
                        if (state != Wire::InputState::None && state != Wire::InputState::First &&
                            state != Wire::InputState::Second && state != Wire::InputState::Both) {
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
// changes nothing, means a board is there.
void Session::scan(int id) {
    // The device-ID markers are no address: a frame "addressed" there sets or reads the ID of
    // every board on the line.
    if (id == m_job.scanFirst) {
        m_scanProgress.start();
        emit notice(QStringLiteral("探测设备ID %1 到 %2，每个地址最多等待 %3 毫秒")
                        .arg(m_job.scanFirst)
                        .arg(m_job.scanLast)
                        .arg(m_receiver.tracker().answerTimeout()));
    } else if (m_scanProgress.elapsed() >= kScanProgressMs) {
        m_scanProgress.start();
        emit notice(QStringLiteral("正在探测地址 %1（%2 到 %3）")
                        .arg(id)
                        .arg(m_job.scanFirst)
                        .arg(m_job.scanLast));
    }
    while (Wire::isIdMarker(id) && id <= m_job.scanLast) {
        emit notice(QStringLiteral("跳过地址 %1：设定ID和读取ID帧的标记，不能作为地址").arg(id));
        m_skipped << id++;
    }
    if (id > m_job.scanLast) {
        scanDone();
        return;
    }
    m_address = quint8(id);
    m_noise = false;
    exchange(motorFrame([](const Module1::Target& to) {
                 return Module1::SendIo(to, Wire::IoFunction::ReadIn1In2);
             }),
             Wait::Probe, [this, id](const Answer& answer) {
                 if (answer) {
                     m_found << id;
                     m_scanProgress.start();
                     emit notice(QStringLiteral("设备ID %1 有应答").arg(id));
                 } else if (m_noise) {
                     m_garbled << id;
                     emit notice(
                         QStringLiteral("地址 %1：收到无法识别的字节（可能有两块板子使用同一地址）")
                             .arg(id));
                 }
                 if (id < m_job.scanLast) {
                     scan(id + 1);
                     return;
                 }
                 scanDone();
             });
}

void Session::scanDone() {
    m_address = quint8(m_job.id);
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
    m_result.values.insert(QStringLiteral("ids"), ids);
    m_result.values.insert(QStringLiteral("garbled"), garbled);
    m_result.values.insert(QStringLiteral("late"), late);
    m_result.values.insert(QStringLiteral("skipped"), skipped);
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
    runAll(writeSetters(paramSet()), Wait::Step, [this] {
        if (!m_job.withId) {
            readBack();
            return;
        }
        const quint8 id = quint8(*paramSet().deviceId);
        exchange(motorFrame([id](const Module1::Target& to) { return Module1::SendSetId(to, id); }),
                 Wait::Step, [this, id](const Answer&) {
                     m_address = id;
                     m_result.id = id;
                     readBack();
                 });
    });
}

// The board must now hold exactly the set; only then is it saved, if asked.
void Session::readBack() {
    exchange(motorFrame(Module1::SendReadData), Wait::Step, [this](const Answer& answer) {
        QStringList differ;
        for (const auto& [motor, values] : paramSet().motors) {
            for (const QString& difference :
                 differences(values, valuesOf(*Wire::motorRecord(*answer, motor)))) {
                differ << QStringLiteral("电机%1的%2").arg(motor).arg(difference);
            }
        }
        const int id = Wire::motorRecord(*answer, 1)->deviceId;
        if (m_job.withId && id != *paramSet().deviceId) {
            differ << QStringLiteral("设备ID 为 %1，应为 %2").arg(id).arg(*paramSet().deviceId);
        }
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
        std::vector<Setter> saves;
        for (const auto& [motor, values] : paramSet().motors) {
            saves.push_back({Wire::motorChannel(motor), Module1::SendSaveData});
        }
        runAll(saves, Wait::Step, [this] {
            m_result.lines << QStringLiteral("已在板子上保存");
            finish(kOk);
        });
    });
}

// What an interrupted apply had written and what not: the frames it sent, and those it would
// have sent after them.
QString Session::applyInterrupted() const {
    const QList<QByteArray> plan = applyFrames(m_job, m_result.port);
    const auto said = [](const QList<QByteArray>& frames) {
        QStringList words;
        for (const QByteArray& frame : frames) {
            words << Wire::describeFrame(frame);
        }
        return words.join(QStringLiteral("；"));
    };
    const QList<QByteArray> unsent = plan.mid(m_sent.size());
    QString text = QStringLiteral("已中断：");
    text += m_sent.isEmpty()
                ? QStringLiteral("什么也没有发送")
                : QStringLiteral("已发送 %1 帧（%2）").arg(m_sent.size()).arg(said(m_sent));
    if (m_pending && m_pending->expected != 0) {
        text += QStringLiteral("，最后一帧的应答还没有收到");
    }
    if (!unsent.isEmpty()) {
        text += QStringLiteral("；未发送 %1 帧（%2）").arg(unsent.size()).arg(said(unsent));
    }
    return text;
}

// Bytes that are no answer, as watch finds them: the frames another master sends, and the
// runs of other bytes between them. `flush` gives out what waits for the rest of a frame.
void Session::watchBytes(const QByteArray& bytes, bool flush) {
    m_watchBytes += bytes;
    // Received, all of it: a frame here is another master's.
    const auto out = [this](const QByteArray& piece, const QString& meaning) {
        m_trace->record(m_result.port, false, piece, meaning);
        emit watched(
            traceLine(QDateTime::currentMSecsSinceEpoch(), m_result.port, false, piece, meaning),
            traceJson(QDateTime::currentMSecsSinceEpoch(), m_result.port, false, piece, meaning));
    };
    const QByteArray header{char(Wire::kFrameHeader0), char(Wire::kFrameHeader1)};
    QByteArray other;
    while (!m_watchBytes.isEmpty()) {
        const qsizetype start = m_watchBytes.indexOf(header);
        if (start != 0) {
            const qsizetype taken = start < 0 ? m_watchBytes.size() : start;
            other += m_watchBytes.left(taken);
            m_watchBytes.remove(0, taken);
            continue;
        }
        if (m_watchBytes.size() < Wire::kFrameSize && !flush) {
            break;
        }
        const QByteArray frame = m_watchBytes.left(Wire::kFrameSize);
        if (!Wire::isFrame(frame)) {
            other += m_watchBytes.left(1);
            m_watchBytes.remove(0, 1);
            continue;
        }
        if (!other.isEmpty()) {
            out(std::exchange(other, QByteArray()), QStringLiteral("不是帧也不是应答的字节"));
        }
        out(frame, Wire::describeFrame(frame));
        m_watchBytes.remove(0, Wire::kFrameSize);
    }
    if (!other.isEmpty()) {
        out(other, QStringLiteral("不是帧也不是应答的字节"));
    }
}

}  // namespace Ctl
