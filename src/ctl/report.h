// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>
#include "ctl/job.h"
#include "link/portlist.h"

#include "receive/record.h"
#include "receive/recordsink.h"

namespace Ctl {

// What became of a command on one port.
struct Result {
    QString port;
    int id = 0;
    int status = kOk;
    QString error;          // in words, when status is not kOk
    QStringList lines;      // what the operator reads
    QJsonObject values;     // what --json adds
    QStringList stats;      // --stats: the line's statistics in words, once the port is closed
    bool addressed = true;  // the command went to one address, which --json reports as "id"
};

// One line of the traffic record, as the console's record writes it with a port column: the
// time (hh:mm:ss.mmm, local), the port, 发送 for a frame the host sent or 接收 for bytes it
// received, the bytes in hexadecimal, and what they mean.
QString traceLine(qint64 msecs, const QString& port, bool sent, QByteArrayView bytes,
                  const QString& meaning);
// The same line's fields as JSON, for watch --json.
QJsonObject traceJson(qint64 msecs, const QString& port, bool sent, QByteArrayView bytes,
                      const QString& meaning);

// The --trace file: every frame and answer of every port, one line each, as they happen, after
// a line that names the columns and the date. A write that fails is said at once on standard
// error, and the trace ends there; the command runs on. A path ending in .pcapng gets the same
// rows as a pcapng capture.
class Trace {
public:
    bool open(const QString& path, QString* error);
    // A row of the record, in the record's words, after its time and the port.
    void write(const QString& port, const Receive::RecordRow& row);
    // Bytes received that watch found in a run the record skips, with what they are.
    void record(const QString& port, QByteArrayView bytes, const QString& meaning);
    // A write failed: the file lacks what came after.
    bool failed() const { return m_sink && !m_sink->failure().isEmpty(); }
    // Which file failed and why, as standard error was told.
    QString failureText() const;

private:
    void failedNow();

    // The text, or for a path ending in .pcapng a capture with one interface per port.
    std::unique_ptr<Receive::RecordSink> m_sink;
    bool m_open = false;
};

// A result for the operator: what came of the command, or (`errors`) what went wrong; with
// several ports each line names its port. And the same for scripts.
QString humanText(const Result& result, bool namePort, bool errors);
QByteArray jsonLine(const Result& result);
// --stats for the operator: the line's statistics of the port, each line after "线路统计："
// (and the port, with several); nothing when they were not asked for.
QString statsText(const Result& result, bool namePort);
// A failure that no port's result holds (the command line, the trace file), for --json: one
// object with "ok", "status" and "error".
QByteArray jsonFailure(int status, const QString& error);

// decode: every item on standard output, as text or (--json) one JSON object a line; the
// exit status, kCheckFailed when any of it is no whole frame or answer or a frame's checksum
// is wrong.
int printDecoded(const Job& job);

// Text for the terminal, the console or the script that started the program (Output::print);
// false when the stream takes no more (a pipe whose reader is gone).
bool print(std::FILE* stream, const QString& text);

// What `ports` prints: each port in lines (portLines), or that there is none, then how to give
// an adapter a number that survives re-plugging.
QString portsText(const QList<SerialPortEntry>& entries);
// The same for scripts: one JSON object a port, one line each.
QByteArray portsJson(const QList<SerialPortEntry>& entries);

}  // namespace Ctl
