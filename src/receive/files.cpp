// SPDX-License-Identifier: MIT
#include "receive/files.h"

#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

#include "link/systemerror.h"

namespace Receive {

namespace {

// Windows' own text files: CRLF line ends, and a byte order mark that tells Notepad and Excel
// the file is UTF-8.
#ifdef Q_OS_WIN
constexpr bool kWindowsText = true;
#else
constexpr bool kWindowsText = false;
#endif

}  // namespace

QByteArray fileBytes(const QString& text, bool fileStart) {
    if (!kWindowsText) {
        return text.toUtf8();
    }
    QString windows = text;
    windows.replace(u'\n', QLatin1String("\r\n"));
    return (fileStart ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + windows.toUtf8();
}

bool openForAppending(QFile& file, const QString& path, QString* error) {
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    const bool fifo = ::stat(name.constData(), &info) == 0 && S_ISFIFO(info.st_mode);
    // Opened for writing without O_NONBLOCK, a FIFO waits until a program opens it to read,
    // and the program would hang before its start, saying nothing.
    const int fd = ::open(name.constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        const int code = errno;
        *error =
            fifo && code == ENXIO
                ? QStringLiteral("这是一个管道（FIFO），但没有程序在读它：请先启动读取它的程序")
                : systemErrorText(qt_error_string(code), QStringLiteral("无法打开"));
        return false;
    }
    // Once open, a write waits for a slow reader as on any pipe, rather than fail.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The descriptor appends (O_APPEND); QFile is told so for a file it can seek in only, as
    // it refuses to seek to the end of a pipe or a terminal.
    struct stat opened {};
    const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (regular) {
        mode |= QIODevice::Append;
    }
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        *error = systemErrorText(file.errorString(), QStringLiteral("无法打开"));
        return false;
    }
    return true;
#else
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        *error = systemErrorText(file.errorString(), QStringLiteral("无法打开"));
        return false;
    }
    return true;
#endif
}

namespace {

const QString kWriteFailed = QStringLiteral("写入失败");

}  // namespace

std::optional<QString> writeFileBytes(QFileDevice& file, QByteArrayView bytes) {
    qint64 done = 0;
    // A write cut short by a disk that filled up says why only when tried again.
    while (done < bytes.size()) {
        const qint64 written = file.write(bytes.data() + done, bytes.size() - done);
        if (written <= 0) {
            return systemErrorText(file.errorString(), kWriteFailed);
        }
        done += written;
    }
    if (!file.flush()) {
        return systemErrorText(file.errorString(), kWriteFailed);
    }
    return std::nullopt;
}

std::optional<QString> appendWhole(QFile& file, QByteArrayView bytes) {
    // What a write cut short left goes again, so that the file ends on a whole piece.
    const qint64 before = file.isSequential() ? -1 : file.size();
    const std::optional<QString> failure = writeFileBytes(file, bytes);
    if (failure) {
        if (before >= 0) {
            file.resize(before);
        }
        file.close();
    }
    return failure;
}

std::optional<QString> saveFileBytes(const QString& path, QByteArrayView bytes) {
    QSaveFile file(path);
    // Unbuffered, so that every byte reaches the system before commit(): Qt 6.4's commit()
    // does not see that its own last flush failed, and would put a cut file in the old one's
    // place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return systemErrorText(file.errorString(), QStringLiteral("无法在该位置创建文件"));
    }
    if (std::optional<QString> failure = writeFileBytes(file, bytes)) {
        file.cancelWriting();
        return failure;
    }
    if (!file.commit()) {
        return systemErrorText(file.errorString(), kWriteFailed);
    }
    return std::nullopt;
}

}  // namespace Receive
