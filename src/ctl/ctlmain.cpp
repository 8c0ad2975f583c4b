// SPDX-License-Identifier: MIT
// kerv-ctl: the board from scripts. Reads its whole command line first (nothing is sent when
// any of it is wrong), then runs the command on every port at once and prints one result per
// port, in the order the ports were given.
#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

#include <QJsonDocument>
#include "ctl/boardtest.h"
#include "ctl/job.h"
#include "ctl/report.h"
#include "ctl/session.h"
#include "ctl/station.h"
#include "ctl/stationfile.h"
#include "ctl/stationoutputs.h"
#include "ctl/stationresults.h"
#include "receive/record.h"
#include "termination.h"

int main(int argc, char* argv[]) {
#ifdef Q_OS_UNIX
    // A reader that goes away (watch | head -n 1) ends the output, not the program where it
    // stands: the write fails, and the ports are closed and their locks removed on the way out.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kerv-ctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KERV_VERSION));

    const Ctl::Parsed parsed = Ctl::parseCommandLine(QCoreApplication::arguments());
    if (parsed.help) {
        Ctl::print(stdout, parsed.helpCommand ? Ctl::commandHelpText(*parsed.helpCommand)
                                              : Ctl::helpText());
        return Ctl::kOk;
    }
    if (parsed.version) {
        Ctl::print(stdout, QStringLiteral("kerv-ctl %1\n").arg(QStringLiteral(KERV_VERSION)));
        return Ctl::kOk;
    }
    if (!parsed.job) {
        if (parsed.json) {
            Ctl::print(stdout,
                       QString::fromUtf8(Ctl::jsonFailure(Ctl::kBadCommandLine, parsed.error)));
        }
        Ctl::print(
            stderr,
            QStringLiteral("kerv-ctl：%1\n用 kerv-ctl --help 查看用法。\n").arg(parsed.error));
        return Ctl::kBadCommandLine;
    }
    Ctl::Job job = *parsed.job;
    if (!job.inputNotice.isEmpty()) {
        Ctl::print(stderr, QStringLiteral("kerv-ctl：%1\n").arg(job.inputNotice));
    }
    if (job.command == Ctl::Command::Decode) {
        return Ctl::printDecoded(job);
    }
    if (job.command == Ctl::Command::Results) {
        return Ctl::runResults(job);
    }
    if (job.command == Ctl::Command::Password) {
        return Ctl::runPassword();
    }
    if (job.command == Ctl::Command::Ports) {
        const QList<SerialPortEntry> entries = presentSerialPorts(PortMap());
        Ctl::print(stdout,
                   job.json ? QString::fromUtf8(Ctl::portsJson(entries)) : Ctl::portsText(entries));
        return Ctl::kOk;
    }
    const bool several = job.ports.size() > 1;
    if (job.check) {
        for (const QString& port : job.ports) {
            const Ctl::Result result = Ctl::checkResult(job, port);
            Ctl::print(stdout, job.json ? QString::fromUtf8(Ctl::jsonLine(result))
                                        : Ctl::humanText(result, several, false));
        }
        return Ctl::kOk;
    }
    if (job.timeoutMs > 0 && job.timeoutMs < Receive::Tracker::kMinAnswerTimeoutMs) {
        // The receive side waits at least this long (Tracker::setAnswerTimeout).
        Ctl::print(stderr,
                   QStringLiteral("kerv-ctl：--timeout %1 比线路往返一次还短（9600 波特下帧 "
                                  "10.4 毫秒、应答 7.3 毫秒，另加适配器和板子的余量），"
                                  "按 %2 毫秒等待\n")
                       .arg(job.timeoutMs)
                       .arg(Receive::Tracker::kMinAnswerTimeoutMs));
    }
    Ctl::Trace trace;
    if (QString error; !job.trace.isEmpty() && !trace.open(job.trace, &error)) {
        if (job.json) {
            Ctl::print(stdout, QString::fromUtf8(Ctl::jsonFailure(Ctl::kBadCommandLine, error)));
        }
        Ctl::print(stderr, QStringLiteral("kerv-ctl：%1\n").arg(error));
        return Ctl::kBadCommandLine;
    }

    // Every board of a test goes to the results store and the records; a record that cannot be
    // kept stops the run before anything is sent.
    Ctl::StationOutputs outputs;
    if (job.command == Ctl::Command::Test) {
        QString error;
        const bool opened = outputs.open(Ctl::outputsOf(job), &error);
        QStringList refused;
        for (const QString& serial : opened ? job.serials : QStringList()) {
            const int used = outputs.usedAttempts(serial);
            job.usedAttempts.insert(serial, used);
            if (const QString refusal = Ctl::retestRefusal(*job.plan, serial, used);
                !refusal.isEmpty()) {
                refused << refusal;
            }
        }
        if (!opened || !refused.isEmpty()) {
            const QString text = opened ? refused.join(QStringLiteral("；")) : error;
            if (job.json) {
                Ctl::print(stdout, QString::fromUtf8(Ctl::jsonFailure(Ctl::kBadCommandLine, text)));
            }
            Ctl::print(stderr, QStringLiteral("kerv-ctl：%1\n").arg(text));
            return Ctl::kBadCommandLine;
        }
    }
    QStringList recordFailures;
    // What the server could not take yet: a note, never a failure of the board.
    QObject::connect(&outputs.recorder(), &Results::Recorder::forwarded, &app,
                     [](const Results::Recorder::Outcome& outcome) {
                         const QString note =
                             outcome.error.isEmpty() ? outcome.note : outcome.error;
                         if (!note.isEmpty()) {
                             Ctl::print(stderr, QStringLiteral("kerv-ctl：%1\n").arg(note));
                         }
                     });

    std::vector<std::unique_ptr<Ctl::Session>> sessions;
    // Ctrl+C, or a reader of the standard output that went away: watch ends as it should, any
    // other command as interrupted.
    const auto interruptAll = [&sessions] {
        for (const auto& session : sessions) {
            session->interrupt();
        }
    };
    bool outputClosed = false;
    size_t running = job.ports.size();
    for (const QString& port : job.ports) {
        auto session = std::make_unique<Ctl::Session>(job, port, &trace);
        QObject::connect(session.get(), &Ctl::Session::finished, &app,
                         [&running, &outputs, &recordFailures, done = session.get()] {
                             // Each board's records as it finishes: a run killed later keeps them.
                             if (done->station()) {
                                 for (const QString& failure :
                                      outputs.boardDone(done->station()->record()).failures) {
                                     recordFailures << failure;
                                     Ctl::print(stderr,
                                                QStringLiteral("kerv-ctl：%1\n").arg(failure));
                                 }
                             }
                             if (--running == 0) {
                                 QCoreApplication::quit();
                             }
                         });
        QObject::connect(
            session.get(), &Ctl::Session::watched, &app,
            [&job, &app, &outputClosed, interruptAll](const QString& line,
                                                      const QJsonObject& json) {
                if (outputClosed) {
                    return;
                }
                outputClosed = !Ctl::print(
                    stdout, job.json ? QString::fromUtf8(
                                           QJsonDocument(json).toJson(QJsonDocument::Compact)) +
                                           u'\n'
                                     : line + u'\n');
                if (outputClosed) {
                    QMetaObject::invokeMethod(&app, interruptAll, Qt::QueuedConnection);
                }
            });
        QObject::connect(session.get(), &Ctl::Session::progress, &app,
                         [&job](const QString& line, const QJsonObject& json) {
                             Ctl::print(stdout, job.json
                                                    ? QString::fromUtf8(QJsonDocument(json).toJson(
                                                          QJsonDocument::Compact)) +
                                                          u'\n'
                                                    : line + u'\n');
                         });
        QObject::connect(
            session.get(), &Ctl::Session::notice, &app, [several, port](const QString& text) {
                Ctl::print(stderr,
                           (several ? port + QStringLiteral("：") : QString()) + text + u'\n');
            });
        sessions.push_back(std::move(session));
    }
    TerminationRequests interrupt;
    if (!interrupt.install()) {
        Ctl::print(stderr, QStringLiteral("kerv-ctl：无法接管 Ctrl+C\n"));
    }
    QObject::connect(&interrupt, &TerminationRequests::requested, &app, interruptAll);
    QTimer::singleShot(0, &app, [&sessions] {
        for (const auto& session : sessions) {
            session->start();
        }
    });
    QCoreApplication::exec();
    // The last board's record on its way to the server: sent, or given up with its note.
    outputs.recorder().waitForForwarding();
    QCoreApplication::sendPostedEvents();

    int status = Ctl::kOk;
    for (const auto& session : sessions) {
        const Ctl::Result& result = session->result();
        status = std::max(status, result.status);
        // watch prints nothing at its end but the statistics asked for.
        if (job.command == Ctl::Command::Watch && result.status == Ctl::kOk && !job.stats) {
            continue;
        }
        if (job.json) {
            Ctl::print(stdout, QString::fromUtf8(Ctl::jsonLine(result)));
            continue;
        }
        if (job.command != Ctl::Command::Watch || result.status != Ctl::kOk) {
            Ctl::print(stdout, Ctl::humanText(result, several, false));
            Ctl::print(stderr, Ctl::humanText(result, several, true));
        }
        Ctl::print(stderr, Ctl::statsText(result, several));
    }
    if (job.command == Ctl::Command::Test) {
        std::vector<Ctl::BoardRecord> boards;
        for (const auto& session : sessions) {
            boards.push_back(session->station()->record());
        }
        for (const QString& failure : outputs.runDone(boards).failures) {
            recordFailures << failure;
            Ctl::print(stderr, QStringLiteral("kerv-ctl：%1\n").arg(failure));
        }
    }
    // A record of the station that could not be written leaves the run without its proof.
    if (!recordFailures.isEmpty()) {
        status = std::max(status, int(Ctl::kPortFailed));
        if (job.json) {
            Ctl::print(stdout, QString::fromUtf8(Ctl::jsonFailure(
                                   Ctl::kPortFailed, recordFailures.join(QStringLiteral("；")))));
        }
    }
    // A trace that could not be written is a failure of the program's own input and output
    // while the command ran, as a lost port is: the script must not take the run for whole.
    if (trace.failed()) {
        status = std::max(status, int(Ctl::kPortFailed));
        if (job.json) {
            Ctl::print(stdout,
                       QString::fromUtf8(Ctl::jsonFailure(Ctl::kPortFailed, trace.failureText())));
        }
    }
    return status;
}
