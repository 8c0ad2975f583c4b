// SPDX-License-Identifier: MIT
// kerv-ctl: the board from scripts. Reads its whole command line first (nothing is sent when
// any of it is wrong), then runs the command on every port at once and prints one result per
// port, in the order the ports were given.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <vector>

#include "ctl/boardtest.h"
#include "ctl/params.h"
#include "ctl/parse.h"
#include "ctl/report.h"
#include "ctl/session.h"
#include "ctl/station.h"
#include "ctl/stationfile.h"
#include "ctl/stationresults.h"
#include "ctl/testcommand.h"
#include "termination.h"

namespace {

using Sessions = std::vector<std::unique_ptr<Ctl::Session>>;

// The one way a run fails before any port is opened: the reason on standard error (and for
// --json as one object on standard output), and the exit status.
int refuse(bool json, int status, const QString& text, const QString& hint = {}) {
    if (json) {
        Ctl::print(stdout, QString::fromUtf8(Ctl::jsonFailure(status, text)));
    }
    Ctl::print(stderr, QStringLiteral("kerv-ctl：%1\n").arg(text) + hint);
    return status;
}

// A line of what a command says while it runs, as text or (--json) its JSON.
bool printLine(const Ctl::Job& job, const QString& line, const QJsonObject& json) {
    return Ctl::print(
        stdout, job.json
                    ? QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)) + u'\n'
                    : line + u'\n');
}

// The commands that open no port; nothing for the others.
std::optional<int> runWithoutPort(const Ctl::Job& job) {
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
    if (job.write.check) {
        for (const QString& port : job.ports) {
            const Ctl::Result result = Ctl::checkResult(job, port);
            Ctl::print(stdout, job.json ? QString::fromUtf8(Ctl::jsonLine(result))
                                        : Ctl::humanText(result, job.ports.size() > 1, false));
        }
        return Ctl::kOk;
    }
    return std::nullopt;
}

void warnShortTimeout(const Ctl::Job& job) {
    if (job.timeoutMs > 0 && job.timeoutMs < Receive::Tracker::kMinAnswerTimeoutMs) {
        // The receive side waits at least this long (Tracker::setAnswerTimeout).
        Ctl::print(stderr,
                   QStringLiteral("kerv-ctl：--timeout %1 比线路往返一次还短（9600 波特下帧 "
                                  "10.4 毫秒、应答 7.3 毫秒，另加适配器和板子的余量），"
                                  "按 %2 毫秒等待\n")
                       .arg(job.timeoutMs)
                       .arg(Receive::Tracker::kMinAnswerTimeoutMs));
    }
}

// A session on every port, their output wired, run until the last has finished and its
// record has gone to the server.
void runSessions(const Ctl::Job& job, Ctl::Trace& trace, Ctl::TestRecords& records,
                 Sessions& sessions) {
    // Ctrl+C, or a reader of the standard output that went away: watch ends as it should, any
    // other command as interrupted.
    const auto interruptAll = [&sessions] {
        for (const auto& session : sessions) {
            session->interrupt();
        }
    };
    QCoreApplication* app = QCoreApplication::instance();
    const bool several = job.ports.size() > 1;
    bool outputClosed = false;
    size_t running = job.ports.size();
    for (const QString& port : job.ports) {
        auto session = std::make_unique<Ctl::Session>(job, port, &trace);
        QObject::connect(session.get(), &Ctl::Session::finished, app,
                         [&running, &records, done = session.get()] {
                             if (done->station()) {
                                 records.boardDone(done->station()->record());
                             }
                             if (--running == 0) {
                                 QCoreApplication::quit();
                             }
                         });
        QObject::connect(
            session.get(), &Ctl::Session::watched, app,
            [&job, app, &outputClosed, interruptAll](const QString& line, const QJsonObject& json) {
                if (outputClosed) {
                    return;
                }
                outputClosed = !printLine(job, line, json);
                if (outputClosed) {
                    QMetaObject::invokeMethod(app, interruptAll, Qt::QueuedConnection);
                }
            });
        QObject::connect(
            session.get(), &Ctl::Session::progress, app,
            [&job](const QString& line, const QJsonObject& json) { printLine(job, line, json); });
        QObject::connect(
            session.get(), &Ctl::Session::notice, app, [several, port](const QString& text) {
                Ctl::print(stderr,
                           (several ? port + QStringLiteral("：") : QString()) + text + u'\n');
            });
        sessions.push_back(std::move(session));
    }
    TerminationRequests interrupt;
    if (!interrupt.install()) {
        Ctl::print(stderr, QStringLiteral("kerv-ctl：无法接管 Ctrl+C\n"));
    }
    QObject::connect(&interrupt, &TerminationRequests::requested, app, interruptAll);
    QTimer::singleShot(0, app, [&sessions] {
        for (const auto& session : sessions) {
            session->start();
        }
    });
    QCoreApplication::exec();
    records.waitForForwarding();
    QCoreApplication::sendPostedEvents();
}

// Each port's result, in the order the ports were given; the highest of their statuses.
int printResults(const Ctl::Job& job, const Sessions& sessions) {
    const bool several = job.ports.size() > 1;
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
    return status;
}

// A failure of the program's own output while the command ran (a record of the station or the
// trace that could not be written), as a lost port is: the script must not take the run for
// whole.
int outputFailed(const Ctl::Job& job, int status, const QString& text) {
    if (job.json) {
        Ctl::print(stdout, QString::fromUtf8(Ctl::jsonFailure(Ctl::kPortFailed, text)));
    }
    return std::max(status, int(Ctl::kPortFailed));
}

// The command on every port, and what came of it.
int run(Ctl::Job job) {
    if (!job.inputNotice.isEmpty()) {
        Ctl::print(stderr, QStringLiteral("kerv-ctl：%1\n").arg(job.inputNotice));
    }
    if (const std::optional<int> status = runWithoutPort(job)) {
        return *status;
    }
    warnShortTimeout(job);
    Ctl::Trace trace;
    if (QString error; !job.trace.isEmpty() && !trace.open(job.trace, &error)) {
        return refuse(job.json, Ctl::kBadCommandLine, error);
    }
    Ctl::TestRecords records;
    if (const QString error = records.open(job); !error.isEmpty()) {
        return refuse(job.json, Ctl::kBadCommandLine, error);
    }
    Sessions sessions;
    runSessions(job, trace, records, sessions);

    int status = printResults(job, sessions);
    if (job.command == Ctl::Command::Test) {
        std::vector<Ctl::BoardRecord> boards;
        for (const auto& session : sessions) {
            boards.push_back(session->station()->record());
        }
        records.writeReports(boards);
    }
    if (!records.failures().isEmpty()) {
        status = outputFailed(job, status, records.failures().join(QStringLiteral("；")));
    }
    if (trace.failed()) {
        status = outputFailed(job, status, trace.failureText());
    }
    return status;
}

}  // namespace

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
        return refuse(parsed.json, Ctl::kBadCommandLine, parsed.error,
                      QStringLiteral("用 kerv-ctl --help 查看用法。\n"));
    }
    return run(*parsed.job);
}
