// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <optional>

// The programs' file writers: text as this system's files hold it, files written whole or not
// at all, files appended to a whole piece at a time; every reason in the operator's words. For
// the record's saves and traces and for the station's reports and logs alike.
namespace Receive {

// Text as this system's text files hold it (the saved record, the trace files, the station's
// reports):
// UTF-8; on Windows with CRLF line ends and, at the start of a file (`fileStart`), a UTF-8
// byte order mark, as Notepad and Excel read it.
QByteArray fileBytes(const QString& text, bool fileStart);
// Writes `bytes` at the file's end, all of them or until the system refuses, and flushes
// them. Empty when all of it was written, else why not, in the operator's words with the
// system's own after them.
std::optional<QString> writeFileBytes(QFileDevice& file, QByteArrayView bytes);
// Appends `bytes` to `file` as writeFileBytes does, or none of them: where the write fails,
// a file it can seek in is cut back to where it ended before, and the file is closed. The
// reason as writeFileBytes gives it.
std::optional<QString> appendWhole(QFile& file, QByteArrayView bytes);
// Writes `bytes` as the whole file `path`: into a temporary file beside it, which takes the
// place of `path` only once every byte of it is written. On any failure (a full disk among
// them) the file at `path` stays as it was (or absent), and the reason is given as
// writeFileBytes gives it. For every file a program writes whole: the saved record, the
// capture, the station's reports.
std::optional<QString> saveFileBytes(const QString& path, QByteArrayView bytes);
// Opens `path` to append to, creating it where it is missing; a FIFO that no program reads
// is refused at once rather than waited on. False with the reason, in the operator's words.
bool openForAppending(QFile& file, const QString& path, QString* error);

}  // namespace Receive
