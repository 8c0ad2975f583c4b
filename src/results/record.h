// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <vector>

// One board's record as the results store keeps it: what the station knew of the board, the
// plan and the program, and every step it ran, retried attempts included.
namespace Results {

struct StepRow {
    int seq = 0;  // the order the steps ran in, from 1
    QString name;
    QString kind;          // "read", "set", ...
    QString section;       // "step" or "end"
    int attempt = 1;       // of a step the plan retries
    QString outcome;       // "PASS", "FAIL", "ERROR", "SKIPPED"
    QString measured;      // in words
    QString measuredJson;  // as the JSON record gives it
    QString limits;
    QString unit;
    QString message;
    qint64 startedMs = 0;
    qint64 ms = 0;
};

struct RunRow {
    QString uuid;  // the key, here and on the server
    QString serial;
    QString station;
    QString socket;
    QString port;
    QString adapter;
    QString operatorName;
    QString plan;
    QString planSha256;
    QString paramsSha256;  // {"file": "sha-256", ...} as JSON, "{}" without parameter files
    QString programVersion;
    qint64 startedMs = 0;
    qint64 endedMs = 0;
    int utcOffsetSeconds = 0;  // of the station's clock at the board's start
    QString verdict;
    int attempt = 0;  // 0: numbered by the store, as the serial's next
    QString firstFailed;
    std::vector<StepRow> steps;

    // Local time with its offset from UTC.
    QString startedText() const;
    QString endedText() const;
};

}  // namespace Results
