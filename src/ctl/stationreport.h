// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QString>
#include <optional>
#include <vector>

#include "ctl/station.h"

// The station's records on disk: JUnit XML and JSON written whole at the end, the CSV log a row
// a board as each finishes.
namespace Ctl {

// One <testsuite> a board in one <testsuites>: the serial number, station, operator, port,
// board ID, start and end as its properties, one <testcase> a step.
QByteArray junitXml(const QString& plan, const std::vector<BoardRecord>& boards);
// {"plan": ..., "boards": [the record of each board]}.
QByteArray reportJson(const QString& plan, const std::vector<BoardRecord>& boards);
// The CSV log's line of names and a board's row, each ending in a line end.
// A CSV field, quoted where it holds a separator, a quote or a line end. A field that a
// spreadsheet would take for a formula (=, +, -, @, or a tab or carriage return first) gets a
// leading apostrophe, which spreadsheets show as text and do not evaluate.
QString csvField(const QString& text);
QString logHeader();
QString logRow(const BoardRecord& board);

// A JUnit or JSON record written whole in place of the file; a device named instead (such as
// /dev/null or a terminal) is written through, never replaced by a file.
std::optional<QString> writeRecord(const QString& path, const QByteArray& bytes);

// The --log file, opened for appending before anything is sent: each row reaches the system in
// one write, at once, so that a run killed at any point leaves every earlier row whole.
class StationLog {
public:
    bool open(const QString& path, QString* error);
    bool isOpen() const { return m_file.isOpen(); }
    // The failure in words, or nothing.
    std::optional<QString> append(const BoardRecord& board);

private:
    QFile m_file;
    QString m_path;
};

}  // namespace Ctl
