// SPDX-License-Identifier: MIT
#include "ctl/boardtest.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>

#include "ctl/exchange.h"
#include "link/portlist.h"
#include "link/portmap.h"

namespace Ctl {

namespace {

// Builds the record from what is known before the run; `setup.plan` must not be null. A plan
// without a name goes in by its path. Each call draws a new run ID, so two attempts on one serial
// stay distinct.
BoardRecord recordOf(const BoardTestSetup& setup) {
    BoardRecord board;
    board.serial = setup.serial;
    board.station = setup.station;
    board.socket = setup.socket;
    board.operatorName = setup.operatorName;
    board.port = setup.port;
    board.plan = setup.plan->name.isEmpty() ? setup.plan->path : setup.plan->name;
    board.planSha256 = QString::fromLatin1(setup.plan->sha256);
    board.parameterFiles = setup.plan->parameterFiles;
    board.version = QCoreApplication::applicationVersion();
    board.address = setup.address;
    board.boardId = board.address;
    board.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    board.attempt = setup.attempt;
    board.adapter = adapterOf(setup.device.isEmpty() ? setup.port : setup.device);
    return board;
}

}  // namespace

// A port of digits only, such as "3", goes through PortMap to its device; any other text is taken
// as the device itself. The first present port that matches wins.
QString adapterOf(const QString& port) {
    // std::all_of is true for an empty range, so without the isEmpty() check an empty port would
    // count as a number.
    const bool number = !port.isEmpty() &&
                        std::all_of(port.begin(), port.end(), [](QChar c) { return c.isDigit(); });
    const QString device = number ? PortMap().device(port.toInt()) : port;
    // Resolves symbolic links, so two paths to one device match. The result is empty for a path
    // that does not exist, and two empty results must not count as a match.
    const QString canonical = QFileInfo(device).canonicalFilePath();
    for (const SerialPortEntry& entry : presentSerialPorts(PortMap())) {
        if (entry.device == device || entry.stableName == device ||
            (!canonical.isEmpty() && QFileInfo(entry.device).canonicalFilePath() == canonical)) {
            return adapterText(entry);
        }
    }
    return {};
}

// The initializers read `m_setup`, since `setup` has been moved from by then; this relies on
// `m_setup` being declared first.
BoardTest::BoardTest(BoardTestSetup setup, OperatorAnswers& answers, Trace* trace, QObject* parent)
    : QObject(parent),
      m_setup(std::move(setup)),
      m_answers(answers),
      m_ownExchange(std::make_unique<Exchange>(
          m_setup.device.isEmpty() ? m_setup.port : m_setup.device, m_setup.timeoutMs,
          m_setup.address, trace ? trace : &m_ownTrace, false)),
      m_exchange(m_ownExchange.get()),
      m_held(false),
      m_record(recordOf(m_setup)) {
    watchExchange();
}

// `m_ownExchange` stays null here: `held` belongs to the caller and must outlive this object.
BoardTest::BoardTest(BoardTestSetup setup, OperatorAnswers& answers, Exchange& held,
                     const QString& openError, QObject* parent)
    : QObject(parent),
      m_setup(std::move(setup)),
      m_answers(answers),
      m_exchange(&held),
      m_openError(openError),
      m_held(true),
      m_record(recordOf(m_setup)) {
    watchExchange();
}

BoardTest::~BoardTest() = default;

void BoardTest::watchExchange() {
    // A plan goes on after a failed step: its end section must still run.
    connect(m_exchange, &Exchange::failed, this, [this](int status, const QString& error) {
        if (running()) {
            m_run->exchangeFailed(status, error);
        }
    });
}

// One object serves one run: a second call does nothing, even after the run has finished.
void BoardTest::start() {
    if (m_started) {
        return;
    }
    m_started = true;
    if (m_held) {
        // The board before may have been given another address by a set-id step.
        m_exchange->setAddress(m_setup.address);
    } else {
        m_openError = m_exchange->open();
    }
    m_run = std::make_unique<StationRun>(*m_exchange, *m_setup.plan, m_record, m_answers);
    m_run->setReturnWait(m_setup.returnWaitMs);
    // Connected before the run starts, so that a signal emitted within start() is not missed.
    connect(m_run.get(), &StationRun::stepStarted, this, &BoardTest::stepStarted);
    connect(m_run.get(), &StationRun::stepDone, this, &BoardTest::stepDone);
    connect(m_run.get(), &StationRun::finished, this, &BoardTest::runFinished);
    // An open error is handed to the run rather than ending the test here.
    m_run->start(m_openError);
}

void BoardTest::interrupt() {
    if (running()) {
        m_run->interrupt();
    }
}

// Before start() this is the record as begun, afterwards the run's own, so a reference taken
// earlier does not follow the run.
const BoardRecord& BoardTest::record() const {
    return m_run ? m_run->record() : m_record;
}

QString BoardTest::failureText() const {
    return m_run ? m_run->failureText() : QString();
}

// `m_finished` is set before finished() goes out, so receivers already see running() as false.
void BoardTest::runFinished() {
    if (m_held) {
        m_finished = true;
        emit finished();
        return;
    }
    // Connected before end(), so that a close reported within that call still counts. Until then
    // running() stays true.
    connect(m_exchange, &Exchange::closed, this, [this] {
        m_finished = true;
        emit finished();
    });
    m_exchange->end();
}

}  // namespace Ctl
