// SPDX-License-Identifier: MIT
#include "ctl/session.h"

#include "ctl/boardtest.h"
#include "ctl/subcommands.h"

namespace Ctl {

Session::Session(const Job& job, const QString& port, Trace* trace, QObject* parent)
    : QObject(parent),
      m_job(job),
      m_exchange(port, job.timeoutMs, job.idFor(port), trace, job.command == Command::Watch) {
    m_result.port = port;
    m_result.id = job.idFor(port);
    // A plan goes on after a failed step: its end section must still run.
    connect(&m_exchange, &Exchange::failed, this, [this](int status, const QString& error) {
        // The station's test takes its port's failures itself.
        if (!m_station) {
            finish(status, error);
        }
    });
    connect(&m_exchange, &Exchange::closed, this, [this] {
        if (m_job.stats) {
            const Receive::LineStats& stats = m_exchange.stats();
            m_result.stats =
                stats.opened() ? stats.lines() : QStringList{QStringLiteral("串口没有打开")};
            m_result.values.insert(QStringLiteral("stats"), stats.opened()
                                                                ? QJsonValue(stats.toJson())
                                                                : QJsonValue(QJsonValue::Null));
        }
        emit finished();
    });
    if (const MakePart& make = subcommandOf(job.command).part) {
        m_part = make(m_exchange, m_job, m_result);
        connect(m_part.get(), &Part::ended, this, &Session::finish);
        connect(m_part.get(), &Part::notice, this, &Session::notice);
        connect(m_part.get(), &Part::watched, this, &Session::watched);
    }
}

void Session::start() {
    if (m_job.command == Command::Test) {
        test();
        return;
    }
    const QString error = m_exchange.open();
    if (!error.isEmpty()) {
        finish(kPortFailed, error);
        return;
    }
    m_part->start();
}

void Session::interrupt() {
    if (m_station) {
        m_station->interrupt();
    } else if (m_part) {
        m_part->interrupt();
    } else {
        finish(kInterrupted, QStringLiteral("已中断"));
    }
}

void Session::finish(int status, const QString& error) {
    if (m_done) {
        return;
    }
    m_done = true;
    m_result.status = status;
    m_result.error = error;
    m_exchange.end();
}

}  // namespace Ctl
