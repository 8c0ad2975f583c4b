// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "ctl/job.h"
#include "ctl/station.h"
#include "ctl/stationoutputs.h"

// kerv-ctl test beside the sessions that run the station on each port: the records of the
// boards, as each finishes and at the end.
namespace Ctl {

// The station's outputs for kerv-ctl test: each board's log row, files and results store record
// as it finishes, and the whole run's JUnit and JSON reports at the end. What could not be
// written is said on standard error at once and kept: the run then lacks its proof.
class TestRecords {
public:
    TestRecords();
    // For test: opens the records and the results store, which counts each serial's attempts
    // into `job`; what refuses the run, in words, or empty.
    QString open(Job& job);
    // A board's test has finished.
    void boardDone(const BoardRecord& board);
    // The last board's record on its way to the server: sent, or given up with its note.
    void waitForForwarding();
    // The JUnit and JSON reports of all the boards.
    void writeReports(const std::vector<BoardRecord>& boards);
    const QStringList& failures() const { return m_failures; }

private:
    void failed(const QStringList& texts);

    StationOutputs m_outputs;
    QStringList m_failures;
};

}  // namespace Ctl
