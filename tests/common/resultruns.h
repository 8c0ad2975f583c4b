// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// A plan that passes on kerv-board as it starts: its ID, and the run speed it holds.
inline const QByteArray kReadPlan = R"(name = "速度"
[[step]]
name = "设备ID"
do = "id"
expect = 1
[[step]]
name = "读回速度"
do = "read"
expect = { speed = [190, 210] }
)";

// Boards' records written by hand as `kerv-ctl results export` writes them, for `results
// ingest` to fill a store with runs whose history, yield and pareto a test knows beforehand.
struct HandRun {
    QString serial;
    int attempt = 1;
    QString verdict;
    QString start;  // ISO 8601 with its UTC offset
    QString station = QStringLiteral("工位1");
    QString plan = QStringLiteral("出厂测试");
    QString firstFailed;
    int steps = 2;
};

inline QJsonObject handRunJson(const HandRun& run, const QString& id) {
    const QDateTime start = QDateTime::fromString(run.start, Qt::ISODateWithMs);
    QJsonArray steps;
    for (int seq = 1; seq <= run.steps; ++seq) {
        const bool failing = seq == run.steps && !run.firstFailed.isEmpty();
        steps.append(QJsonObject{
            {QStringLiteral("seq"), seq},
            {QStringLiteral("name"), failing ? run.firstFailed : QStringLiteral("步骤%1").arg(seq)},
            {QStringLiteral("do"), QStringLiteral("read")},
            {QStringLiteral("section"), QStringLiteral("step")},
            {QStringLiteral("attempt"), 1},
            {QStringLiteral("outcome"), failing ? run.verdict : QStringLiteral("PASS")},
            {QStringLiteral("measured"), QStringLiteral("speed 300")},
            {QStringLiteral("limits"), QStringLiteral("speed 290..310")},
            {QStringLiteral("start_ms"), start.toMSecsSinceEpoch() + seq},
            {QStringLiteral("ms"), 1},
        });
    }
    return {
        {QStringLiteral("run_id"), id},
        {QStringLiteral("serial"), run.serial},
        {QStringLiteral("attempt"), run.attempt},
        {QStringLiteral("verdict"), run.verdict},
        {QStringLiteral("first_failed"), run.firstFailed},
        {QStringLiteral("start"), run.start},
        {QStringLiteral("end"), start.addSecs(5).toString(Qt::ISODateWithMs)},
        {QStringLiteral("station"), run.station},
        {QStringLiteral("port"), QStringLiteral("/dev/ttyUSB0")},
        {QStringLiteral("plan"), run.plan},
        {QStringLiteral("plan_sha256"), QString(64, u'a')},
        {QStringLiteral("program_version"), QStringLiteral("0.1.0")},
        {QStringLiteral("steps"), steps},
    };
}

// {"runs": [...]}, each run's id made from `prefix` and its place.
inline QByteArray handExport(const QList<HandRun>& runs, const QString& prefix) {
    QJsonArray all;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        all.append(handRunJson(
            runs[i],
            QStringLiteral("%1-0000-4000-8000-%2").arg(prefix).arg(i, 12, 10, QLatin1Char('0'))));
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("runs"), all}}).toJson(QJsonDocument::Compact);
}

// `count` boards of one station, one attempt each, a passing one and a failing one in turn.
inline QByteArray manyRuns(int count, const QString& prefix, const QString& station,
                           int steps = 20) {
    QList<HandRun> runs;
    const QDateTime first =
        QDateTime::fromString(QStringLiteral("2027-01-04T08:00:00.000+08:00"), Qt::ISODateWithMs);
    for (int i = 0; i < count; ++i) {
        HandRun run;
        run.serial = QStringLiteral("%1-%2").arg(station).arg(i);
        run.verdict = i % 2 ? QStringLiteral("FAIL") : QStringLiteral("PASS");
        run.firstFailed = i % 2 ? QStringLiteral("读回速度") : QString();
        run.start = first.addMSecs(qint64(i) * 1000).toString(Qt::ISODateWithMs);
        run.station = station;
        run.steps = steps;
        runs << run;
    }
    return handExport(runs, prefix);
}
