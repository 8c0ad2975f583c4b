// SPDX-License-Identifier: MIT
#include "ctl/testcommand.h"

#include "ctl/boardtest.h"
#include "ctl/report.h"
#include "ctl/session.h"
#include "ctl/stationfile.h"
#include "ctl/stationresults.h"

namespace Ctl {

void Session::test() {
    BoardTestSetup setup;
    setup.plan = m_job.plan;
    setup.port = m_result.port;
    setup.address = m_job.idFor(m_result.port);
    setup.serial = m_job.serials.at(m_job.ports.indexOf(m_result.port));
    setup.station = m_job.station;
    setup.operatorName = m_job.operatorName;
    setup.attempt = m_job.usedAttempts.value(setup.serial) + 1;
    setup.returnWaitMs = m_job.returnWaitMs;
    if (m_job.stationFile) {
        if (const StationSocket* socket = socketOf(*m_job.stationFile, m_result.port)) {
            setup.socket = socket->name;
        }
    }
    // Read from the start, so that a line typed before a question is known as such.
    if (m_job.plan->hasPrompt()) {
        TerminalOperator::instance().listen();
    }
    const QString error = m_exchange.open();
    m_station = new BoardTest(setup, TerminalOperator::instance(), m_exchange, error, this);
    const bool several = m_job.ports.size() > 1;
    connect(m_station, &BoardTest::stepDone, this, [this, several](const StepRecord& step) {
        QJsonObject json = stepJson(step);
        json.insert(QStringLiteral("serial"), m_station->record().serial);
        json.insert(QStringLiteral("port"), m_result.port);
        emit progress(stepLine(m_station->record(), step, several), json);
    });
    connect(m_station, &BoardTest::finished, this, [this] {
        const BoardRecord& record = m_station->record();
        m_result.id = record.boardId;
        m_result.values = boardJson(record);
        m_result.lines << QStringLiteral("序列号 %1：%2（%3 个步骤，用时 %4 秒）")
                              .arg(record.serial, outcomeName(record.verdict))
                              .arg(record.steps.size())
                              .arg(double(record.ended - record.started) / 1000, 0, 'f', 1);
        finish(record.status, m_station->failureText());
    });
    m_station->start();
}

TestRecords::TestRecords() {
    // What the server could not take yet: a note, never a failure of the board.
    QObject::connect(&m_outputs.recorder(), &Results::Recorder::forwarded, &m_outputs.recorder(),
                     [](const Results::Recorder::Outcome& outcome) {
                         const QString note =
                             outcome.error.isEmpty() ? outcome.note : outcome.error;
                         if (!note.isEmpty()) {
                             print(stderr, QStringLiteral("kerv-ctl：%1\n").arg(note));
                         }
                     });
}

// Every board of a test goes to the results store and the records; a record that cannot be
// kept stops the run before anything is sent.
QString TestRecords::open(Job& job) {
    if (job.command != Command::Test) {
        return {};
    }
    QString error;
    if (!m_outputs.open(outputsOf(job), &error)) {
        return error;
    }
    QStringList refused;
    for (const QString& serial : job.serials) {
        const int used = m_outputs.usedAttempts(serial);
        job.usedAttempts.insert(serial, used);
        if (const QString refusal = retestRefusal(*job.plan, serial, used); !refusal.isEmpty()) {
            refused << refusal;
        }
    }
    return refused.join(QStringLiteral("；"));
}

// Each board's records as it finishes: a run killed later keeps them.
void TestRecords::boardDone(const BoardRecord& board) {
    failed(m_outputs.boardDone(board).failures);
}

void TestRecords::waitForForwarding() {
    m_outputs.recorder().waitForForwarding();
}

void TestRecords::writeReports(const std::vector<BoardRecord>& boards) {
    failed(m_outputs.runDone(boards).failures);
}

void TestRecords::failed(const QStringList& texts) {
    for (const QString& text : texts) {
        m_failures << text;
        print(stderr, QStringLiteral("kerv-ctl：%1\n").arg(text));
    }
}

}  // namespace Ctl
