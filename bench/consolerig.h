// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QMetaObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "benchpty.h"
#include "console/logview.h"
#include "console/monitorfrm.h"
#include "link/serialcontrol.h"

class QPushButton;

using BenchClock = std::chrono::steady_clock;

inline qint64 nsBetween(BenchClock::time_point from, BenchClock::time_point to) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
}

// The real console in this process: the window (offscreen) over the real serial control, on a
// pseudo-terminal whose far side the benchmark plays, or on a device of someone else's such as
// the virtual board's. The window's receive handler is timed exactly by two stamps on the
// serial control's receive event, one connected before the window exists and one after.
class ConsoleRig {
public:
    // With `device` empty the rig opens a pseudo-terminal and plays its far side itself.
    explicit ConsoleRig(const QString& device = {});
    ~ConsoleRig();

    // Clicks the connect button; true once the port is open.
    bool connect();

    Monitorfrm& window() { return m_window; }
    SerialControl& comm() { return m_comm; }
    QPushButton* button(Control name);
    LogView* log();
    void click(Control name);
    // The first half of a click and the paint it causes, done with as when an operator's
    // press comes a tenth of a second before the release.
    void press(QPushButton* button);
    // The second half: the click's handler runs in it.
    void release(QPushButton* button);

    // What the window's handling of one receive event cost.
    struct Handling {
        qint64 handlerNs = 0;  // the receive handler: read, log, rules, controls
        qint64 paintNs = 0;    // painting what it changed
        qint64 totalNs() const { return handlerNs + paintNs; }
    };
    // Writes `bytes` on the far side, waits until the window has handled one receive event,
    // then lets it paint. Nothing when no event came within a second.
    std::optional<Handling> push(const QByteArray& bytes);

    // Fills the traffic record with `rows` rows as a busy line leaves them (each frame sent
    // and its answer) and opens its window, painted.
    void openRecord(int rows);

    // Receive events the window has handled so far.
    quint64 handled() const { return m_handled; }
    // Runs the event loop, sleeping in it between events, until `done` or `timeoutMs`.
    bool waitUntil(const std::function<bool()>& done, int timeoutMs = 1000);
    // Delivers what is posted: repaints of changed controls above all.
    void paint();

    // The far side of the rig's own pseudo-terminal, where the console's frames arrive.
    FarSide& farSide() { return *m_farSide; }

private:
    std::unique_ptr<BenchPty> m_pty;
    SerialControl m_comm;
    BenchClock::time_point m_handlerStart;
    BenchClock::time_point m_handlerEnd;
    quint64 m_handled = 0;
    QMetaObject::Connection m_startStamp;
    Monitorfrm m_window;
    QMetaObject::Connection m_endStamp;
    std::unique_ptr<FarSide> m_farSide;
    // Wakes the event loop now and then, so that no wait can block for ever.
    QTimer m_watchdog;
};

// The board's own answers, as the virtual board gives them.
QByteArray boardAnswer(const QByteArray& frame);

// The frame Command8 sends with the window's start values: run distance 1600 to motor 1.
extern const QByteArray kDistanceFrame;
extern const QByteArray kReadDataFrame;
