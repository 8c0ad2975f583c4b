// SPDX-License-Identifier: MIT
#include "consolerig.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QTest>

#include "board/virtualboard.h"
#include "console/recordwindow.h"
#include "receive/receive.h"
#include "receive/record.h"

// Drives the console window through the event loop and times what its receive events cost. The
// port has to be opened with connect() before push(), which writes to the pseudo-terminal, waits
// for the handled count to rise and then times the paint separately. The two stamps and that count
// carry the result from the serial signal to the waiting code. Waits sleep in the event loop,
// where the watchdog timer or the far side's reader can wake them.
const QByteArray kDistanceFrame = QByteArray::fromHex("ffaa01030340060000f6");
const QByteArray kReadDataFrame = QByteArray::fromHex("ffaa01030f00000000bc");

namespace {

PortMap portOne(const QString& device) {
    PortMap ports;
    ports.setDevice(1, device);
    return ports;
}

}  // namespace

// Members are built in declaration order, and Qt calls slots in the order they were connected;
// moving m_window or either stamp in the class would change what is timed. On destruction the
// reader thread is joined before the pseudo-terminal closes. With a device given, m_farSide stays
// null and farSide() must not be used.
ConsoleRig::ConsoleRig(const QString& device)
    : m_pty(device.isEmpty() ? std::make_unique<BenchPty>() : nullptr),
      m_comm(portOne(m_pty ? QString::fromStdString(m_pty->slavePath()) : device)),
      m_startStamp(QObject::connect(&m_comm, &SerialControl::OnComm,
                                    [this] { m_handlerStart = BenchClock::now(); })),
      m_window(m_comm),
      m_endStamp(QObject::connect(&m_comm, &SerialControl::OnComm, [this] {
          m_handlerEnd = BenchClock::now();
          ++m_handled;
      })) {
    if (m_pty) {
        m_farSide = std::make_unique<FarSide>(m_pty->master(), [] {
            // This runs on the reader's thread. The empty call queued to the application wakes the
            // main event loop, so that waitUntil() tests its condition again.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
        });
    }
    m_watchdog.start(100);
    m_window.show();
    paint();
}

ConsoleRig::~ConsoleRig() {
    QObject::disconnect(m_startStamp);
    QObject::disconnect(m_endStamp);
}

bool ConsoleRig::connect() {
    click(Control::Command1);
    return m_comm.PortOpen();
}

QPushButton* ConsoleRig::button(Control name) {
    return m_window.findChild<QPushButton*>(controlName(name));
}

LogView* ConsoleRig::log() {
    return m_window.findChild<LogView*>(controlName(Control::Text16));
}

void ConsoleRig::click(Control name) {
    QTest::mouseClick(button(name), Qt::LeftButton);
}

void ConsoleRig::press(QPushButton* button) {
    QTest::mousePress(button, Qt::LeftButton);
    paint();
}

void ConsoleRig::release(QPushButton* button) {
    QTest::mouseRelease(button, Qt::LeftButton);
}

std::optional<ConsoleRig::Handling> ConsoleRig::push(const QByteArray& bytes) {
    const quint64 before = m_handled;
    if (!m_pty || !writeAll(m_pty->master(), bytes.constData(), std::size_t(bytes.size())) ||
        !waitUntil([&] { return m_handled > before; })) {
        return std::nullopt;
    }
    Handling handling;
    handling.handlerNs = nsBetween(m_handlerStart, m_handlerEnd);
    const auto paintStart = BenchClock::now();
    paint();
    handling.paintNs = nsBetween(paintStart, BenchClock::now());
    return handling;
}

void ConsoleRig::openRecord(int rows) {
    using Receive::RecordRow;
    Receive::TrafficRecord& record = m_window.record();
    const QByteArray answer = boardAnswer(kDistanceFrame);
    for (int i = 0; i < rows; ++i) {
        RecordRow row;
        if (i % 2 == 0) {
            row.kind = RecordRow::Kind::Sent;
            row.bytes = kDistanceFrame;
        } else {
            row.kind = RecordRow::Kind::Answer;
            row.bytes = answer;
            row.request = kDistanceFrame;
        }
        record.add(row);
    }
    record.publish();
    m_window.openRecord();
    // The condition never holds, so this simply runs the event loop for about 200 ms.
    waitUntil([] { return false; }, 200);
    paint();
}

bool ConsoleRig::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // This can sleep until the 100 ms watchdog fires, so an expired deadline may be noticed
        // about that much late.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void ConsoleRig::paint() {
    // Sends posted events without polling sockets or timers, which keeps new serial input out of a
    // timed paint.
    QCoreApplication::sendPostedEvents();
}

QByteArray boardAnswer(const QByteArray& frame) {
    VirtualBoard board;
    QByteArray answer;
    QObject::connect(&board, &VirtualBoard::answerReady,
                     [&answer](const QByteArray& bytes) { answer += bytes; });
    // Only what the board signals before feed() returns is collected.
    board.feed(frame);
    return answer;
}
