// SPDX-License-Identifier: MIT
#include "ctl/report.h"

#include <QElapsedTimer>
#include <QJsonDocument>

#include "ctl/session.h"
#include "protocol/describe.h"

namespace Ctl {

namespace {

const QElapsedTimer& startClock() {
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock;
}

}  // namespace

double secondsSinceStart() {
    return double(startClock().nsecsElapsed()) / 1e9;
}

QString traceLine(double seconds, const QString& port, bool sent, QByteArrayView bytes,
                  const QString& meaning) {
    return QStringLiteral("%1\t%2\t%3\t%4\t%5")
        .arg(QString::number(seconds, 'f', 6), port,
             sent ? QStringLiteral("TX") : QStringLiteral("RX"), Wire::hexBytes(bytes), meaning);
}

QJsonObject traceJson(double seconds, const QString& port, bool sent, QByteArrayView bytes,
                      const QString& meaning) {
    return {{QStringLiteral("time"), seconds},
            {QStringLiteral("port"), port},
            {QStringLiteral("direction"), sent ? QStringLiteral("tx") : QStringLiteral("rx")},
            {QStringLiteral("hex"), Wire::hexBytes(bytes)},
            {QStringLiteral("meaning"), meaning}};
}

bool Trace::open(const QString& path, QString* error) {
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = QStringLiteral("无法写入记录文件 %1：%2").arg(path, m_file.errorString());
        return false;
    }
    return true;
}

void Trace::record(const QString& port, bool sent, QByteArrayView bytes, const QString& meaning) {
    if (m_file.isOpen()) {
        m_file.write((traceLine(secondsSinceStart(), port, sent, bytes, meaning) + u'\n').toUtf8());
        m_file.flush();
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
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

}  // namespace Ctl
