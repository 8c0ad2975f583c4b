// SPDX-License-Identifier: MIT
#pragma once

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

// A JUnit file as junitparser reads it (tests/ctl/junit-read.py, a reader independent of
// kerv-ctl's writer): each suite with its counts, properties and cases; empty when it cannot be
// read. The test defines KERV_JUNIT_PYTHON and KERV_SOURCE_DIR.
inline QJsonObject junitRead(const QString& path) {
    QProcess reader;
    reader.start(QStringLiteral(KERV_JUNIT_PYTHON),
                 {QStringLiteral(KERV_SOURCE_DIR "/tests/ctl/junit-read.py"), path});
    if (!reader.waitForFinished(30000) || reader.exitCode() != 0) {
        qWarning() << reader.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
}
