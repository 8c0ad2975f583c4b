// SPDX-License-Identifier: MIT
// Feeds arbitrary files to what kerv-ctl replay reads, a record's text or a capture, and checks:
//   - reading them reads only the bytes given, whatever they hold;
//   - every frame that replay would send is one whole frame (ten bytes, header and checksum
//     right), from the file as it stands, so that nothing beyond a short packet reaches a
//     board, and the frames come in the file's order;
//   - what decode prints of the file's own text (ports, notes) holds no control character
//     but its own tabs and line ends.
// Seeds: a trace and a capture that kerv-ctl wrote with --trace against kerv-board.

#include <QByteArray>

#include "ctl/decode.h"
#include "ctl/replay.h"
#include "fuzzcheck.h"
#include "protocol/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray file =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const std::optional<Ctl::RecordedRows> rows = Ctl::readRecorded(file, &error);
    if (!rows) {
        CHECK(!error.isEmpty(), "refused without a reason");
        return 0;
    }
    for (const Receive::ReadRow& row : rows->rows) {
        const QString text = Ctl::decodeText({row.row.bytes, row.row.request, row, rows->capture});
        for (const QChar c : text) {
            CHECK(c == u'\n' || c == u'\t' || c.category() != QChar::Other_Control,
                  "decode shows control character %04x", unsigned(c.unicode()));
        }
    }
    QString port;
    const std::optional<std::vector<Ctl::Recorded>> frames =
        Ctl::recordedFrames(rows->rows, rows->capture, &port, &error);
    if (!frames) {
        CHECK(!error.isEmpty(), "no frames and no reason");
        return 0;
    }
    int last = 0;
    for (const Ctl::Recorded& recorded : *frames) {
        CHECK(Wire::isFrame(recorded.frame), "replay would send %lld bytes that are no frame",
              static_cast<long long>(recorded.frame.size()));
        CHECK(recorded.line > last, "frame of line %d after line %d", recorded.line, last);
        last = recorded.line;
    }
    return 0;
}
