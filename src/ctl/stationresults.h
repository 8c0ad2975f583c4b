// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>

#include "ctl/job.h"
#include "ctl/station.h"
#include "results/recorder.h"

// The station's boards in the results store, and what `kerv-ctl results` asks of it.
namespace Ctl {

// The board's record as the store keeps it.
Results::RunRow runRow(const BoardRecord& board);
// The one call at a board's end, for kerv-ctl test and every program that runs the station:
// the board stored locally in one transaction, then sent on to the line's server.
Results::Recorder::Outcome storeBoard(Results::Recorder& recorder, const BoardRecord& board);
// Why a serial may not be tested again under the plan's retest limit; empty when it may.
QString retestRefusal(const Plan& plan, const QString& serial, int usedAttempts);

QJsonObject runJson(const Results::RunRow& run);

// kerv-ctl results: prints what was asked and returns the exit status.
int runResults(const Job& job);

}  // namespace Ctl
