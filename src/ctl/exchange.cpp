// SPDX-License-Identifier: MIT
#include "ctl/exchange.h"

#include <QMetaObject>
#include <algorithm>

#include "ctl/job.h"
#include "ctl/report.h"
#include "protocol/describe.h"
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
// A frame handed to the system is still crossing the line for its ten bytes' time, and the port
// restores its old settings when it closes; the board may answer a command for which the
// protocol defines no answer (run, the LED, arrived), and that answer belongs in the trace. A
// command that ends with a frame closes the port only after the frame's and a short answer's
// time on the line, an adapter's latency timer (16 ms) and a few milliseconds to spare.
const int kLastTurnMs = int(Receive::lineTimeMs(Wire::kFrameSize + Wire::kAnswerSize)) + 16 + 5;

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

}  // namespace

QString moreBoardsText() {
    return QStringLiteral(
        "收到了无法识别的字节：线上不止一块板子在应答（读取ID和设定ID的帧不带地址，每块板子都会"
        "应答），请只接一块板子再试");
}

Exchange::Exchange(const QString& port, qint64 timeoutMs, quint8 address, Trace* trace,
                   bool watching, QObject* parent)
    : QObject(parent),
      m_port(port),
      m_trace(trace),
      m_watching(watching),
      m_comm(portsFor(port)),
      m_receiver(m_comm, nullptr),
      m_address(address) {
    m_clock.start();
    SetPortDefaults(m_comm, Wire::kAnswerSize);
    m_receiver.attach(m_comm);
    m_receiver.setAnswerTimeout(timeoutMs);
    m_settleTimer.setSingleShot(true);
    connect(&m_settleTimer, &QTimer::timeout, this, [this] { answered(std::nullopt); });

    // The trace's rows come first, so that a failure they lead to stands after them.
    m_rows.attach(m_comm, m_receiver, false);
    connect(&m_rows, &Receive::RecordRows::rowTaken, this, [this](const Receive::RecordRow& row) {
        // What watch finds in the skipped bytes, it traces itself.
        if (!(m_watching && row.kind == Receive::RecordRow::Kind::Skipped)) {
            m_trace->write(m_port, row);
        }
        emit rowTaken(row);
    });
    connect(&m_receiver, &Receive::Receiver::frameSent, this, &Exchange::sentFrame);
    connect(&m_receiver, &Receive::Receiver::answerReceived, this, &Exchange::answerCame);
    connect(&m_receiver, &Receive::Receiver::noAnswer, this, &Exchange::noAnswer);
    connect(
        &m_receiver, &Receive::Receiver::lateAnswer, this,
        [this](const QByteArray&, const Receive::Request& request) { emit lateAnswer(request); });
    connect(&m_receiver, &Receive::Receiver::strayAnswer, this,
            [this](const QByteArray& answer) { answerCame(answer, std::nullopt); });
    connect(&m_receiver, &Receive::Receiver::readoutDoubtful, this, [this] {
        if (!m_watching) {
            emit failed(kCheckFailed,
                        Receive::DoubtfulReadoutText() + QStringLiteral("：请再读一次"));
        }
    });
    connect(&m_receiver, &Receive::Receiver::bytesSkipped, this, [this](const QByteArray& bytes) {
        if (m_watching) {
            emit bytesSkipped(bytes);
            return;
        }
        m_noise = true;
    });
    connect(&m_receiver, &Receive::Receiver::partialDropped, this, [this](const QByteArray& bytes) {
        m_noise = true;
        m_cut = bytes;
    });
    // Watch listens on across an unplug: the port waits for its device and opens it again once
    // it is back. Any other command fails on a lost port, and so does watch on a device that is
    // not waited for (a pseudo-terminal named by itself).
    m_comm.setReconnect(m_watching);
    connect(&m_comm, &PortLink::linkLost, this, [this](const LinkOutcome& outcome) {
        if (m_watching && !m_comm.awaitedDevice().isEmpty()) {
            emit notice(portMessage(outcome) + QStringLiteral("，等待设备重新接入"));
            return;
        }
        emit failed(kPortFailed, portMessage(outcome));
    });
    connect(&m_comm, &PortLink::reconnected, this, [this] {
        emit notice(QStringLiteral("%1：已重新连接")
                        .arg(m_comm.ports().shownName(m_comm.openNumber(), m_comm.openDevice())));
        emit returned();
    });
}

QString Exchange::portMessage(const LinkOutcome& outcome) const {
    const QString port = m_comm.ports().shownName(outcome.number, outcome.device);
    QString text = QStringLiteral("%1：%2").arg(port, linkReason(outcome));
    // A loss has one reason, the same whatever the system said of it.
    if (outcome.error == LinkError::LinkLost) {
        return QStringLiteral("%1：连接已断开（%2）").arg(port, linkReason(outcome.error));
    }
    if (outcome.error == LinkError::PermissionDenied) {
        text += QStringLiteral("（请把当前用户加入 dialout 组，然后重新登录）");
    }
    return text + systemDetail(outcome);
}

QString Exchange::open() {
    const LinkOutcome outcome = ConnectPort(m_comm, numberOf(m_port));
    return outcome.ok() ? QString() : portMessage(outcome);
}

void Exchange::end() {
    if (m_done) {
        return;
    }
    m_done = true;
    m_settleTimer.stop();
    m_then = nullptr;
    // Closed from the event loop: this may run inside the serial control's own signal.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // What came and what was begun is in the trace and the statistics.
            if (m_comm.PortOpen()) {
                m_receiver.drain();
            }
            m_comm.SetPortOpen(false);
            emit closed();
        },
        Qt::QueuedConnection);
}

void Exchange::cancel() {
    ++m_operation;
    m_settleTimer.stop();
    m_then = nullptr;
}

void Exchange::send(const Setter& setter, Wait wait, Then then) {
    if (m_done) {
        return;
    }
    m_wait = wait;
    m_then = std::move(then);
    m_pending.reset();
    const Module1::SendResult result = setter.send({&m_comm, m_address, setter.channel});
    if (result.status == Module1::SendResult::Status::LinkFailed) {
        emit failed(kPortFailed, portMessage(result.link));
        return;
    }
    if (!result.sent() || !m_pending) {
        emit failed(kBadCommandLine, Module1::Accepts(result.param));
        return;
    }
    if (m_pending->expected != 0) {
        return;  // the tracker's deadline or the answer, whichever comes first
    }
    if (wait == Wait::Last) {
        QTimer::singleShot(kLastTurnMs, this, [this] { answered(std::nullopt); });
    } else {
        m_settleTimer.start(wait == Wait::Recorded ? int(answerTimeout()) : turnaroundMs());
    }
}

void Exchange::sentFrame(const Receive::Request& request) {
    m_pending = request;
    m_sent << request.frame;
    emit frameSent(request.frame);
}

bool Exchange::isPending(const Receive::Request& request) const {
    return m_pending && request.sentAt == m_pending->sentAt && request.frame == m_pending->frame;
}

void Exchange::answerCame(const QByteArray& answer,
                          const std::optional<Receive::Request>& request) {
    if (m_watching || m_done) {
        return;
    }
    if (!request) {
        m_noise = true;
        return;
    }
    if (!isPending(*request)) {
        return;  // the late answer to a frame before
    }
    emit answerTaken(Wire::describeAnswer(answer, request->name()), request->expected != 0);
    answered(answer);
}

void Exchange::noAnswer(const Receive::Request& request) {
    // A request cut short by the loss of the port is the loss's failure (linkLost).
    if (!isPending(request) || m_done || !m_comm.PortOpen()) {
        return;
    }
    if (m_wait == Wait::Probe || m_wait == Wait::Recorded) {
        whenQuiet(m_clock.elapsed(), [this] { answered(std::nullopt); });
        return;
    }
    const bool idFrame = request.command == Wire::Command::ReadId;
    if (idFrame && m_noise) {
        emit failed(kCheckFailed, moreBoardsText());
        return;
    }
    QString error = QStringLiteral("无应答：%1 毫秒内没有收到“%2”的应答")
                        .arg(request.waitedMs())
                        .arg(request.name());
    const QByteArray cut = cutAnswer();
    if (!cut.isEmpty()) {
        error += QStringLiteral("，只收到了不完整的应答（%1 字节：%2）")
                     .arg(cut.size())
                     .arg(Wire::hexBytes(cut));
    } else if (m_noise) {
        error += QStringLiteral("，只收到了无法识别的字节（线上可能有两块板子使用同一地址）");
    }
    emit failed(kNoAnswer, error);
}

QByteArray Exchange::cutAnswer() const {
    return m_receiver.framer().partial().isEmpty() ? m_cut : m_receiver.framer().partial();
}

void Exchange::whenQuiet(qint64 since, std::function<void()> then) {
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
void Exchange::answered(const Answer& answer) {
    m_settleTimer.stop();
    m_pending.reset();
    Then then = std::exchange(m_then, nullptr);
    if (!then || m_done) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, then, answer, operation = m_operation] {
            if (!m_done && operation == m_operation) {
                then(answer);
            }
        },
        Qt::QueuedConnection);
}

void Exchange::sendAll(std::vector<Setter> setters, Wait lastWait, std::function<void()> then) {
    if (setters.empty()) {
        then();
        return;
    }
    const Setter first = setters.front();
    setters.erase(setters.begin());
    const Wait wait = setters.empty() ? lastWait : Wait::Step;
    send(first, wait,
         [this, setters, lastWait, then](const Answer&) { sendAll(setters, lastWait, then); });
}

int Exchange::turnaroundMs() const {
    return int(qMin(kTurnaroundMs, answerTimeout()));
}

void Exchange::listen(std::function<void()> then) {
    QTimer::singleShot(turnaroundMs(), this, [this, then, operation = m_operation] {
        if (!m_done && operation == m_operation) {
            then();
        }
    });
}

}  // namespace Ctl
