// SPDX-License-Identifier: MIT
#include "ctl/decode.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <algorithm>
#include <cctype>
#include <utility>

#include "link/systemerror.h"
#include "protocol/catalogue.h"
#include "protocol/describe.h"
#include "receive/capture.h"

namespace Ctl {

namespace {

// Turns command-line words, a file or standard input into decode items and renders each one as
// text or JSON. decodeInput tries hexadecimal first and then a file's contents. Loose bytes go
// through piecesOf, which cuts them by header and length, while the rows of a record or capture
// become one item each. The renderers keep no state between calls: they work out an item's shape
// again from its first two bytes, so kind, meaning, fields and the whole verdict rest on the same
// test.
enum class Shape { Frame, Answer, Other };

// Does no bounds check, so callers test the size first. The cast keeps bytes from 0x80 up from
// comparing as negative where char is signed.
quint8 at(const QByteArray& bytes, int position) {
    return quint8(bytes[position]);
}

bool begins(const QByteArray& bytes, quint8 first, quint8 second) {
    return bytes.size() >= 2 && at(bytes, 0) == first && at(bytes, 1) == second;
}

// Looks at the two header bytes alone, so a piece cut short still counts as a frame or an answer.
// Length and checksum are judged elsewhere.
Shape shapeOf(const QByteArray& bytes) {
    if (begins(bytes, Wire::kFrameHeader0, Wire::kFrameHeader1)) {
        return Shape::Frame;
    }
    if (begins(bytes, Wire::kAnswerHeader0, Wire::kAnswerHeader1)) {
        return Shape::Answer;
    }
    return Shape::Other;
}

int wholeLength(const QByteArray& bytes) {
    switch (shapeOf(bytes)) {
        case Shape::Frame:
            return Wire::kFrameSize;
        case Shape::Answer:
            // An answer's length depends on its code byte. When the bytes end before that byte,
            // the standard answer size stands in for it.
            return bytes.size() > Wire::AnswerPos::kCode
                       ? Wire::answerLength(at(bytes, Wire::AnswerPos::kCode))
                       : Wire::kAnswerSize;
        case Shape::Other:
            break;
    }
    return 0;
}

// What the bytes are, in the words of the record where it has them.
QString meaningOf(const DecodeItem& item) {
    // A row brings its own meaning, which goes before anything worked out from the bytes. This
    // also covers rows that have no bytes.
    if (item.row) {
        return item.row->row.meaning();
    }
    const qsizetype length = item.bytes.size();
    switch (shapeOf(item.bytes)) {
        case Shape::Frame:
            return length < Wire::kFrameSize ? QStringLiteral("不完整的帧：%1 字节").arg(length)
                                             : Wire::describeFrame(item.bytes);
        case Shape::Answer:
            return length < wholeLength(item.bytes)
                       ? QStringLiteral("不完整的应答：%1 字节").arg(length)
                       : Wire::describeAnswerTo(item.bytes, item.request);
        case Shape::Other:
            break;
    }
    return QStringLiteral("不是帧也不是应答的字节：%1 字节").arg(length);
}

std::vector<Wire::Field> fieldsOf(const QByteArray& bytes) {
    switch (shapeOf(bytes)) {
        case Shape::Frame:
            return Wire::frameFields(bytes);
        case Shape::Answer:
            return Wire::answerFields(bytes);
        case Shape::Other:
            break;
    }
    return {};
}

// Positions count from 0 and the last one is inclusive: first 3 with count 1 gives "3", first 3
// with count 2 gives "3-4".
QString span(const Wire::Field& field) {
    return field.count == 1
               ? QString::number(field.first)
               : QStringLiteral("%1-%2").arg(field.first).arg(field.first + field.count - 1);
}

QString kindName(const QByteArray& bytes) {
    switch (shapeOf(bytes)) {
        case Shape::Frame:
            return QStringLiteral("frame");
        case Shape::Answer:
            return QStringLiteral("answer");
        case Shape::Other:
            break;
    }
    return QStringLiteral("other");
}

// Compares the first four bytes with the block type, lowest byte first, after making sure that
// four bytes are there.
bool isCapture(const QByteArray& data) {
    return data.size() >= 4 && at(data, 0) == (Receive::Pcapng::kSectionHeader & 0xFF) &&
           at(data, 1) == ((Receive::Pcapng::kSectionHeader >> 8) & 0xFF) &&
           at(data, 2) == ((Receive::Pcapng::kSectionHeader >> 16) & 0xFF) &&
           at(data, 3) == ((Receive::Pcapng::kSectionHeader >> 24) & 0xFF);
}

}  // namespace

// Blanks are dropped before digits are paired, so "A B" is the single byte AB and "AB C" fails
// with three digits. Empty or blank text succeeds with an empty array, which callers have to test
// for themselves.
std::optional<QByteArray> parseHex(const QString& text, QString* error) {
    QByteArray digits;
    for (const QChar c : text) {
        if (c.isSpace()) {
            continue;
        }
        if (!std::isxdigit(c.toLatin1()) || c.unicode() > 0x7F) {
            *error = QStringLiteral("“%1”不是十六进制数字").arg(c);
            return std::nullopt;
        }
        digits += char(c.unicode());
    }
    if (digits.size() % 2 != 0) {
        *error = QStringLiteral("十六进制数字有 %1 个，不成整字节").arg(digits.size());
        return std::nullopt;
    }
    // fromHex skips characters that are not hexadecimal instead of failing, so the checks above
    // have to come first.
    return QByteArray::fromHex(digits);
}

QList<DecodeItem> piecesOf(const QByteArray& bytes) {
    QList<DecodeItem> items;
    QByteArray other;
    QByteArray request;
    qsizetype i = 0;
    while (i < bytes.size()) {
        const QByteArray rest = bytes.mid(i);
        const Shape shape = shapeOf(rest);
        if (shape == Shape::Other) {
            // Moves on by one byte only, since a header may begin at any offset. A lone first
            // header byte at the very end stays here too, because a header needs two.
            other += bytes[i++];
            continue;
        }
        // The gathered bytes go out before the piece that ends them, which keeps the items in
        // input order. The exchange also empties the buffer for the next run.
        if (!other.isEmpty()) {
            items << DecodeItem{std::exchange(other, {}), {}, std::nullopt, false};
        }
        // left() stops at the end of the input, so a final piece may be shorter than its full
        // length. The loop moves on by the piece's size, so wholeLength must be above zero for
        // frames and answers.
        const QByteArray piece = rest.left(wholeLength(rest));
        items << DecodeItem{piece, shape == Shape::Answer ? request : QByteArray(), std::nullopt,
                            false};
        // The request stays until the next frame replaces it: two answers after one frame both get
        // that frame, and an answer before any frame gets an empty request.
        if (shape == Shape::Frame) {
            request = piece;
        }
        i += piece.size();
    }
    if (!other.isEmpty()) {
        items << DecodeItem{other, {}, std::nullopt, false};
    }
    return items;
}

std::optional<QByteArray> readInput(const QString& path, QString* error) {
    QFile file(path);
    const bool fromStdin = path == QLatin1String("-");
    // Opened without the Text flag, so line ends are not translated and a binary capture keeps its
    // bytes.
    if (!(fromStdin ? file.open(stdin, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly))) {
        *error = QStringLiteral("无法读取 %1：%2")
                     .arg(path, fromStdin ? QStringLiteral("标准输入无法读取")
                                          : systemErrorText(file.errorString(),
                                                            QStringLiteral("无法打开")));
        return std::nullopt;
    }
    const QByteArray text = file.readAll();
    // readAll returns whatever it got before an error, so only this test tells a broken read from
    // a complete or empty one.
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("无法读取 %1：%2")
                     .arg(path, systemErrorText(file.errorString(), QStringLiteral("读取出错")));
        return std::nullopt;
    }
    return text;
}

std::optional<RecordedRows> readRecorded(const QByteArray& data, QString* error) {
    RecordedRows recorded;
    if (isCapture(data)) {
        recorded.capture = true;
        const Receive::CaptureContents contents = Receive::readCapture(data);
        if (!contents.ok()) {
            // A damaged capture fails only when it gave no rows at all. Otherwise its rows are
            // kept and the reason goes into the notice, with error left alone.
            if (contents.rows.isEmpty()) {
                *error = contents.reason;
                return std::nullopt;
            }
            recorded.notice = QStringLiteral("%1；只读取了此前的 %2 个包")
                                  .arg(contents.reason)
                                  .arg(contents.rows.size());
        }
        int packet = 0;
        for (const Receive::CapturedRow& row : contents.rows) {
            // The number counts the rows readCapture returned, so the first is 1. It takes the
            // place that a line number has in a text record.
            recorded.rows << Receive::ReadRow{row.row, row.port, ++packet};
        }
        return recorded;
    }
    if (!Receive::isRecordText(data)) {
        *error = QStringLiteral("既不是通信记录也不是 pcapng 捕获文件");
        return std::nullopt;
    }
    std::optional<QList<Receive::ReadRow>> rows = Receive::readRecordText(data, error);
    if (!rows) {
        return std::nullopt;
    }
    recorded.rows = std::move(*rows);
    return recorded;
}

QString placeOf(const Receive::ReadRow& row, bool capture) {
    return capture ? QStringLiteral("捕获第 %1 个包").arg(row.line)
                   : QStringLiteral("记录第 %1 行").arg(row.line);
}

std::optional<QList<DecodeItem>> decodeInput(const QStringList& args, QString* error,
                                             QString* notice) {
    if (args.isEmpty()) {
        *error = QStringLiteral("decode 需要十六进制的字节、一个通信记录文件或 -（标准输入）");
        return std::nullopt;
    }
    QString hexError;
    // Hexadecimal wins over a file name: "cafe" is read as two bytes even if such a file exists,
    // while "./cafe" reaches the file. Arguments are joined first, so a byte may be split between
    // two of them.
    const std::optional<QByteArray> hex = parseHex(args.join(u' '), &hexError);
    if (hex) {
        if (hex->isEmpty()) {
            *error = QStringLiteral("decode：没有给出字节");
            return std::nullopt;
        }
        return piecesOf(*hex);
    }
    if (args.size() > 1) {
        *error = QStringLiteral("decode 的参数无效：%1（文件只能给一个）").arg(hexError);
        return std::nullopt;
    }
    const QString path = args.first();
    // Hexadecimal digits and blanks that make no whole bytes, and no file of that name.
    const bool hexDigits = std::all_of(path.begin(), path.end(), [](QChar c) {
        return c.isSpace() || (c.unicode() < 0x80 && std::isxdigit(c.toLatin1()));
    });
    if (hexDigits && !QFile::exists(path)) {
        *error = QStringLiteral("decode 的参数无效：%1").arg(hexError);
        return std::nullopt;
    }
    const std::optional<QByteArray> input = readInput(path, error);
    if (!input) {
        return std::nullopt;
    }
    const QByteArray& text = *input;
    if (isCapture(text) || Receive::isRecordText(text)) {
        const std::optional<RecordedRows> recorded = readRecorded(text, error);
        if (!recorded) {
            *error = QStringLiteral("%1：%2").arg(path, *error);
            return std::nullopt;
        }
        if (!recorded->notice.isEmpty()) {
            *notice = QStringLiteral("%1：%2").arg(path, recorded->notice);
        }
        QList<DecodeItem> items;
        for (const Receive::ReadRow& row : recorded->rows) {
            // Each row stays one item and is not cut by piecesOf, because the row already carries
            // its own request.
            items << DecodeItem{row.row.bytes, row.row.request, row, recorded->capture};
        }
        return items;
    }
    const std::optional<QByteArray> bytes = parseHex(QString::fromUtf8(text), &hexError);
    // A blank file parses to no bytes and gets the plain message; a failed parse adds its reason
    // in brackets.
    if (!bytes || bytes->isEmpty()) {
        *error = QStringLiteral("%1 既不是通信记录也不是十六进制的字节%2")
                     .arg(path, bytes ? QString() : QStringLiteral("（%1）").arg(hexError));
        return std::nullopt;
    }
    return piecesOf(*bytes);
}

bool decodedWhole(const DecodeItem& item) {
    if (item.bytes.isEmpty()) {
        // Empty bytes count as whole only when a row stands behind them.
        return item.row.has_value();
    }
    switch (shapeOf(item.bytes)) {
        case Shape::Frame:
            // The size is compared first, so the checksum byte is read only from a frame of full
            // length.
            return item.bytes.size() == Wire::kFrameSize &&
                   at(item.bytes, Wire::FramePos::kChecksum) == Wire::frameChecksum(item.bytes);
        case Shape::Answer:
            return item.bytes.size() == wholeLength(item.bytes);
        case Shape::Other:
            break;
    }
    return false;
}

QString shownText(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        // The category covers U+0000 to U+001F and U+007F to U+009F, so two digits are enough: a
        // tab becomes \x09 and an escape \x1B.
        if (c.category() == QChar::Other_Control) {
            shown += QStringLiteral("\\x%1").arg(
                QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0'));
        } else {
            shown += c;
        }
    }
    return shown;
}

QString decodeText(const DecodeItem& item) {
    QStringList head;
    if (item.row) {
        head << QDateTime::fromMSecsSinceEpoch(item.row->row.msecs).toString(u"HH:mm:ss.zzz");
        if (!item.row->port.isEmpty()) {
            head << shownText(item.row->port);
        }
        head << item.row->row.direction();
    }
    // A row without bytes leaves this column out of the heading.
    if (!item.bytes.isEmpty()) {
        head << Wire::hexBytes(item.bytes);
    }
    // The meaning may hold text from the file, so it is escaped before the line end is added; a
    // tab or line end inside it would otherwise break the layout.
    QString text = head.join(u'\t') + u'\n' + shownText(meaningOf(item)) + u'\n';
    for (const Wire::Field& field : fieldsOf(item.bytes)) {
        // The three-string arg() fills all places in one pass, so a percent sign in the words is
        // not taken for another place.
        text += QStringLiteral("  %1\t%2\t%3\n")
                    .arg(span(field), Wire::hexBytes(item.bytes.mid(field.first, field.count)),
                         field.words);
    }
    return text;
}

// Strings go in without shownText, since JSON escapes control characters itself when written and a
// reader gets the original text back.
QJsonObject decodeJson(const DecodeItem& item) {
    QJsonObject object{{QStringLiteral("kind"), kindName(item.bytes)},
                       {QStringLiteral("hex"), Wire::hexBytes(item.bytes)},
                       {QStringLiteral("meaning"), meaningOf(item)},
                       {QStringLiteral("whole"), decodedWhole(item)}};
    if (item.row) {
        // The same number is stored under "packet" or "line", so a reader can tell a capture's
        // count from a text line.
        object.insert(item.captured ? QStringLiteral("packet") : QStringLiteral("line"),
                      item.row->line);
        object.insert(
            QStringLiteral("time"),
            QDateTime::fromMSecsSinceEpoch(item.row->row.msecs).toString(Qt::ISODateWithMs));
        if (!item.row->port.isEmpty()) {
            object.insert(QStringLiteral("port"), item.row->port);
        }
        object.insert(QStringLiteral("direction"), item.row->row.direction());
    }
    QJsonArray fields;
    for (const Wire::Field& field : fieldsOf(item.bytes)) {
        fields.append(QJsonObject{
            {QStringLiteral("first"), field.first},
            {QStringLiteral("last"), field.first + field.count - 1},
            {QStringLiteral("hex"), Wire::hexBytes(item.bytes.mid(field.first, field.count))},
            {QStringLiteral("meaning"), field.words}});
    }
    // Present for every item, as an empty array when the bytes are neither a frame nor an answer.
    object.insert(QStringLiteral("fields"), fields);
    // Only a frame of full size gets a checksum verdict. A cut one has no "checksum" key at all,
    // and its "whole" is false.
    if (shapeOf(item.bytes) == Shape::Frame && item.bytes.size() == Wire::kFrameSize) {
        const quint8 expected = Wire::frameChecksum(item.bytes);
        object.insert(
            QStringLiteral("checksum"),
            QJsonObject{
                {QStringLiteral("ok"), at(item.bytes, Wire::FramePos::kChecksum) == expected},
                {QStringLiteral("expected"), Wire::hexBytes(QByteArray(1, char(expected)))}});
    }
    return object;
}

}  // namespace Ctl
