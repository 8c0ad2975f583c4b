// SPDX-License-Identifier: MIT
// The console's own costs, in the real window on the offscreen platform over the real serial
// control: an answer handled into the window, a click to the frame on the line, and a click
// to the acknowledgement shown.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include "board/ptyboard.h"
#include "consolerig.h"
#include "inprocessboard.h"
#include "receive/receive.h"
#include "receive/receivelog.h"
#include "receive/record.h"
#include "samples.h"

namespace {

// What a button's face shows: a pixel inside its border, away from the caption.
QColor faceOf(QPushButton* button) {
    return button->grab().toImage().pixelColor(4, 4);
}

// Fills the log with as many whole entries of `answer` as it keeps, as a long session leaves it.
void fillLog(ConsoleRig& rig, const QByteArray& answer) {
    const QString entries = Receive::HexEntries(answer.constData(), answer.size());
    rig.log()->setText(entries.repeated(Receive::kLogCapacity / entries.size()));
    rig.paint();
}

// Per-iteration times of the receive handler, of the repaint after it, and of both.
struct HandlingSamples {
    explicit HandlingSamples(benchmark::IterationCount count)
        : total(count), handler(count), paint(count) {}

    void add(benchmark::State& state, const ConsoleRig::Handling& handling) {
        state.SetIterationTime(double(handling.totalNs()) / 1e9);
        total.add(double(handling.totalNs()));
        handler.add(double(handling.handlerNs));
        paint.add(double(handling.paintNs));
    }
    void report(benchmark::State& state) {
        total.report(state);
        handler.report(state, "handler_us");
        paint.report(state, "paint_us");
    }

    Samples total;
    Samples handler;
    Samples paint;
};

// One 7-byte answer, the distance acknowledgement, from the line into the window: the receive
// handler, the log append, the six rules, and Command8 turning from red to green, as it does
// after each click; then the repaint of what changed.
// With full:2 the log is full and the traffic record's window is open with the record at its
// bound of 100,000 rows: each answer adds a row and lets the oldest go; the handler takes the
// row, the record's window shows it in the repaint that follows.
void BM_ReceiveAnswer(benchmark::State& state) {
    const bool full = state.range(0) >= 1;
    const bool record = state.range(0) == 2;
    const QByteArray answer = boardAnswer(kDistanceFrame);
    ConsoleRig rig;
    if (!rig.connect() || !rig.push(answer)) {
        state.SkipWithError("the console did not take the answer");
        return;
    }
    if (full) {
        fillLog(rig, answer);
    }
    if (record) {
        rig.openRecord(int(Receive::TrafficRecord::kCapacity));
    }
    HandlingSamples samples(state.max_iterations);
    Samples recordUpdate(state.max_iterations);
    for (auto _ : state) {
        if (!full) {
            Receive::ClearLog(rig.window().controls());
        }
        rig.window().controls().setBackColor(Control::Command8, IndicatorRed);
        rig.paint();
        const auto handling = rig.push(answer);
        if (!handling) {
            state.SkipWithError("the console did not take the answer");
            break;
        }
        samples.add(state, *handling);
        if (record) {
            // What the record's window does with its new rows, at most every kPublishMs.
            const auto start = BenchClock::now();
            rig.window().record().publish();
            rig.paint();
            recordUpdate.add(double(nsBetween(start, BenchClock::now())));
        }
    }
    if (record) {
        recordUpdate.report(state, "record_update_us");
    }
    if (faceOf(rig.button(Control::Command8)) != QColor(Qt::green)) {
        state.SkipWithError("Command8 is not green after the acknowledgement");
    }
    if (record && rig.window().record().rowCount() != Receive::TrafficRecord::kCapacity) {
        state.SkipWithError("the record is not at its bound");
    }
    samples.report(state);
    state.counters["log_chars"] = double(rig.log()->text().size());
    state.counters["record_rows"] = double(rig.window().record().rowCount());
}
BENCHMARK(BM_ReceiveAnswer)
    ->ArgName("full")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);

// The 67-byte parameter readout into the fields of motor 1, after a click on Command36 has
// asked for it.
void BM_Readout(benchmark::State& state) {
    const bool full = state.range(0) == 1;
    const QByteArray readout = boardAnswer(kReadDataFrame);
    ConsoleRig rig;
    if (readout.size() != Wire::kReadoutSize || !rig.connect()) {
        state.SkipWithError("no readout, or the port did not open");
        return;
    }
    if (full) {
        fillLog(rig, boardAnswer(kDistanceFrame));
    }
    HandlingSamples samples(state.max_iterations);
    for (auto _ : state) {
        rig.farSide().clear();
        rig.click(Control::Command36);
        if (!rig.waitUntil([&] { return rig.farSide().size() >= 10; })) {
            state.SkipWithError("the read request did not go out");
            break;
        }
        if (!full) {
            Receive::ClearLog(rig.window().controls());
        }
        rig.paint();
        const auto handling = rig.push(readout);
        if (!handling || !rig.window().receiver().tracker().pending().empty()) {
            state.SkipWithError("the console did not take the readout");
            break;
        }
        samples.add(state, *handling);
    }
    samples.report(state);
}
BENCHMARK(BM_Readout)
    ->ArgName("full")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

// A click on Command8 until its ten bytes are on the far side of the line, seen there by a
// thread of its own. Timed from the release, where the click takes effect; the press and its
// repaint come a moment earlier when an operator clicks, and are counted apart. The button is
// green before each click, as the acknowledgement of the one before leaves it.
void BM_SendClick(benchmark::State& state) {
    const QByteArray ack = boardAnswer(kDistanceFrame);
    ConsoleRig rig;
    QPushButton* command8 = rig.button(Control::Command8);
    if (!rig.connect()) {
        state.SkipWithError("the port did not open");
        return;
    }
    Samples samples(state.max_iterations);
    Samples withPress(state.max_iterations);
    for (auto _ : state) {
        rig.farSide().clear();
        const auto pressed = BenchClock::now();
        rig.press(command8);
        const auto start = BenchClock::now();
        rig.release(command8);
        if (!rig.waitUntil([&] { return rig.farSide().size() >= 10; })) {
            state.SkipWithError("the frame did not come");
            break;
        }
        const qint64 ns = nsBetween(start, rig.farSide().lastArrival());
        state.SetIterationTime(double(ns) / 1e9);
        samples.add(double(ns));
        withPress.add(double(ns + nsBetween(pressed, start)));
        if (rig.farSide().bytes() != kDistanceFrame.toStdString() || !rig.push(ack)) {
            state.SkipWithError("wrong frame, or the acknowledgement was not taken");
            break;
        }
    }
    samples.report(state);
    withPress.report(state, "with_press_us");
}
BENCHMARK(BM_SendClick)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

// Clicks on Command8, each timed from its release to the board's acknowledgement handled and
// Command8 painted green again.
void timeRoundTrips(benchmark::State& state, ConsoleRig& rig) {
    QPushButton* command8 = rig.button(Control::Command8);
    if (!rig.connect()) {
        state.SkipWithError("the port did not open");
        return;
    }
    Samples samples(state.max_iterations);
    for (auto _ : state) {
        rig.press(command8);
        const quint64 before = rig.handled();
        const auto start = BenchClock::now();
        rig.release(command8);
        if (!rig.waitUntil([&] { return rig.handled() > before; })) {
            state.SkipWithError("no acknowledgement came");
            break;
        }
        rig.paint();
        const qint64 ns = nsBetween(start, BenchClock::now());
        state.SetIterationTime(double(ns) / 1e9);
        samples.add(double(ns));
    }
    if (faceOf(command8) != QColor(Qt::green)) {
        state.SkipWithError("Command8 is not green after the acknowledgement");
    }
    samples.report(state);
}

// The virtual board on a pseudo-terminal, on a thread of its own, as a real one answers while
// the console paints.
void BM_RoundTripClick(benchmark::State& state) {
    QThread boardThread;
    auto* board = new PtyBoard;
    board->moveToThread(&boardThread);
    QObject::connect(&boardThread, &QThread::finished, board, &QObject::deleteLater);
    boardThread.start();
    QString error;
    bool started = false;
    QMetaObject::invokeMethod(
        board, [&] { started = board->start(&error); }, Qt::BlockingQueuedConnection);
    const auto stopBoard = qScopeGuard([&] {
        boardThread.quit();
        boardThread.wait();
    });
    if (!started) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    ConsoleRig rig(board->devicePath());
    timeRoundTrips(state, rig);
}
BENCHMARK(BM_RoundTripClick)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

// The demo where there are no pseudo-terminals: the board on an in-process line, served on the
// window's own thread, as kerv-console --demo runs it on Windows.
void BM_RoundTripDemo(benchmark::State& state) {
    InProcessBoard board(kDemoDevice);
    QString error;
    if (!board.start(&error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    ConsoleRig rig(board.device());
    timeRoundTrips(state, rig);
}
BENCHMARK(BM_RoundTripDemo)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
