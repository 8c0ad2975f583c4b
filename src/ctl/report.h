// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QJsonObject>
#include <QString>
#include <cstdio>

namespace Ctl {

struct Result;

// Seconds since the program started (its first call, first thing in main), on a monotonic
// clock.
double secondsSinceStart();

// One line of the traffic record, tab-separated: seconds since the program started (six
// decimals), the port, TX for a frame the host sent or RX for bytes it received, the bytes in
// hexadecimal, and what they mean. The one place that knows the format.
QString traceLine(double seconds, const QString& port, bool sent, QByteArrayView bytes,
                  const QString& meaning);
// The same line's fields as JSON, for watch --json.
QJsonObject traceJson(double seconds, const QString& port, bool sent, QByteArrayView bytes,
                      const QString& meaning);

// The --trace file: every frame and answer of every port, one line each, as they happen.
class Trace {
public:
    bool open(const QString& path, QString* error);
    void record(const QString& port, bool sent, QByteArrayView bytes, const QString& meaning);

private:
    QFile m_file;
};

// A result for the operator: what came of the command, or (`errors`) what went wrong; with
// several ports each line names its port. And the same for scripts.
QString humanText(const Result& result, bool namePort, bool errors);
QByteArray jsonLine(const Result& result);

// Text in UTF-8, as terminals and Windows consoles set to UTF-8 read it.
void print(std::FILE* stream, const QString& text);

}  // namespace Ctl
