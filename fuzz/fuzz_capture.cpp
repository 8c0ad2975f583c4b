// SPDX-License-Identifier: MIT
// Feeds arbitrary files to the capture reader, as kerv-ctl decode and replay read whatever
// file they are given, and checks:
//   - it reads only the bytes it is given, and where it stops, the offset is inside them;
//   - the rows it read, written again by the writer and read back, are the same rows (kind,
//     bytes, length on the line, time, note, request and the port its packet names): what the
//     reader takes from a file is what the writer can say.
// Seeds: captures that kerv-ctl wrote with --trace against kerv-board (a parameter read, and
// an input read that got no answer).

#include <QByteArray>
#include <QHash>

#include "fuzzcheck.h"
#include "receive/capture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray file =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const Receive::CaptureContents read = Receive::readCapture(file);
    CHECK(read.ok() ||
              (*read.brokenAt >= 0 && *read.brokenAt <= qint64(size) && !read.reason.isEmpty()),
          "broken at %lld of %zu", static_cast<long long>(read.brokenAt.value_or(-1)), size);

    QByteArray again = Receive::sectionHeaderBlock(read.application);
    QHash<QString, quint32> interfaces;
    for (const Receive::CapturedRow& captured : read.rows) {
        again += Receive::rowBlocks(captured.row, captured.port, interfaces);
    }
    const Receive::CaptureContents back = Receive::readCapture(again);
    CHECK(back.ok(), "the writer's own capture is broken: %s", qPrintable(back.reason));
    CHECK(back.rows.size() == read.rows.size(), "%lld rows, %lld read back",
          static_cast<long long>(read.rows.size()), static_cast<long long>(back.rows.size()));
    // A text an option (its length is 16 bits) or a packet's port (8 bits) cannot hold whole is
    // kept in part.
    const auto same = [](const QString& a, const QString& b, qsizetype limit = 0xFFFF) {
        return a.toUtf8().size() > limit ? a.startsWith(b) : a == b;
    };
    for (qsizetype i = 0; i < read.rows.size(); ++i) {
        const Receive::RecordRow& a = read.rows[i].row;
        const Receive::RecordRow& b = back.rows[i].row;
        CHECK(a.kind == b.kind && a.bytes == b.bytes && a.length == b.length &&
                  a.usecs == b.usecs && same(a.note, b.note) && a.request == b.request &&
                  same(read.rows[i].port, back.rows[i].port, 0xFF),
              "row %lld differs after writing it again", static_cast<long long>(i));
    }
    return 0;
}
