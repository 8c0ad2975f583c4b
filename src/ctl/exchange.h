// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

#include "link/serialcontrol.h"
#include "protocol/paramset.h"
#include "receive/receiver.h"
#include "receive/record.h"
#include "send/setter.h"

namespace Ctl {

class Trace;

// How a frame's answer is awaited.
enum class Wait {
    Step,   // the answer the protocol defines, none being a failure; for a command without
            // one, the board's own answer or the line's turn, whichever comes first
    Last,   // as Step, but a command without a defined answer is done once written
    Probe,  // the answer the protocol defines; none is an answer too (scan)
    // As Probe, and for a command without one the board's own answer, up to the timeout
    // (replay: the record holds an answer to it).
    Recorded,
};

// A frame's answer, or none (a command without a defined answer, a probe nobody answered).
using Answer = std::optional<QByteArray>;

// One port's exchange with the board: its own serial control, receive side and device address,
// so that any number of ports run side by side in one process on one thread. Each frame is sent
// with its target (this port, this address, the setter's motor), and is written before the
// sender returns. Sends one frame at
// a time, awaits its answer as the line's timing allows, and goes on from the event loop; what
// crosses the line reaches the trace as the record's rows. A failure ends nothing by itself:
// failed() says it, and the owner ends the exchange.
class Exchange : public QObject {
    Q_OBJECT
public:
    using Then = std::function<void(const Answer&)>;

    // `watching`: the line is only listened to, and a doubtful readout is no failure.
    Exchange(const QString& port, qint64 timeoutMs, quint8 address, Trace* trace, bool watching,
             QObject* parent = nullptr);

    // Opens the port; the failure in words, or empty.
    QString open();
    // Sends one frame and goes on with its answer.
    void send(const Setter& setter, Wait wait, Then then);
    // Sends the frames in order, the last awaited as `lastWait`, and goes on.
    void sendAll(std::vector<Setter> setters, Wait lastWait, std::function<void()> then);
    // Gives the line one turn more for answers of other boards.
    void listen(std::function<void()> then);
    // Nothing more goes on; the port is closed from the event loop, then closed() follows.
    void end();
    // The operation under way is given up: its frame's answer (which may still come) and the
    // frames it would send after it go to no one. The next send starts afresh.
    void cancel();

    // end() was called: nothing more is sent, and what waits for its time is not done.
    bool ended() const { return m_done; }
    // The --trace file that takes every row.
    Trace* trace() const { return m_trace; }

    void setAddress(quint8 address) { m_address = address; }
    quint8 address() const { return m_address; }
    // A lost port waits for its device to come back (returned()), where it can come back.
    void setReconnect(bool reconnect) { m_comm.setReconnect(reconnect); }
    bool awaitsReturn() const { return !m_comm.awaitedDevice().isEmpty(); }
    // Bytes on the line that are no answer to what was asked, since clearNoise().
    bool noise() const { return m_noise; }
    void clearNoise() {
        m_noise = false;
        m_cut.clear();
    }
    // The answer begun and not complete, or the last cut short since clearNoise(); empty for none.
    QByteArray cutAnswer() const;
    qint64 answerTimeout() const { return m_receiver.tracker().answerTimeout(); }
    // What the line carried since the port opened.
    const Receive::LineStats& stats() const { return m_receiver.stats(); }
    // The frames sent, in order.
    const QList<QByteArray>& sent() const { return m_sent; }
    // The last frame sent awaits the answer the protocol defines.
    bool awaitingAnswer() const { return m_pending && m_pending->expected != 0; }

signals:
    // The command cannot go on: `status` (a Ctl::Status) and why, in words.
    void failed(int status, const QString& error);
    void frameSent(const QByteArray& frame);
    // The answer to the frame under way came: its meaning in words, and whether the protocol
    // defines an answer for that frame.
    void answerTaken(const QString& meaning, bool defined);
    void lateAnswer(const Receive::Request& request);
    // A row of the record, as the trace takes it.
    void rowTaken(const Receive::RecordRow& row);
    // Bytes that are no answer (watch frames them).
    void bytesSkipped(const QByteArray& bytes);
    // What watch tells of its port on the way: lost and waited for, open again.
    void notice(const QString& text);
    void closed();
    // The lost port is open again.
    void returned();

private:
    void sentFrame(const Receive::Request& request);
    void answerCame(const QByteArray& answer, const std::optional<Receive::Request>& request);
    void noAnswer(const Receive::Request& request);
    // Goes on once the line has been quiet for an answer's time, or one timeout after `since`.
    void whenQuiet(qint64 since, std::function<void()> then);
    void answered(const Answer& answer);
    bool isPending(const Receive::Request& request) const;
    // How long a command without a defined answer leaves the line to the board.
    int turnaroundMs() const;
    QString portMessage(const LinkOutcome& outcome) const;

    QString m_port;
    Trace* m_trace;
    bool m_watching;
    SerialControl m_comm;
    Receive::Receiver m_receiver;
    Receive::RecordRows m_rows;
    quint8 m_address;  // the device address of this port's frames
    QTimer m_settleTimer;
    QElapsedTimer m_clock;
    std::optional<Receive::Request> m_pending;
    Wait m_wait = Wait::Step;
    Then m_then;
    bool m_noise = false;
    QByteArray m_cut;  // the answer cut short last, since clearNoise()
    bool m_done = false;
    int m_operation = 0;  // counts cancel(): what an earlier operation waits for is not done
    QList<QByteArray> m_sent;
};

// What bytes that are no answer mean after a frame without an address: more than one board.
QString moreBoardsText();

}  // namespace Ctl
