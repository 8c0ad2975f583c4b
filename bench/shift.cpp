// SPDX-License-Identifier: MIT
// kerv-bench-shift: one hour of a busy line through the real window: 3.5 MB of 7-byte answers
// (9600 baud for 3600 s), one receive event each, over the real serial control. Prints, as
// key=value lines, the median handling cost of each slice of the shift (handler and repaint,
// and the handler alone) and the resident memory at its start and after each slice. With
// --quick, a tenth of the shift. With --record, the traffic record's window is open and the
// record at its bound of 100,000 rows from the start, and what the full record weighs is
// printed too. With --trace FILE, every row is also appended to FILE as the console's
// --trace does, flushed row by row.
#include <malloc.h>
#include <QApplication>
#include <QByteArray>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "consolerig.h"
#include "receive/record.h"

namespace {

constexpr qint64 kShiftBytes = 3'500'000;
constexpr int kSlices = 50;

// The answers of a busy line, in turn: both acknowledgements, both input reads, the device ID
// and one that only the log shows.
const QByteArray kAnswers[] = {
    QByteArray::fromHex("ffef0103030000"), QByteArray::fromHex("ffef01030e0000"),
    QByteArray::fromHex("ffef01000c080f"), QByteArray::fromHex("ffef01000c0900"),
    QByteArray::fromHex("ffefbe01000000"), QByteArray::fromHex("ffef0103090000"),
};

long residentKib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Bytes of heap in use, freed blocks not counted.
long heapKib() {
    return long(mallinfo2().uordblks / 1024);
}

double medianUs(std::vector<double>& ns) {
    auto middle = ns.begin() + std::ptrdiff_t(ns.size() / 2);
    std::nth_element(ns.begin(), middle, ns.end());
    return *middle / 1e3;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    const bool quick = QApplication::arguments().contains(QStringLiteral("--quick"));
    const bool withRecord = QApplication::arguments().contains(QStringLiteral("--record"));
    const qsizetype traceAt = QApplication::arguments().indexOf(QStringLiteral("--trace"));
    const QString tracePath =
        traceAt >= 0 ? QApplication::arguments().value(traceAt + 1) : QString();
    const qint64 answers = (quick ? kShiftBytes / 10 : kShiftBytes) / kAnswers[0].size();
    const qint64 perSlice = answers / kSlices;
    // Allocated and touched before the first reading, so the samples are no part of growth.
    std::vector<double> slice(std::size_t(perSlice), 1.0);
    std::vector<double> sliceHandler(std::size_t(perSlice), 1.0);

    ConsoleRig rig;
    if (!rig.connect()) {
        err << "kerv-bench-shift: the port did not open\n";
        return 1;
    }
    // The start of the shift: the window up and painted, and each answer handled once, so
    // that what the first paint of each control costs counts as start-up, not as growth.
    const long bareStartKib = residentKib();
    rig.waitUntil([] { return false; }, 200);
    for (const QByteArray& answer : kAnswers) {
        if (!rig.push(answer)) {
            err << "kerv-bench-shift: the console did not take the first answers\n";
            return 1;
        }
    }
    long recordRssKib = 0;
    long recordHeapKib = 0;
    if (withRecord) {
        const long rssBefore = residentKib();
        const long heapBefore = heapKib();
        rig.openRecord(int(Receive::TrafficRecord::kCapacity));
        recordRssKib = residentKib() - rssBefore;
        recordHeapKib = heapKib() - heapBefore;
    }
    Receive::TraceFile trace;
    if (traceAt >= 0) {
        QString error;
        if (!trace.open(tracePath, &error)) {
            err << "kerv-bench-shift: cannot open the trace file: " << error << "\n";
            return 1;
        }
        trace.follow(rig.window().record());
    }
    const long startKib = residentKib();
    // The slice after which every row the record keeps is one of the shift's: until then its
    // memory grows as the shift's rows take the place of fewer or smaller ones, and from then
    // on it must stay.
    int recordFullSlice = -1;
    QStringList medians;
    QStringList handlerMedians;
    QStringList resident;
    qint64 pushed = 0;
    for (int s = 0; s < kSlices; ++s) {
        for (qint64 i = 0; i < perSlice; ++i, ++pushed) {
            const auto handling = rig.push(kAnswers[pushed % std::size(kAnswers)]);
            if (!handling) {
                err << "kerv-bench-shift: answer " << pushed << " was not handled\n";
                return 1;
            }
            slice[std::size_t(i)] = double(handling->totalNs());
            sliceHandler[std::size_t(i)] = double(handling->handlerNs);
        }
        medians << QString::number(medianUs(slice), 'f', 2);
        handlerMedians << QString::number(medianUs(sliceHandler), 'f', 2);
        resident << QString::number(residentKib());
        if (recordFullSlice < 0 && pushed >= Receive::TrafficRecord::kCapacity) {
            recordFullSlice = s;
        }
    }
    out << "answers=" << pushed << "\n"
        << "bytes=" << pushed * kAnswers[0].size() << "\n"
        << "slices=" << kSlices << "\n"
        << "slice_median_us=" << medians.join(',') << "\n"
        << "slice_handler_median_us=" << handlerMedians.join(',') << "\n"
        << "rss_before_first_answers_kib=" << bareStartKib << "\n"
        << "rss_start_kib=" << startKib << "\n"
        << "rss_slice_kib=" << resident.join(',') << "\n"
        << "log_chars=" << rig.log()->text().size() << "\n"
        << "record_full_slice=" << recordFullSlice << "\n";
    if (withRecord) {
        out << "record_rows=" << rig.window().record().rowCount() << "\n"
            << "record_fill_rss_kib=" << recordRssKib << "\n"
            << "record_fill_heap_kib=" << recordHeapKib << "\n";
    }
    if (traceAt >= 0) {
        out << "trace_bytes=" << QFileInfo(tracePath).size() << "\n";
    }
    return 0;
}
