// SPDX-License-Identifier: MIT
#include "receive/recordreader.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

#include "protocol/catalogue.h"
#include "protocol/describe.h"

namespace Receive {

namespace {

using Kind = RecordRow::Kind;

// Reads a text record back into rows. Each column line sets the date and the number of columns for
// the lines after it; every other non-empty line is cut at its tabs, its time and hex bytes are
// checked, and rowOf() finds its kind by building candidate rows and comparing the words they
// give. The frames sent are kept per port in the order of the text, because an answer's request is
// looked up among them. The first line that does not fit ends the reading with an error and no
// rows.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The date of a column line, and whether its rows name their port; nothing for another line.
std::optional<std::pair<QDate, bool>> columnLine(const QString& line) {
    static const QRegularExpression header(
        QStringLiteral("^时间（(\\d{4}-\\d{2}-\\d{2})）\\t(串口\\t)?方向\\t"));
    const QRegularExpressionMatch match = header.match(line);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // The pattern only counts digits, so "2024-13-45" gets this far; it is no date, and the line
    // is then not a column line.
    const QDate date = QDate::fromString(match.captured(1), Qt::ISODate);
    if (!date.isValid()) {
        return std::nullopt;
    }
    // The port group is optional, so whether it took part in the match tells a five-column record
    // from a four-column one.
    return std::make_pair(date, match.hasCaptured(2));
}

// Takes pairs of digits with exactly one space between them: "5A 01" gives two bytes, empty text
// gives an empty array, "5A1" gives nothing. The pattern must be tested first, since fromHex skips
// characters that are not hex instead of failing.
std::optional<QByteArray> hexOf(const QString& text) {
    static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2}( [0-9A-Fa-f]{2})*)?$"));
    if (!hex.match(text).hasMatch()) {
        return std::nullopt;
    }
    return QByteArray::fromHex(text.toLatin1());
}

// The first number of `text` after `before`, as the record's notes put it ("等了 500 毫秒").
QString numberAfter(const QString& text, const QString& before) {
    // Escaped, so that `before` is matched as plain text. Without a number right after it the
    // result is empty, which callers take as "not stated".
    const QRegularExpression number(QRegularExpression::escape(before) + QStringLiteral("(\\d+)"));
    return number.match(text).captured(1);
}

// The size is tested first so that the code byte can be read; that code then fixes the length,
// which must match exactly.
bool isAnswer(const QByteArray& bytes) {
    return bytes.size() > Wire::AnswerPos::kCode && quint8(bytes[0]) == Wire::kAnswerHeader0 &&
           quint8(bytes[1]) == Wire::kAnswerHeader1 &&
           bytes.size() == Wire::answerLength(quint8(bytes[Wire::AnswerPos::kCode]));
}

// Whether `answer` can answer `request`: the protocol defines the kind for the request's
// command, or defines none (whatever the board sends back answers it).
bool mayAnswer(const QByteArray& answer, const QByteArray& request) {
    const unsigned expected = Wire::expectedAnswer(Wire::commandOf(request), request);
    return expected == 0 || (Wire::answerKinds(answer) & expected) != 0;
}

// Whether a row's meaning begins with `tag`: the words that set a kind apart from the others of
// its direction and bytes ("未发出：", "迟到的应答", "不完整的应答").
bool taggedAs(const QString& meaning, const QString& tag) {
    return meaning.startsWith(tag);
}

// What a port's rows so far say about the next: the frame it sent last, and the frames that
// got no answer in time, newest last.
struct PortState {
    QByteArray lastSent;
    QList<QByteArray> timedOut;
};

// The row a line is, from its direction and its bytes: a frame sent, an answer, the adapter's
// echo (the frame it sent last, received), other bytes received, a request that got no answer (an
// event with bytes) or a link event (one without); the words are read only for the tags that set a
// row apart within its direction, and for the numbers the record's notes carry. An answer's request
// is the frame its port sent last where the answer fits it, a late answer's the newest frame of its
// port that got no answer in time and that it fits (else the newest that got none). Nothing for a
// line of a direction no row has.
std::optional<RecordRow> rowOf(const QString& direction, const QByteArray& bytes,
                               const QString& meaning, PortState& port) {
    RecordRow row{0, Kind::Link, bytes, {}, {}, bytes.size()};
    if (direction == RecordRow{0, Kind::Sent, {}, {}, {}, 0}.direction()) {
        const QString failed = QStringLiteral("未发出：");
        if (!taggedAs(meaning, failed)) {
            row.kind = Kind::Sent;
            port.lastSent = bytes;
            return row;
        }
        // Why it was not sent follows the frame's words, where they are still today's.
        row.kind = Kind::WriteFailed;
        const QString frame = failed + Wire::describeFrame(bytes);
        row.note = meaning.startsWith(frame) ? meaning.mid(frame.size()) : QString();
        return row;
    }
    if (direction == RecordRow{0, Kind::Answer, {}, {}, {}, 0}.direction()) {
        if (isAnswer(bytes) && taggedAs(meaning, QStringLiteral("迟到的应答"))) {
            row.kind = Kind::LateAnswer;
            row.note = numberAfter(meaning, QStringLiteral("已等了 "));
            qsizetype fits = port.timedOut.size() - 1;
            while (fits >= 0 && !mayAnswer(bytes, port.timedOut[fits])) {
                --fits;
            }
            if (fits < 0) {
                fits = port.timedOut.size() - 1;
            }
            row.request = fits >= 0 ? port.timedOut.takeAt(fits) : port.lastSent;
        } else if (isAnswer(bytes)) {
            row.kind = Kind::Answer;
            if (mayAnswer(bytes, port.lastSent)) {
                row.request = port.lastSent;
            }
        } else if (Wire::isFrame(bytes) && bytes == port.lastSent) {
            row.kind = Kind::Echo;
        } else {
            row.kind =
                taggedAs(meaning, QStringLiteral("不完整的应答")) ? Kind::Dropped : Kind::Skipped;
            const QString length = numberAfter(meaning, QStringLiteral("："));
            row.length = std::max<qsizetype>(length.toLongLong(), bytes.size());
        }
        return row;
    }
    if (direction == RecordRow{0, Kind::Link, {}, {}, {}, 0}.direction()) {
        if (bytes.isEmpty()) {
            row.note = meaning;
            return row;
        }
        row.kind = Kind::NoAnswer;
        row.request = bytes;
        row.note = numberAfter(meaning, QStringLiteral("等了 "));
        port.timedOut << bytes;
        return row;
    }
    return std::nullopt;
}

}  // namespace

// Looks at the first line only, or at the whole text if it has no line break. A trailing carriage
// return does no harm, as the header pattern is not anchored at the end.
bool isRecordText(QByteArrayView text) {
    if (text.startsWith(kByteOrderMark)) {
        text = text.sliced(3);
    }
    const qsizetype end = text.indexOf('\n');
    return columnLine(QString::fromUtf8(end < 0 ? text : text.first(end))).has_value();
}

std::optional<QList<ReadRow>> readRecordText(QByteArrayView text, QString* error) {
    if (text.startsWith(kByteOrderMark)) {
        text = text.sliced(3);
    }
    QList<ReadRow> rows;
    QHash<QString, PortState> ports;
    std::optional<std::pair<QDate, bool>> columns;
    const QStringList lines = QString::fromUtf8(text).split(u'\n');
    const auto failed = [error](int line, const QString& why) {
        *error = QStringLiteral("第 %1 行%2").arg(line).arg(why);
        return std::nullopt;
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int number = int(i + 1);
        QString line = lines[i];
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        if (line.isEmpty()) {
            continue;
        }
        if (const auto header = columnLine(line)) {
            columns = header;
            continue;
        }
        if (!columns) {
            return failed(number,
                          QStringLiteral("之前没有列名行（“时间（日期）…”），不是通信记录"));
        }
        const QStringList fields = line.split(u'\t');
        const int wanted = columns->second ? 5 : 4;
        if (fields.size() != wanted) {
            return failed(number, QStringLiteral("有 %1 列，应为 %2 列（用制表符分隔）")
                                      .arg(fields.size())
                                      .arg(wanted));
        }
        const QTime time = QTime::fromString(fields[0], u"HH:mm:ss.zzz");
        if (!time.isValid()) {
            return failed(number, QStringLiteral("的时间“%1”无效").arg(fields[0]));
        }
        const int at = columns->second ? 1 : 0;
        const QString port = columns->second ? fields[1] : QString();
        const std::optional<QByteArray> bytes = hexOf(fields[at + 2]);
        if (!bytes) {
            return failed(number, QStringLiteral("的字节“%1”不是十六进制").arg(fields[at + 2]));
        }
        std::optional<RecordRow> row = rowOf(fields[at + 1], *bytes, fields[at + 3], ports[port]);
        if (!row) {
            continue;  // a row of a kind this reader does not know
        }
        // The host sends whole frames only: anything else was changed after it was written.
        if (row->kind == Kind::Sent && !Wire::isFrame(row->bytes)) {
            return failed(number, QStringLiteral("发送的字节不是一帧：%1").arg(fields[at + 2]));
        }
        row->msecs = QDateTime(columns->first, time).toMSecsSinceEpoch();
        rows << ReadRow{*row, port, number};
    }
    if (!columns) {
        *error = QStringLiteral("没有列名行（“时间（日期）…”），不是通信记录");
        return std::nullopt;
    }
    return rows;
}

}  // namespace Receive
