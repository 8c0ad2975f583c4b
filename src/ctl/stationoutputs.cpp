// SPDX-License-Identifier: MIT
#include "ctl/stationoutputs.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "ctl/job.h"
#include "ctl/stationfile.h"
#include "ctl/stationresults.h"
#include "link/systemerror.h"

namespace Ctl {

namespace {

// No file name of any system is longer than this is worth.
constexpr int kMaxSerialInName = 64;

QString writeFailure(const QString& path, const QString& failure) {
    return QStringLiteral("%1 写入失败：%2").arg(QDir::toNativeSeparators(path), failure);
}

}  // namespace

// wholeRun keeps its default of false, which makes boardDone write one file a board and turns
// runDone into a no-op.
OutputsSetup outputsOf(const StationFile& station, const QString& db) {
    OutputsSetup setup;
    setup.log = station.log;
    setup.junit = station.junit;
    setup.report = station.report;
    setup.db = db;
    setup.dbServer = station.dbServer;
    return setup;
}

OutputsSetup outputsOf(const Job& job) {
    if (job.stationFile) {
        OutputsSetup setup = outputsOf(*job.stationFile, job.db);
        // The job's server wins over the station file's, but only when one is given; the local
        // store comes from the job in either case.
        if (!job.dbServer.isEmpty()) {
            setup.dbServer = job.dbServer;
        }
        return setup;
    }
    OutputsSetup setup;
    setup.log = job.log;
    setup.junit = job.junit;
    setup.report = job.report;
    setup.wholeRun = true;
    setup.db = job.db;
    setup.dbServer = job.dbServer;
    return setup;
}

// Stops at the first failure, and what was opened before it stays open. The setup is kept because
// boardDone and runDone choose their work by it.
bool StationOutputs::open(const OutputsSetup& setup, QString* error) {
    m_setup = setup;
    // A station file's folders are made where they are not yet there.
    if (!setup.wholeRun) {
        // The log is a file, so its parent folder is made instead. mkpath also succeeds for a
        // folder that is already there.
        for (const QString& folder :
             {setup.junit, setup.report,
              setup.log.isEmpty() ? QString() : QFileInfo(setup.log).absolutePath()}) {
            if (!folder.isEmpty() && !QDir().mkpath(folder)) {
                *error =
                    QStringLiteral("无法建立记录文件夹 %1").arg(QDir::toNativeSeparators(folder));
                return false;
            }
        }
    }
    if (!setup.log.isEmpty() && !m_log.open(setup.log, error)) {
        return false;
    }
    // Left unset when no server is named; the recorder is then opened with the local store alone.
    std::optional<Results::ServerAddress> server;
    if (!setup.dbServer.isEmpty()) {
        server = Results::parseServerUrl(setup.dbServer, error);
        if (!server) {
            return false;
        }
    }
    return m_recorder.open(setup.db.isEmpty() ? Results::defaultLocalPath() : setup.db, server,
                           error);
}

int StationOutputs::usedAttempts(const QString& serial) {
    return m_recorder.attempts(serial);
}

// The records are independent: a failure is added to the list and the next one is still tried, so
// a full log disk does not cost the board its entry in the store.
StationOutputs::Written StationOutputs::boardDone(const BoardRecord& board) {
    Written written;
    // The row first, as each board finishes: a run killed later keeps it.
    if (m_log.isOpen()) {
        if (const auto failure = m_log.append(board)) {
            written.failures << *failure;
        }
    }
    if (!m_setup.wholeRun) {
        // The bytes are built only for a folder that is set, from a list holding just this board.
        for (const auto& [folder, suffix, bytes] :
             {std::make_tuple(
                  m_setup.junit, QStringLiteral(".xml"),
                  m_setup.junit.isEmpty() ? QByteArray() : junitXml(board.plan, {board})),
              std::make_tuple(
                  m_setup.report, QStringLiteral(".json"),
                  m_setup.report.isEmpty() ? QByteArray() : reportJson(board.plan, {board}))}) {
            if (folder.isEmpty()) {
                continue;
            }
            const QString path = boardFileName(folder, board, suffix);
            if (const auto failure = writeRecord(path, bytes)) {
                written.failures << writeFailure(path, *failure);
            } else {
                written.files << path;
            }
        }
    }
    const Results::Recorder::Outcome stored = storeBoard(m_recorder, board);
    if (!stored.stored) {
        written.failures << stored.error;
    }
    // The note is passed on whether or not the store succeeded.
    written.note = stored.note;
    return written;
}

StationOutputs::Written StationOutputs::runDone(const std::vector<BoardRecord>& boards) {
    Written written;
    if (!m_setup.wholeRun || boards.empty()) {
        return written;
    }
    // The first board's plan names the whole run, so all boards of one call should come from the
    // same plan. The empty list was turned away above, which makes front() valid.
    const QString plan = boards.front().plan;
    for (const auto& [path, bytes] : {std::make_pair(m_setup.junit, junitXml(plan, boards)),
                                      std::make_pair(m_setup.report, reportJson(plan, boards))}) {
        if (path.isEmpty()) {
            continue;
        }
        if (const auto failure = writeRecord(path, bytes)) {
            written.failures << writeFailure(path, *failure);
        } else {
            written.files << path;
        }
    }
    return written;
}

QString StationOutputs::boardFileName(const QString& folder, const BoardRecord& board,
                                      const QString& suffix) {
    QString serial;
    // The serial is cut to 64 characters first, then each character is replaced one for one: AB/12
    // 3 becomes AB_12_3. This keeps separators out of the file name.
    for (const QChar c : board.serial.left(kMaxSerialInName)) {
        serial += c.isLetterOrNumber() || c == u'-' || c == u'_' ? c : QChar(u'_');
    }
    const QString stem = QStringLiteral("%1_%2").arg(
        serial,
        QDateTime::fromMSecsSinceEpoch(board.started).toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QDir dir(folder);
    QString name = stem + suffix;
    // Different serials can end as the same stem, such as A/1 and A_1 started in the same second.
    // The counter then gives stem-2, stem-3 and so on, so no earlier record is overwritten; .xml
    // and .json are counted separately.
    for (int n = 2; QFileInfo::exists(dir.filePath(name)); ++n) {
        name = QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(suffix);
    }
    return dir.filePath(name);
}

}  // namespace Ctl
