// SPDX-License-Identifier: MIT
#include "ctl/report.h"

#include <QDateTime>
#include <QJsonDocument>

#include "ctl/session.h"
#include "output.h"
#include "protocol/describe.h"

namespace Ctl {

namespace {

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
    return {
        {QStringLiteral("time"), QDateTime::fromMSecsSinceEpoch(msecs).toString(Qt::ISODateWithMs)},
        {QStringLiteral("port"), port},
        {QStringLiteral("direction"), sent ? QStringLiteral("tx") : QStringLiteral("rx")},
        {QStringLiteral("hex"), Wire::hexBytes(bytes)},
        {QStringLiteral("meaning"), meaning}};
}

bool Trace::open(const QString& path, QString* error) {
    QString reason;
    m_open = m_file.open(path, &reason, true);
    if (!m_open) {
        *error = QStringLiteral("无法写入记录文件 %1：%2").arg(path, reason);
    }
    return m_open;
}

void Trace::record(const QString& port, bool sent, QByteArrayView bytes, const QString& meaning) {
    if (m_open) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        m_file.writeLine(now, traceLine(now, port, sent, bytes, meaning));
    }
}

QString humanText(const Result& result, bool namePort, bool errors) {
    QStringList lines = result.lines;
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

QByteArray jsonLine(const Result& result) {
    QJsonObject object = result.values;
    object.insert(QStringLiteral("port"), result.port);
    object.insert(QStringLiteral("id"), result.id);
    object.insert(QStringLiteral("ok"), result.status == kOk);
    object.insert(QStringLiteral("status"), result.status);
    object.insert(QStringLiteral("error"),
                  result.status == kOk ? QJsonValue(QJsonValue::Null) : QJsonValue(result.error));
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

void print(std::FILE* stream, const QString& text) {
    Output::print(stream == stderr ? Output::Stream::Err : Output::Stream::Out, text);
}

}  // namespace Ctl
