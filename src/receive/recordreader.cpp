// SPDX-License-Identifier: MIT
#include "receive/recordreader.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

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

// The rows a line can be, given its direction and bytes, each with what it says built as the
// record builds it; the first whose words are the line's is the row. `sent`: the frames sent on
// the line's port so far, newest last.
std::optional<RecordRow> rowOf(const QString& direction, const QByteArray& bytes,
                               const QString& meaning, const QList<QByteArray>& sent) {
    const QByteArray request = sent.isEmpty() ? QByteArray() : sent.last();
    QList<RecordRow> candidates;
    // The time stays 0 here and is filled in by readRecordText(). The length starts as the number
    // of bytes on the line.
    const auto candidate = [&](Kind kind, QByteArray req = {}, QString note = {}) {
        RecordRow row{0, kind, bytes, std::move(req), std::move(note), bytes.size()};
        candidates << row;
    };
    const QString length = numberAfter(meaning, QStringLiteral("："));
    if (direction == RecordRow{0, Kind::Sent, {}, {}, {}, 0}.direction()) {
        candidate(Kind::Sent);
        // With an empty note, meaning() gives just the fixed words of a failed write; what follows
        // them on the line is the note.
        const QString prefix = RecordRow{0, Kind::WriteFailed, bytes, {}, {}, 0}.meaning();
        if (meaning.startsWith(prefix)) {
            candidate(Kind::WriteFailed, {}, meaning.mid(prefix.size()));
        }
    } else if (direction == RecordRow{0, Kind::Answer, {}, {}, {}, 0}.direction()) {
        // The order decides between candidates with the same words: the answer tied to the last
        // request goes before the one tied to none.
        candidate(Kind::Answer, request);
        candidate(Kind::Answer);
        const QString waited = numberAfter(meaning, QStringLiteral("已等了 "));
        // Goes from the newest frame to the oldest, so that of several requests giving the same
        // words the latest sent is taken. Without a waiting time in the words there are no such
        // candidates.
        for (qsizetype i = sent.size() - 1; i >= 0 && !waited.isEmpty(); --i) {
            candidate(Kind::LateAnswer, sent[i], waited);
        }
        for (const Kind kind : {Kind::Skipped, Kind::Dropped}) {
            candidate(kind);
            if (!length.isEmpty()) {
                // The number in the words replaces the count of the line's bytes, so that the
                // candidate is built with the length the line states.
                candidates.last().length = length.toLongLong();
            }
        }
    } else if (!bytes.isEmpty()) {
        // The bytes on such a line are the request that got no answer, so they serve as both the
        // row's bytes and its request.
        candidate(Kind::NoAnswer, bytes, numberAfter(meaning, QStringLiteral("等了 ")));
    } else {
        candidate(Kind::Link, {}, meaning);
    }
    for (const RecordRow& row : candidates) {
        if (row.meaning() == meaning && row.direction() == direction) {
            // The host sends whole frames only: anything else was changed after it was written.
            if (row.kind == Kind::Sent && !Wire::isFrame(bytes)) {
                return std::nullopt;
            }
            return row;
        }
    }
    // Words of a kind this reader does not know: the direction and the bytes say what it is.
    if (direction == RecordRow{0, Kind::Sent, {}, {}, {}, 0}.direction()) {
        // The first candidate is the plain Sent row, added before any other for this direction.
        return Wire::isFrame(bytes) ? std::optional<RecordRow>(candidates.first()) : std::nullopt;
    }
    if (direction == RecordRow{0, Kind::Answer, {}, {}, {}, 0}.direction()) {
        // Only a whole answer is tied to the last request; other bytes become a Skipped row
        // without one.
        return RecordRow{0,     isAnswer(bytes) ? Kind::Answer : Kind::Skipped,
                         bytes, isAnswer(bytes) ? request : QByteArray(),
                         {},    bytes.size()};
    }
    return RecordRow{0, Kind::Link, {}, {}, meaning, 0};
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

// `error` is written without a test, so it must point to a string; it is left alone on success.
std::optional<QList<ReadRow>> readRecordText(QByteArrayView text, QString* error) {
    if (text.startsWith(kByteOrderMark)) {
        text = text.sliced(3);
    }
    QList<ReadRow> rows;
    // Keyed by port. Rows of a record without a port column share the empty key.
    QHash<QString, QList<QByteArray>> sent;
    std::optional<std::pair<QDate, bool>> columns;
    const QStringList lines = QString::fromUtf8(text).split(u'\n');
    const auto failed = [error](int line, const QString& why) {
        *error = QStringLiteral("第 %1 行%2").arg(line).arg(why);
        return std::nullopt;
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Blank lines and column lines are counted too, so the number is the one an editor shows.
        const int number = int(i + 1);
        QString line = lines[i];
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        if (line.isEmpty()) {
            continue;
        }
        // A column line may come again further down, with another date or other columns. `sent` is
        // kept across it, so an answer after midnight still finds its request.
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
        // A port column moves the direction, bytes and words one place to the right: from 0, 2, 3
        // after the time's column to one more each.
        const int at = columns->second ? 1 : 0;
        const QString port = columns->second ? fields[1] : QString();
        const std::optional<QByteArray> bytes = hexOf(fields[at + 2]);
        if (!bytes) {
            return failed(number, QStringLiteral("的字节“%1”不是十六进制").arg(fields[at + 2]));
        }
        std::optional<RecordRow> row = rowOf(fields[at + 1], *bytes, fields[at + 3], sent[port]);
        if (!row) {
            return failed(number, QStringLiteral("发送的字节不是一帧：%1").arg(fields[at + 2]));
        }
        // Date and time are taken as local time, so the same text gives other values in another
        // time zone.
        row->msecs = QDateTime(columns->first, time).toMSecsSinceEpoch();
        // Added after rowOf() has run, and only for Sent: a frame whose writing failed never
        // becomes an answer's request.
        if (row->kind == Kind::Sent) {
            sent[port] << row->bytes;
        }
        rows << ReadRow{*row, port, number};
    }
    // Reached by a text of blank lines only, or an empty one; any other line would have failed in
    // the loop.
    if (!columns) {
        *error = QStringLiteral("没有列名行（“时间（日期）…”），不是通信记录");
        return std::nullopt;
    }
    return rows;
}

}  // namespace Receive
