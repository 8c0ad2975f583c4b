// SPDX-License-Identifier: MIT
// The results store's own costs, as key=value lines for table.py:
//   store_ms: one board of 20 steps stored (one transaction, on the disk), each of `boards`;
//   yield_ms: Store::yield over 100,000 stored boards, in-process.
// The file of 100,000 boards is left at the path given, for `kerv-ctl results yield` to be
// timed as a whole process.
//   kerv-bench-results FILE [--quick]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>
#include <algorithm>
#include <cstdio>

#include "results/store.h"

namespace {

// Makes the i-th board from its index and start time alone, apart from the random uuid, so the
// timed stores and the bulk fill share one numbering and one mix of serials, stations and
// verdicts.
Results::RunRow board(int i, qint64 startMs) {
    Results::RunRow run;
    run.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Two neighbouring boards share a serial: 6 and 7 both give SN000003, so 100,000 boards hold
    // 50,000 serials, each tested twice.
    run.serial = QStringLiteral("SN%1").arg(i / 2, 6, 10, QLatin1Char('0'));
    run.station = QStringLiteral("工位%1").arg(i % 4 + 1);
    run.port = QStringLiteral("/dev/ttyUSB0");
    run.operatorName = QStringLiteral("张三");
    run.plan = QStringLiteral("出厂测试");
    // As long as a SHA-256 in hex, 64 characters, so the row has a realistic size.
    run.planSha256 = QString(64, u'a');
    run.paramsSha256 = QStringLiteral("{}");
    run.programVersion = QStringLiteral("0.1.0");
    run.startedMs = startMs;
    run.endedMs = startMs + 5000;
    run.utcOffsetSeconds = 8 * 3600;
    // One board in five fails (0, 5, 10 and so on); a passing board leaves firstFailed a null
    // string, which the fill below has to turn into an empty one.
    run.verdict = i % 5 == 0 ? QStringLiteral("FAIL") : QStringLiteral("PASS");
    run.firstFailed = i % 5 == 0 ? QStringLiteral("读回速度") : QString();
    for (int seq = 1; seq <= 20; ++seq) {
        Results::StepRow step;
        step.seq = seq;
        step.name = QStringLiteral("步骤%1").arg(seq);
        step.kind = QStringLiteral("read");
        // Steps 1 to 16 are the plan's own and 17 to 20 its end section.
        step.section = seq > 16 ? QStringLiteral("end") : QStringLiteral("step");
        step.outcome = QStringLiteral("PASS");
        step.measured = QStringLiteral("speed 300, accel 50");
        step.measuredJson = QStringLiteral(R"({"speed":300,"accel":50})");
        step.limits = QStringLiteral("speed 290..310, accel 45..55");
        step.startedMs = startMs + seq * 100;
        step.ms = 90;
        run.steps.push_back(step);
    }
    return run;
}

// Gives every value, not a summary, in ascending order. The vector is taken by value, so the sort
// leaves the caller's in the order measured.
QString spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    QStringList texts;
    for (const double value : values) {
        texts << QString::number(value, 'f', 3);
    }
    return texts.join(u',');
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: kerv-bench-results FILE [--quick]\n");
        return 2;
    }
    // FILE has to be the first argument; --quick is looked for anywhere.
    const QString path = arguments.at(1);
    const bool quick = arguments.contains(QStringLiteral("--quick"));
    // SQLite's write-ahead log and shared-memory files go with the database, so that nothing of an
    // earlier run is left beside the new file. A file that does not exist is no error here.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile::remove(path + suffix);
    }
    QString error;
    std::unique_ptr<Results::Store> store = Results::Store::openLocal(path, &error);
    if (!store) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const qint64 first = 1798592400000;
    std::vector<double> stores;
    // The fill starts at this index, so --quick shortens the timing but not the 100,000 boards.
    const int stored = quick ? 50 : 300;
    for (int i = 0; i < stored; ++i) {
        // Built before the timer starts, so making the uuid and the 20 steps is not counted.
        Results::RunRow run = board(i, first + qint64(i) * 60000);
        QElapsedTimer timer;
        timer.start();
        if (!store->add(run, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        stores.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // The rest of the 100,000 in one transaction of the bench's own: only the queries are timed.
    {
        // A named connection of its own. The block ends the lives of `db` and `query` before
        // removeDatabase, which Qt requires: a connection still referenced there is reported as in
        // use.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(path);
        db.open();
        QSqlQuery query(db);
        query.exec(QStringLiteral("BEGIN"));
        query.prepare(QStringLiteral(
            "INSERT INTO runs (uuid, serial, station, socket, port, adapter, operator, plan, "
            "plan_sha256, params_sha256, program_version, started, started_ms, ended, ended_ms, "
            "verdict, attempt, first_failed) VALUES (?, ?, ?, '', ?, '', ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, "
            "?, ?, ?)"));
        // Only the run rows are inserted; the steps board() makes are dropped.
        for (int i = stored; i < 100000; ++i) {
            const Results::RunRow run = board(i, first + qint64(i) * 60000);
            // Bound by position: the order must match the 16 placeholders, with socket and adapter
            // already written as '' in the statement. The attempt, i % 2 + 1, numbers the two
            // boards of a serial 1 and 2.
            for (const QVariant& value :
                 QVariantList{run.uuid, run.serial, run.station, run.port, run.operatorName,
                              run.plan, run.planSha256, run.paramsSha256, run.programVersion,
                              run.startedText(), run.startedMs, run.endedText(), run.endedMs,
                              run.verdict, i % 2 + 1, run.firstFailed}) {
                // A null QString would be bound as SQL NULL, so it is replaced by an empty string;
                // numbers convert to non-null text and pass unchanged.
                query.addBindValue(value.toString().isNull() ? QVariant(QStringLiteral(""))
                                                             : value);
            }
            query.exec();
        }
        // The store reads through another connection, which sees these rows only once they are
        // committed.
        query.exec(QStringLiteral("COMMIT"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    std::vector<double> yields;
    int serials = 0;
    for (int i = 0; i < (quick ? 3 : 9); ++i) {
        QElapsedTimer timer;
        timer.start();
        const auto rows = store->yield(Results::GroupBy::None, 0);
        yields.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Kept from the last round, for the printed line only, and read after the time is taken.
        serials = rows.empty() ? 0 : rows.front().serials;
    }
    std::printf("store_ms=%s\nyield_ms=%s\nyield_boards=%d\nyield_serials=%d\n",
                qPrintable(spread(stores)), qPrintable(spread(yields)), store->totals().runs,
                serials);
    return 0;
}
