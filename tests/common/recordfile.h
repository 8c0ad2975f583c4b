// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The lines of a record file (a saved record, a trace) as this system is to write it: on
// Windows one UTF-8 byte order mark, at the start, and CRLF line ends; elsewhere neither.
// `fault` says what does not match, and stays empty when all does.
inline QStringList recordFileLines(QByteArray bytes, QString* fault) {
    const QByteArray mark("\xEF\xBB\xBF");
#ifdef Q_OS_WIN
    if (!bytes.startsWith(mark) || bytes.count(mark) != 1) {
        *fault = QStringLiteral("not one UTF-8 byte order mark, at the start");
    }
    if (bytes.count('\n') != bytes.count("\r\n") || bytes.count('\r') != bytes.count("\r\n")) {
        *fault = QStringLiteral("a line end that is not CRLF");
    }
    bytes.remove(0, mark.size());
    bytes.replace("\r\n", "\n");
#else
    if (bytes.contains(mark) || bytes.contains('\r')) {
        *fault = QStringLiteral("a byte order mark or CR, which Unix text files do not have");
    }
#endif
    return QString::fromUtf8(bytes).split(u'\n');
}
