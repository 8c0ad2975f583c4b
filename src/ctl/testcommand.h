// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "ctl/job.h"
#include "ctl/station.h"
#include "ctl/stationreport.h"
#include "results/recorder.h"

// kerv-ctl test beside the sessions that run the station on each port: the records of the
// boards, as each finishes and at the end.
namespace Ctl {

// The station log's row and the results store's record of each board as it finishes, and the
// JUnit and JSON reports once all are done. What could not be written is said on standard
// error at once and kept: the run then lacks its proof.
class TestRecords {
public:
    TestRecords();
    // Opens the station log (--log) and, for test, the results store, which counts each
    // serial's attempts into `job`; what refuses the run, in words, or empty.
    QString open(Job& job);
    // A board's test has finished.
    void boardDone(const BoardRecord& board);
    // The last board's record on its way to the server: sent, or given up with its note.
    void waitForForwarding();
    // The JUnit and JSON reports of all the boards.
    void writeReports(const Job& job, const std::vector<BoardRecord>& boards);
    const QStringList& failures() const { return m_failures; }

private:
    void failed(const QString& text);

    StationLog m_log;
    Results::Recorder m_recorder;
    QStringList m_failures;
};

}  // namespace Ctl
