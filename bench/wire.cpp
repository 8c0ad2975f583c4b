// SPDX-License-Identifier: MIT
// What the line itself costs on this machine, done with bare system calls, and what the
// virtual board costs to answer. The console's figures are read against the first.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <atomic>
#include <thread>

#include "benchpty.h"
#include "board/virtualboard.h"
#include "consolerig.h"
#include "samples.h"

namespace {

constexpr int kTimeoutMs = 1000;

// One command frame written with write() on a pseudo-terminal, until it is on the other side,
// seen there by a thread of its own as the console's frames are.
void BM_SendBareWrite(benchmark::State& state) {
    BenchPty pty;
    FarSide farSide(pty.master());
    Samples samples(state.max_iterations);
    for (auto _ : state) {
        farSide.clear();
        const auto start = BenchClock::now();
        if (!writeAll(pty.slave(), kDistanceFrame.constData(), 10) ||
            !farSide.waitFor(10, kTimeoutMs)) {
            state.SkipWithError("the frame did not cross the pseudo-terminal");
            break;
        }
        const qint64 ns = nsBetween(start, farSide.lastArrival());
        state.SetIterationTime(double(ns) / 1e9);
        samples.add(double(ns));
    }
    samples.report(state);
}
BENCHMARK(BM_SendBareWrite)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The frame one way and the 7-byte acknowledgement back: two bare write()/read() exchanges,
// the far side answering on a thread of its own as the virtual board does for the console.
void BM_RoundTripBare(benchmark::State& state) {
    BenchPty pty;
    const QByteArray ack = boardAnswer(kDistanceFrame);
    std::atomic<bool> stop{false};
    std::thread answerer([&] {
        char frame[10];
        while (!stop) {
            if (readExactly(pty.master(), frame, sizeof frame, 50)) {
                writeAll(pty.master(), ack.constData(), std::size_t(ack.size()));
            }
        }
    });
    char answer[7];
    Samples samples(state.max_iterations);
    for (auto _ : state) {
        const auto start = BenchClock::now();
        if (!writeAll(pty.slave(), kDistanceFrame.constData(), 10) ||
            !readExactly(pty.slave(), answer, sizeof answer, kTimeoutMs)) {
            state.SkipWithError("the exchange did not cross the pseudo-terminal");
            break;
        }
        const qint64 ns = nsBetween(start, BenchClock::now());
        state.SetIterationTime(double(ns) / 1e9);
        samples.add(double(ns));
    }
    stop = true;
    answerer.join();
    samples.report(state);
}
BENCHMARK(BM_RoundTripBare)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The virtual board taking one frame and answering it: its share of the round trip.
void BM_BoardAnswer(benchmark::State& state) {
    const QByteArray frame = state.range(0) == 0 ? kDistanceFrame : kReadDataFrame;
    VirtualBoard board;
    qint64 answered = 0;
    QObject::connect(&board, &VirtualBoard::answerReady,
                     [&answered](const QByteArray& answer) { answered += answer.size(); });
    for (auto _ : state) {
        board.feed(frame);
    }
    if (answered != state.iterations() * (state.range(0) == 0 ? 7 : 67)) {
        state.SkipWithError("the board did not answer every frame");
    }
}
BENCHMARK(BM_BoardAnswer)->ArgName("readout")->Arg(0)->Arg(1);

}  // namespace
