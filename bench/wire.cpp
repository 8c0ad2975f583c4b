// What the line itself costs on this machine, done with bare system calls, and what the
// virtual board costs to answer. The console's figures are read against the first.
#include <benchmark/benchmark.h>

#include <QByteArray>

#include "benchpty.h"
#include "board/virtualboard.h"
#include "consolerig.h"
#include "samples.h"

namespace {

constexpr int kTimeoutMs = 1000;

// One command frame written with write() on a pseudo-terminal and read on its other side.
void BM_SendBareWrite(benchmark::State& state) {
    BenchPty pty;
    char frame[10];
    Samples samples(state.max_iterations);
    for (auto _ : state) {
        const auto start = BenchClock::now();
        if (!writeAll(pty.slave(), kDistanceFrame.constData(), 10) ||
            !readExactly(pty.master(), frame, 10, kTimeoutMs)) {
            state.SkipWithError("the frame did not cross the pseudo-terminal");
            break;
        }
        const qint64 ns = nsBetween(start, BenchClock::now());
        state.SetIterationTime(double(ns) / 1e9);
        samples.add(double(ns));
    }
    samples.report(state);
}
BENCHMARK(BM_SendBareWrite)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The frame one way and the 7-byte acknowledgement back: two bare write()/read() exchanges.
void BM_RoundTripBare(benchmark::State& state) {
    BenchPty pty;
    const QByteArray ack = boardAnswer(kDistanceFrame);
    char frame[10];
    char answer[7];
    Samples samples(state.max_iterations);
    for (auto _ : state) {
        const auto start = BenchClock::now();
        if (!writeAll(pty.slave(), kDistanceFrame.constData(), 10) ||
            !readExactly(pty.master(), frame, 10, kTimeoutMs) ||
            !writeAll(pty.master(), ack.constData(), 7) ||
            !readExactly(pty.slave(), answer, 7, kTimeoutMs)) {
            state.SkipWithError("the exchange did not cross the pseudo-terminal");
            break;
        }
        const qint64 ns = nsBetween(start, BenchClock::now());
        state.SetIterationTime(double(ns) / 1e9);
        samples.add(double(ns));
    }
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
