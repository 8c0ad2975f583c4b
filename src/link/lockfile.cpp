// SPDX-License-Identifier: MIT
#include "link/lockfile.h"

#include <QStandardPaths>

// Builds the lock file paths for a device by joining one file name to a fixed list of directories,
// without looking at the disk. The order matters: lockFilePath takes the first path that fits.
// "/dev/pts/3" gives "/var/lock/LCK..pts_3" first.
QStringList lockFileCandidates(const QString& device) {
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    // Slashes are replaced before the prefix is added; otherwise its own separator would become an
    // underscore.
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
    QStringList paths;
    for (const QString& directory : directories) {
        paths << directory + name;
    }
    return paths;
}
