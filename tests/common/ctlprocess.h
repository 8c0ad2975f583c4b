// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// What a run of kerv-ctl (KERV_CTL_PATH) left: its exit status (-1 when it crashed or did not
// finish in time), what it printed and how long it took.
struct CtlRun {
    int status = -1;
    QString out;
    QString err;
    qint64 msecs = 0;
};

// Waits for a kerv-ctl the test started itself, killed when it does not finish in two
// minutes; `timer` was started with it.
inline CtlRun finished(QProcess& process, const QElapsedTimer& timer = {}) {
    CtlRun run;
    if (process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit) {
        run.status = process.exitCode();
    } else {
        process.kill();
        process.waitForFinished();
    }
    if (timer.isValid()) {
        run.msecs = timer.elapsed();
    }
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// kerv-ctl with `arguments`, `input` on its standard input and that closed after it.
inline CtlRun ctl(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(KERV_CTL_PATH), arguments);
    process.write(input);
    process.closeWriteChannel();
    return finished(process, timer);
}

// The run as a failing check shows it.
inline QString described(const CtlRun& run) {
    return QStringLiteral("status %1\nout: %2\nerr: %3").arg(run.status).arg(run.out, run.err);
}

// The objects of --json output, one a line.
inline QList<QJsonObject> jsonLines(const QString& out) {
    QList<QJsonObject> objects;
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
        objects << QJsonDocument::fromJson(line.toUtf8()).object();
    }
    return objects;
}

// A file of the test's own in `dir` with `text` in it; empty when it could not be written.
inline QString written(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        return {};
    }
    return file.fileName();
}
