// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QString>

#include "link/lockfile.h"

// The lock file Qt Serial Port keeps for `device` while it is open; empty when there is none.
inline QString lockFileOf(const QString& device) {
    for (const QString& path : lockFileCandidates(device)) {
        if (QFile::exists(path)) {
            return path;
        }
    }
    return {};
}

// The process number a lock file names; 0 when it names none.
inline qint64 lockHolder(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return file.readLine().trimmed().toLongLong();
}
