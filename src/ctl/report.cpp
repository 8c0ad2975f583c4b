// SPDX-License-Identifier: MIT
#include "ctl/report.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include "ctl/job.h"
#include "output.h"
#include "protocol/describe.h"

namespace Ctl {

namespace {

// Turns results, traffic and port lists into the text and JSON that the program prints or writes
// to its trace file. A Result is rendered twice over, as lines for a person or as one compact JSON
// object for a script. Traffic goes through Trace, which must be opened first and which hands each
// row to a record sink until a write fails. The text functions return strings and leave the
// printing to the caller, except printDecoded and the failure message of Trace, which print for
// themselves.
QString direction(bool sent) {
    return sent ? QStringLiteral("发送") : QStringLiteral("接收");
}

}  // namespace

QString traceLine(qint64 msecs, const QString& port, bool sent, QByteArrayView bytes,
                  const QString& meaning) {
    return Receive::traceLine(msecs, direction(sent), bytes, meaning, port);
}

QJsonObject traceJson(qint64 msecs, const QString& port, bool sent, QByteArrayView bytes,
                      const QString& meaning) {
    // The direction is given as "tx" or "rx" here, while the text line uses the Chinese words from
    // direction().
    return {
        {QStringLiteral("time"), QDateTime::fromMSecsSinceEpoch(msecs).toString(Qt::ISODateWithMs)},
        {QStringLiteral("port"), port},
        {QStringLiteral("direction"), sent ? QStringLiteral("tx") : QStringLiteral("rx")},
        {QStringLiteral("hex"), Wire::hexBytes(bytes)},
        {QStringLiteral("meaning"), meaning}};
}

bool Trace::open(const QString& path, QString* error) {
    QString reason;
    // A null sink means the file could not be opened; reason then completes the message, and
    // write() stays without effect because m_open is false.
    m_sink = Receive::openRecordSink(path, true, &reason);
    m_open = m_sink != nullptr;
    if (!m_open) {
        *error = QStringLiteral("无法写入记录文件 %1：%2").arg(path, reason);
    }
    return m_open;
}

void Trace::write(const QString& port, const Receive::RecordRow& row) {
    // Once a write has failed, m_open is false, so later rows are dropped and the failure is
    // printed a single time.
    if (m_open && !m_sink->write(row, port)) {
        failedNow();
    }
}

void Trace::record(const QString& port, QByteArrayView bytes, const QString& meaning) {
    // Bytes that are no answer, with what watch found them to be.
    Receive::RecordRow row;
    // The row is marked Skipped because these bytes belong to no answer; the time is that of this
    // call, not of the bytes' arrival.
    row.kind = Receive::RecordRow::Kind::Skipped;
    row.bytes = bytes.toByteArray();
    row.length = row.bytes.size();
    row.msecs = QDateTime::currentMSecsSinceEpoch();
    row.note = meaning;
    write(port, row);
}

void Trace::failedNow() {
    m_open = false;
    print(stderr, QStringLiteral("kerv-ctl：%1\n").arg(failureText()));
}

QString Trace::failureText() const {
    // Empty before a successful open(), when there is no sink to ask.
    return m_sink ? Receive::traceFailureText(m_sink->path(), m_sink->failure()) : QString();
}

QString humanText(const Result& result, bool namePort, bool errors) {
    QStringList lines = result.lines;
    // With errors set, the result's own lines are dropped: a success gives empty text, a failure
    // its one error line.
    if (errors) {
        lines.clear();
        if (result.status != kOk) {
            lines << QStringLiteral("错误：%1").arg(result.error);
        }
    }
    QString text;
    for (const QString& line : lines) {
        text += (namePort ? result.port + QStringLiteral("：") : QString()) + line + u'\n';
    }
    return text;
}

QString statsText(const Result& result, bool namePort) {
    QString text;
    for (const QString& line : result.stats) {
        text += (namePort ? result.port + QStringLiteral("：") : QString()) +
                QStringLiteral("线路统计：") + line + u'\n';
    }
    return text;
}

QByteArray jsonLine(const Result& result) {
    // Starts from the command's own values; the common keys are inserted afterwards and replace a
    // value of the same name.
    QJsonObject object = result.values;
    object.insert(QStringLiteral("port"), result.port);
    if (result.addressed) {
        object.insert(QStringLiteral("id"), result.id);
    }
    object.insert(QStringLiteral("ok"), result.status == kOk);
    object.insert(QStringLiteral("status"), result.status);
    object.insert(QStringLiteral("error"),
                  result.status == kOk ? QJsonValue(QJsonValue::Null) : QJsonValue(result.error));
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray jsonFailure(int status, const QString& error) {
    const QJsonObject object{{QStringLiteral("ok"), false},
                             {QStringLiteral("status"), status},
                             {QStringLiteral("error"), error}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

int printDecoded(const Job& job) {
    int status = kOk;
    QString text;
    for (const DecodeItem& item : job.decodeItems) {
        // One item that is not whole fixes the status for the run; later good items do not reset
        // it.
        if (!decodedWhole(item)) {
            status = kCheckFailed;
        }
        if (job.json) {
            text +=
                QString::fromUtf8(QJsonDocument(decodeJson(item)).toJson(QJsonDocument::Compact)) +
                u'\n';
        } else {
            // A newline goes in front of each item once there is text, so the output does not
            // begin with one.
            text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + decodeText(item);
        }
    }
    print(stdout, text);
    return status;
}

bool print(std::FILE* stream, const QString& text) {
    // A stream other than stderr is taken as standard output.
    return Output::print(stream == stderr ? Output::Stream::Err : Output::Stream::Out, text);
}

QString portsText(const QList<SerialPortEntry>& entries) {
    if (entries.isEmpty()) {
        return QStringLiteral("本机未发现串口\n");
    }
    QString text;
    for (const SerialPortEntry& entry : entries) {
        const QStringList lines = portLines(entry);
        // Needs portLines to return at least one line; the rest are indented beneath it.
        text += lines.first() + u'\n';
        for (const QString& line : lines.mid(1)) {
            text += QStringLiteral("    ") + line + u'\n';
        }
    }
    if (const QString hint = stableNumberHint(entries); !hint.isEmpty()) {
        text += hint + u'\n';
    }
    return text;
}

QByteArray portsJson(const QList<SerialPortEntry>& entries) {
    const auto text = [](const QString& value) {
        // An empty string becomes null, so a script can tell an unknown value by its type.
        return value.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
    };
    const auto id = [](std::optional<quint16> value) {
        // Four hexadecimal digits, padded with zeros: 1027 becomes "0403".
        return value ? QJsonValue(QStringLiteral("%1").arg(*value, 4, 16, QLatin1Char('0')))
                     : QJsonValue(QJsonValue::Null);
    };
    QByteArray lines;
    for (const SerialPortEntry& entry : entries) {
        const QJsonObject object{
            {QStringLiteral("device"), entry.device},
            {QStringLiteral("description"), text(entry.description)},
            {QStringLiteral("manufacturer"), text(entry.manufacturer)},
            {QStringLiteral("vid"), id(entry.vendorId)},
            {QStringLiteral("pid"), id(entry.productId)},
            {QStringLiteral("serial"), text(entry.serialNumber)},
            {QStringLiteral("by_id"), text(entry.stableName)},
            {QStringLiteral("number"),
             entry.number > 0 ? QJsonValue(entry.number) : QJsonValue(QJsonValue::Null)},
        };
        lines += QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    }
    return lines;
}

}  // namespace Ctl
