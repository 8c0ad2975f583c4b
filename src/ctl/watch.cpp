// SPDX-License-Identifier: MIT
#include "ctl/watch.h"

#include <QDateTime>

#include "protocol/describe.h"

namespace Ctl {

WatchPart::WatchPart(Exchange& exchange, const Job& job, Result& result)
    : Part(exchange, job, result) {
    connect(&m_exchange, &Exchange::notice, this, &Part::notice);
    connect(&m_exchange, &Exchange::rowTaken, this, &WatchPart::row);
    connect(&m_exchange, &Exchange::bytesSkipped, this,
            [this](const QByteArray& skipped) { bytes(skipped, false); });
}

void WatchPart::interrupt() {
    bytes({}, true);
    finish(kOk);
}

void WatchPart::row(const Receive::RecordRow& row) {
    using Kind = Receive::RecordRow::Kind;
    if (row.kind != Kind::Answer && row.kind != Kind::LateAnswer && row.kind != Kind::Dropped) {
        return;
    }
    bytes({}, true);
    emit watched(traceLine(row.msecs, m_result.port, false, row.bytes, row.meaning()),
                 traceJson(row.msecs, m_result.port, false, row.bytes, row.meaning()));
}

void WatchPart::line(const QByteArray& bytes, const QString& meaning) {
    m_exchange.trace()->record(m_result.port, bytes, meaning);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    emit watched(traceLine(now, m_result.port, false, bytes, meaning),
                 traceJson(now, m_result.port, false, bytes, meaning));
}

// Bytes that are no answer, as watch finds them: the frames another master sends, and the
// runs of other bytes between them. `flush` gives out what waits for the rest of a frame.
void WatchPart::bytes(const QByteArray& bytes, bool flush) {
    QList<Receive::Framer::Piece> pieces = m_framer.feed(bytes);
    if (flush) {
        pieces += m_framer.flush();
    }
    for (const Receive::Framer::Piece& piece : pieces) {
        // Received, all of it: a frame here is another master's.
        line(piece.bytes, piece.kind == Receive::Framer::Piece::Kind::Frame
                              ? Wire::describeFrame(piece.bytes)
                              : QStringLiteral("不是帧也不是应答的字节"));
    }
}

}  // namespace Ctl
