// SPDX-License-Identifier: MIT
#include "link/opendiagnosis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFileInfo>
#include <QLockFile>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>

#include "link/lockfile.h"

namespace {

// The path QSerialPort opens for a port name.
QByteArray systemPath(const QString& device) {
    if (device.startsWith(QLatin1Char('/')) || device.startsWith(QLatin1String("./")) ||
        device.startsWith(QLatin1String("../"))) {
        return device.toLocal8Bit();
    }
    return QStringLiteral("/dev/%1").arg(device).toLocal8Bit();
}

// The lock file QSerialPort takes for `device`: the first of its candidates whose directory
// holds one already or may be written.
QString lockFilePath(const QString& device) {
    for (const QString& path : lockFileCandidates(device)) {
        const QFileInfo directory(QFileInfo(path).path());
        if (directory.isReadable() && (QFileInfo::exists(path) || directory.isWritable())) {
            return path;
        }
    }
    return {};
}

// The lock file of `device` when the program it names has ended. QSerialPort removes such a
// file itself, but not one of another user's in a directory where only its owner may.
QString staleLockFile(const QString& device) {
    const QString path = lockFilePath(device);
    qint64 pid = 0;
    if (path.isEmpty() || !QLockFile(path).getLockInfo(&pid, nullptr, nullptr)) {
        return {};
    }
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH ? path : QString();
}

bool isTerminal(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return true;  // not for us to judge: the open failed for another reason
    }
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return terminal;
}

}  // namespace

LinkError refusalBeforeOpen(const QString& device) {
    struct stat info {};
    const bool existsButIsNoCharDevice =
        ::stat(systemPath(device).constData(), &info) == 0 && !S_ISCHR(info.st_mode);
    return existsButIsNoCharDevice ? LinkError::NotSerial : LinkError::None;
}

bool userMayAccess(const QString& device) {
    return ::access(systemPath(device).constData(), R_OK | W_OK) == 0;
}

void refineOpenFailure(LinkOutcome& outcome) {
    if (outcome.error == LinkError::Other && !isTerminal(systemPath(outcome.device))) {
        outcome.error = LinkError::NotSerial;
    }
    if (outcome.error == LinkError::Busy) {
        if (const QString stale = staleLockFile(outcome.device); !stale.isEmpty()) {
            outcome.error = LinkError::StaleLock;
            outcome.detail = stale;
        }
    }
}

bool devicePresent(const QString& device) {
    return ::access(systemPath(device).constData(), F_OK) == 0;
}

bool isPseudoTerminal(const QString& device) {
    char resolved[PATH_MAX];
    return ::realpath(systemPath(device).constData(), resolved) != nullptr &&
           QByteArray(resolved).startsWith("/dev/pts/");
}

bool deviceMayReturn(const QString& device) {
    return !systemPath(device).startsWith("/dev/pts/");
}
