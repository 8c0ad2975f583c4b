// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "ctl/report.h"
#include "ctl/station.h"

// One board at one socket tested by the station's engine: the port opened for the run (or one
// held open for the socket), the board's record begun, the plan run to its end section, the
// port closed again. kerv-ctl test and the station window both test a board through this.
namespace Ctl {

class Exchange;

struct BoardTestSetup {
    std::shared_ptr<const Plan> plan;
    QString port;    // as the records name it: as kerv-ctl's --port gives it, or a socket's
    QString device;  // as the link opens it; empty: the port
    QString socket;  // the station file's name of the socket; empty: none
    quint8 address = 1;
    QString serial;
    QString station;
    QString operatorName;
    int attempt = 1;             // of this serial, as the results store counts them
    qint64 timeoutMs = 0;        // for an answer; 0: the receive layer's own
    qint64 returnWaitMs = 5000;  // how long the end section waits for a lost port to come back
};

class BoardTest : public QObject {
    Q_OBJECT
public:
    // Opens `setup.device` for its run and closes it once the end section has run; `trace`
    // (optional) gets every frame and answer.
    BoardTest(BoardTestSetup setup, OperatorAnswers& answers, Trace* trace = nullptr,
              QObject* parent = nullptr);
    // On a port opened by its owner and left open after the run (a socket that holds its port,
    // a kerv-ctl session): `openError` is why it could not be opened, or empty.
    BoardTest(BoardTestSetup setup, OperatorAnswers& answers, Exchange& held,
              const QString& openError, QObject* parent = nullptr);
    ~BoardTest() override;

    // Runs the plan; finished() follows, once.
    void start();
    // Ctrl+C, the window closed: the step under way ends, the end section runs; a second one
    // ends that too.
    void interrupt();
    bool running() const { return m_started && !m_finished; }
    bool isFinished() const { return m_finished; }

    const BoardRecord& record() const;
    // Why the board did not pass, in words; empty when it did.
    QString failureText() const;
    const BoardTestSetup& setup() const { return m_setup; }
    // The port's exchange, for its statistics once finished.
    const Exchange& exchange() const { return *m_exchange; }

signals:
    void stepStarted(const QString& name);
    void stepDone(const StepRecord& step);
    // The end section has run and the port is closed (or handed back, where it is held). A
    // receiver that is done with the test deletes it later (deleteLater, or at the next board),
    // not inside this signal.
    void finished();

private:
    void watchExchange();
    void runFinished();

    BoardTestSetup m_setup;
    OperatorAnswers& m_answers;
    Trace m_ownTrace;
    std::unique_ptr<Exchange> m_ownExchange;
    Exchange* m_exchange;
    QString m_openError;
    bool m_held;
    BoardRecord m_record;  // as it starts; the run's own once it has started
    std::unique_ptr<StationRun> m_run;
    bool m_started = false;
    bool m_finished = false;
};

// What the system knows of the adapter behind a port ("FTDI USB-RS485 (by-id …)"), for the
// board's record; empty where it knows nothing.
QString adapterOf(const QString& port);

}  // namespace Ctl
