// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "ctl/station.h"
#include "ctl/stationreport.h"
#include "results/recorder.h"

// Where a station's boards go as each finishes: the CSV log's row, the board's JUnit and JSON
// files, and the results store (the local store always, the line's server where one is named).
// Opened before any port is, so that a record that cannot be kept stops the station before
// anything is sent.
namespace Ctl {

struct Job;
struct StationFile;

struct OutputsSetup {
    QString log;  // a CSV file; empty: none
    // Folders, one file a board (a station file's junit and report); or, with `wholeRun`, files
    // that take every board of the run at its end (kerv-ctl test's --junit and --report).
    QString junit;
    QString report;
    bool wholeRun = false;
    QString db;        // the local store; empty: the default file
    QString dbServer;  // the line's server as a URL; empty: none
};

// A station file's records, with `db` as the local store (empty: the default).
OutputsSetup outputsOf(const StationFile& station, const QString& db = {});
// kerv-ctl test's: its station file's, or its --log, --junit and --report, with --db and
// --db-server.
OutputsSetup outputsOf(const Job& job);

class StationOutputs {
public:
    // Opens the log and the store and makes the folders; false and why in words when any of it
    // cannot be had.
    bool open(const OutputsSetup& setup, QString* error);
    Results::Recorder& recorder() { return m_recorder; }

    // The attempts the serial has used, from the store.
    int usedAttempts(const QString& serial);

    struct Written {
        QStringList files;     // the board's JUnit and JSON files
        QStringList failures;  // each record that could not be kept, in words
        QString note;          // what the operator is told of the server ("待上传 N 条")
        bool ok() const { return failures.isEmpty(); }
    };
    // At a board's end: its log row, its files (one a board) and its record in the store.
    Written boardDone(const BoardRecord& board);
    // At the run's end, with `wholeRun`: every board in the JUnit and JSON files.
    Written runDone(const std::vector<BoardRecord>& boards);

    // The file of a board's record in `folder`: its serial (letters, digits, - and _ kept, any
    // other character _) and the time of its start, with -2, -3... where that file is taken.
    static QString boardFileName(const QString& folder, const BoardRecord& board,
                                 const QString& suffix);

private:
    OutputsSetup m_setup;
    StationLog m_log;
    Results::Recorder m_recorder;
};

}  // namespace Ctl
