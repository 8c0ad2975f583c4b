// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// Where Qt Serial Port keeps the lock file of `device` while it is open: the first of its
// lock directories that holds one (on Debian /var/lock, which is /run/lock; /tmp where that
// may not be written). Empty when there is none.
inline QString lockFileOf(const QString& device) {
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    name.replace(QLatin1Char('/'), QLatin1Char('_')).prepend(QLatin1String("/LCK.."));
    const QStringList directories{QStringLiteral("/var/lock"),
                                  QStringLiteral("/etc/locks"),
                                  QStringLiteral("/var/spool/locks"),
                                  QStringLiteral("/var/spool/uucp"),
                                  QStringLiteral("/tmp"),
                                  QStringLiteral("/var/tmp"),
                                  QStringLiteral("/var/lock/lockdev"),
                                  QStringLiteral("/run/lock"),
                                  QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
    for (const QString& directory : directories) {
        if (QFile::exists(directory + name)) {
            return directory + name;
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
