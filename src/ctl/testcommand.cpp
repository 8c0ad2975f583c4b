// SPDX-License-Identifier: MIT
#include "ctl/testcommand.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>

#include "ctl/plan.h"
#include "ctl/report.h"
#include "ctl/session.h"
#include "ctl/stationresults.h"
#include "link/portlist.h"
#include "link/portmap.h"

namespace Ctl {

namespace {

// What the system knows of the adapter behind a port, for the board's record.
QString adapterOf(const QString& port) {
    const bool number = !port.isEmpty() &&
                        std::all_of(port.begin(), port.end(), [](QChar c) { return c.isDigit(); });
    const QString device = number ? PortMap().device(port.toInt()) : port;
    const QString canonical = QFileInfo(device).canonicalFilePath();
    for (const SerialPortEntry& entry : presentSerialPorts(PortMap())) {
        if (entry.device == device || entry.stableName == device ||
            (!canonical.isEmpty() && QFileInfo(entry.device).canonicalFilePath() == canonical)) {
            return adapterText(entry);
        }
    }
    return {};
}

}  // namespace

void Session::test() {
    BoardRecord board;
    board.serial = m_job.serials.at(m_job.ports.indexOf(m_result.port));
    board.station = m_job.station;
    board.operatorName = m_job.operatorName;
    board.port = m_result.port;
    board.plan = m_job.plan->name.isEmpty() ? m_job.plan->path : m_job.plan->name;
    board.planSha256 = QString::fromLatin1(m_job.plan->sha256);
    board.parameterFiles = m_job.plan->parameterFiles;
    board.version = QCoreApplication::applicationVersion();
    board.address = m_job.idFor(m_result.port);
    board.boardId = board.address;
    board.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    board.attempt = m_job.usedAttempts.value(board.serial) + 1;
    board.adapter = adapterOf(m_result.port);
    // Read from the start, so that a line typed before a question is known as such.
    if (m_job.plan->hasPrompt()) {
        TerminalOperator::instance().listen();
    }
    m_station = new StationRun(m_exchange, *m_job.plan, board, TerminalOperator::instance(), this);
    const bool several = m_job.ports.size() > 1;
    connect(m_station, &StationRun::stepDone, this, [this, several](const StepRecord& step) {
        QJsonObject json = stepJson(step);
        json.insert(QStringLiteral("serial"), m_station->record().serial);
        json.insert(QStringLiteral("port"), m_result.port);
        emit progress(stepLine(m_station->record(), step, several), json);
    });
    connect(m_station, &StationRun::finished, this, [this] {
        const BoardRecord& record = m_station->record();
        m_result.id = record.boardId;
        m_result.values = boardJson(record);
        m_result.lines << QStringLiteral("序列号 %1：%2（%3 个步骤，用时 %4 秒）")
                              .arg(record.serial, outcomeName(record.verdict))
                              .arg(record.steps.size())
                              .arg(double(record.ended - record.started) / 1000, 0, 'f', 1);
        finish(record.status, m_station->failureText());
    });
}

TestRecords::TestRecords() {
    // What the server could not take yet: a note, never a failure of the board.
    QObject::connect(&m_recorder, &Results::Recorder::forwarded, &m_recorder,
                     [](const Results::Recorder::Outcome& outcome) {
                         const QString note =
                             outcome.error.isEmpty() ? outcome.note : outcome.error;
                         if (!note.isEmpty()) {
                             print(stderr, QStringLiteral("kerv-ctl：%1\n").arg(note));
                         }
                     });
}

// Every board of a test goes to the results store; one that cannot be opened stops the run
// before anything is sent, as a --log that cannot be opened does.
QString TestRecords::open(Job& job) {
    if (QString error; !job.log.isEmpty() && !m_log.open(job.log, &error)) {
        return error;
    }
    if (job.command != Command::Test) {
        return {};
    }
    QString error;
    std::optional<Results::ServerAddress> server;
    if (!job.dbServer.isEmpty()) {
        server = Results::parseServerUrl(job.dbServer, &error);
    }
    const bool opened =
        error.isEmpty() &&
        m_recorder.open(job.db.isEmpty() ? Results::defaultLocalPath() : job.db, server, &error);
    QStringList refused;
    for (const QString& serial : opened ? job.serials : QStringList()) {
        const int used = m_recorder.attempts(serial);
        job.usedAttempts.insert(serial, used);
        if (const QString refusal = retestRefusal(*job.plan, serial, used); !refusal.isEmpty()) {
            refused << refusal;
        }
    }
    return opened ? refused.join(QStringLiteral("；")) : error;
}

// Each board's row as it finishes: a run killed later keeps it.
void TestRecords::boardDone(const BoardRecord& board) {
    if (m_log.isOpen()) {
        if (const auto failure = m_log.append(board)) {
            failed(*failure);
        }
    }
    const auto stored = storeBoard(m_recorder, board);
    if (!stored.stored) {
        failed(stored.error);
    }
}

void TestRecords::waitForForwarding() {
    m_recorder.waitForForwarding();
}

void TestRecords::writeReports(const Job& job, const std::vector<BoardRecord>& boards) {
    const QString plan = boards.front().plan;
    for (const auto& [path, bytes] : {std::make_pair(job.junit, junitXml(plan, boards)),
                                      std::make_pair(job.report, reportJson(plan, boards))}) {
        if (path.isEmpty()) {
            continue;
        }
        if (const auto failure = writeRecord(path, bytes)) {
            failed(QStringLiteral("%1 写入失败：%2").arg(QDir::toNativeSeparators(path), *failure));
        }
    }
}

void TestRecords::failed(const QString& text) {
    m_failures << text;
    print(stderr, QStringLiteral("kerv-ctl：%1\n").arg(text));
}

}  // namespace Ctl
