// SPDX-License-Identifier: MIT
// The station's own results store through the real programs: kerv-ctl test against kerv-board
// stores every board, and kerv-ctl results answers from a hand-made set of runs whose history,
// yield and pareto are known beforehand.
#include <signal.h>
#include <QCryptographicHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>
#include <vector>

#include "boardprocess.h"
#include "ctlprocess.h"
#include "resultruns.h"
#include "results/recorder.h"
#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "smalldisk.h"
#endif

namespace {

QJsonObject jsonOf(const CtlRun& run) {
    return QJsonDocument::fromJson(run.out.toUtf8()).object();
}

// A connection of the test's own to a store's file, closed with it.
class Sqlite {
public:
    explicit Sqlite(const QString& path) : m_name(QStringLiteral("test-%1").arg(++s_count)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~Sqlite() {
        QSqlDatabase::database(m_name).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    QVariant value(const QString& sql) const {
        QSqlQuery query(QSqlDatabase::database(m_name));
        return query.exec(sql) && query.next() ? query.value(0) : QVariant();
    }
    bool exec(const QString& sql) const {
        QSqlQuery query(QSqlDatabase::database(m_name));
        return query.exec(sql);
    }

private:
    static inline int s_count = 0;
    QString m_name;
};

// The store as the version before this one made it, with one board in it.
const char* const kVersion1[] = {
    "CREATE TABLE kerv_schema (version INTEGER NOT NULL)",
    "CREATE TABLE runs (uuid TEXT PRIMARY KEY, serial TEXT NOT NULL, station TEXT NOT NULL, port "
    "TEXT NOT NULL, operator TEXT NOT NULL, plan TEXT NOT NULL, plan_sha256 TEXT NOT NULL, "
    "params_sha256 TEXT NOT NULL, program_version TEXT NOT NULL, started TEXT NOT NULL, "
    "started_ms BIGINT NOT NULL, ended TEXT NOT NULL, ended_ms BIGINT NOT NULL, verdict TEXT NOT "
    "NULL, attempt INTEGER NOT NULL, first_failed TEXT NOT NULL, sent INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX runs_serial ON runs (serial)",
    "CREATE TABLE steps (run_uuid TEXT NOT NULL REFERENCES runs (uuid), seq INTEGER NOT NULL, name "
    "TEXT NOT NULL, kind TEXT NOT NULL, section TEXT NOT NULL, outcome TEXT NOT NULL, measured "
    "TEXT NOT NULL, measured_json TEXT NOT NULL, limits TEXT NOT NULL, message TEXT NOT NULL, "
    "started_ms BIGINT NOT NULL, ms BIGINT NOT NULL, PRIMARY KEY (run_uuid, seq))",
    "INSERT INTO kerv_schema (version) VALUES (1)",
    "INSERT INTO runs VALUES ('11111111-0000-4000-8000-000000000001', 'OLD1', '工位1', "
    "'/dev/ttyUSB0', '张三', '出厂测试', '', '{}', '0.0.9', '2026-12-30T09:00:00.000+08:00', "
    "1798592400000, '2026-12-30T09:00:05.000+08:00', 1798592405000, 'PASS', 1, '', 0)",
    "INSERT INTO steps VALUES ('11111111-0000-4000-8000-000000000001', 1, '设备ID', 'id', 'step', "
    "'PASS', 'id 1', '1', 'id 1', '', 1798592400100, 100)",
};

}  // namespace

class TestResults : public QObject {
    Q_OBJECT
private slots:
    void everyBoardStored();
    void queriesOfAHandMadeSet();
    void olderSchemaUpgraded();
    void retriesAndRetestLimit();
    void sigkillLeavesWholeBoards();
    void newStoreOpenedByThreeAtOnce();
#ifdef Q_OS_UNIX
    void storeOnAFullDisk();
    void silentServerNotAskedAtEveryScan();
#endif
};

// Each finished board is one record with all its steps, its plan's SHA-256 and the attempt
// the store counts; the JSON record names the same run id.
void TestResults::everyBoardStored() {
    QTemporaryDir dir;
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    const QString plan = written(dir, "plan.toml", kReadPlan);
    const QString db = dir.filePath("r.sqlite");
    const QStringList test{"--port", board.device(), "--json", "test",      plan,   "--serial",
                           "SN7",    "--db",         db,       "--station", "工位9"};
    const CtlRun first = ctl(test);
    QCOMPARE(first.status, 0);
    const CtlRun second = ctl(test);
    QCOMPARE(second.status, 0);
    const QJsonObject board2 = jsonLines(second.out).last();
    QCOMPARE(board2.value("attempt").toInt(), 2);

    const CtlRun history = ctl({"results", "history", "SN7", "--db", db, "--json"});
    QCOMPARE(history.status, 0);
    const QJsonArray attempts = jsonOf(history).value("attempts").toArray();
    QCOMPARE(attempts.size(), 2);
    const QJsonObject newest = attempts.at(0).toObject();
    QCOMPARE(newest.value("run_id").toString(), board2.value("run_id").toString());
    QCOMPARE(newest.value("attempt").toInt(), 2);
    QCOMPARE(attempts.at(1).toObject().value("attempt").toInt(), 1);
    QCOMPARE(newest.value("verdict").toString(), QStringLiteral("PASS"));
    QCOMPARE(newest.value("station").toString(), QStringLiteral("工位9"));
    QCOMPARE(newest.value("port").toString(), board.device());
    QFile planFile(plan);
    QVERIFY(planFile.open(QIODevice::ReadOnly));
    QCOMPARE(newest.value("plan_sha256").toString(),
             QString::fromLatin1(
                 QCryptographicHash::hash(planFile.readAll(), QCryptographicHash::Sha256).toHex()));
    QVERIFY(
        newest.value("start").toString().contains(QRegularExpression("([+-]\\d\\d:\\d\\d|Z)$")));
    // Two steps and the four of the default end section, each with its outcome.
    const QJsonArray steps = newest.value("steps").toArray();
    QCOMPARE(steps.size(), 6);
    QCOMPARE(steps.at(1).toObject().value("name").toString(), QStringLiteral("读回速度"));
    QCOMPARE(steps.at(1).toObject().value("measured").toString(), QStringLiteral("speed 200"));
    QCOMPARE(steps.at(1).toObject().value("limits").toString(), QStringLiteral("speed 190..210"));
    QCOMPARE(steps.at(5).toObject().value("section").toString(), QStringLiteral("end"));

    const CtlRun status = ctl({"results", "status", "--db", db, "--json"});
    QCOMPARE(jsonOf(status).value("runs").toInt(), 2);

    // A store that cannot be opened stops the run before anything is sent.
    const CtlRun refused = ctl({"--port", board.device(), "test", plan, "--serial", "SN8", "--db",
                                dir.filePath("plan.toml/x.sqlite")});
    QCOMPARE(refused.status, 2);
    QVERIFY2(refused.err.contains("结果数据库"), qPrintable(described(refused)));
}

// Four serials tested seven times on two stations over two days, counted by hand.
void TestResults::queriesOfAHandMadeSet() {
    QTemporaryDir dir;
    const QString db = dir.filePath("r.sqlite");
    const QList<HandRun> runs{
        {"A1", 1, "PASS", "2027-01-01T09:00:00.000+08:00", "工位1", "P", {}},
        {"B2", 1, "FAIL", "2027-01-01T09:10:00.000+08:00", "工位1", "P", "读回速度"},
        {"B2", 2, "PASS", "2027-01-01T09:20:00.000+08:00", "工位1", "P", {}},
        {"C3", 1, "FAIL", "2027-01-02T09:00:00.000+08:00", "工位2", "P", "设备ID"},
        {"C3", 2, "FAIL", "2027-01-02T09:10:00.000+08:00", "工位2", "P", "读回速度"},
        {"C3", 3, "FAIL", "2027-01-02T09:20:00.000+08:00", "工位2", "Q", "读回速度"},
        {"D4", 1, "ERROR", "2027-01-02T10:00:00.000+08:00", "工位2", "P", "设备ID"},
    };
    const QString file = written(dir, "runs.json", handExport(runs, "aaaaaaaa"));
    const CtlRun ingest = ctl({"results", "ingest", file, "--db", db, "--json"});
    QCOMPARE(ingest.status, 0);
    QCOMPARE(jsonOf(ingest).value("ingested").toInt(), 7);
    // A second time: every run is known by its id, nothing stored twice.
    const CtlRun again = ctl({"results", "ingest", file, "--db", db, "--json"});
    QCOMPARE(jsonOf(again).value("known").toInt(), 7);

    const CtlRun history = ctl({"results", "history", "C3", "--db", db, "--json"});
    QStringList order;
    for (const QJsonValue& each : jsonOf(history).value("attempts").toArray()) {
        order << QString::number(each.toObject().value("attempt").toInt()) +
                     each.toObject().value("first_failed").toString();
    }
    QCOMPARE(order, (QStringList{"3读回速度", "2读回速度", "1设备ID"}));
    QVERIFY(ctl({"results", "history", "C3", "--db", db}).out.contains("第 3 次"));

    struct Expected {
        QString group;
        int serials, firstPass, finalPass, retested, runs;
    };
    const auto yieldOf = [&](const QStringList& extra) {
        QList<Expected> found;
        for (const QJsonValue& each :
             jsonOf(ctl(QStringList{"results", "yield", "--db", db, "--json"} + extra))
                 .value("groups")
                 .toArray()) {
            const QJsonObject row = each.toObject();
            found.append({row.value("group").toString(), row.value("serials").toInt(),
                          row.value("first_pass").toInt(), row.value("final_pass").toInt(),
                          row.value("retested").toInt(), row.value("runs").toInt()});
        }
        return found;
    };
    const auto same = [](const QList<Expected>& found, const QList<Expected>& wanted) {
        if (found.size() != wanted.size()) {
            return false;
        }
        for (qsizetype i = 0; i < found.size(); ++i) {
            const Expected& a = found[i];
            const Expected& b = wanted[i];
            if (a.group != b.group || a.serials != b.serials || a.firstPass != b.firstPass ||
                a.finalPass != b.finalPass || a.retested != b.retested || a.runs != b.runs) {
                return false;
            }
        }
        return true;
    };
    QVERIFY(same(yieldOf({}), {{"", 4, 1, 2, 2, 7}}));
    QVERIFY(
        same(yieldOf({"--by", "station"}), {{"工位1", 2, 1, 2, 1, 3}, {"工位2", 2, 0, 0, 1, 4}}));
    QVERIFY(same(yieldOf({"--by", "day"}),
                 {{"2027-01-01", 2, 1, 2, 1, 3}, {"2027-01-02", 2, 0, 0, 1, 4}}));
    // A serial counts under the plan of its first attempt.
    QVERIFY(same(yieldOf({"--by", "plan"}), {{"P", 4, 1, 2, 2, 7}}));
    QVERIFY(same(yieldOf({"--since", "2027-01-02T09:05:00+08:00"}), {{"", 2, 0, 0, 1, 3}}));
    const CtlRun words = ctl({"results", "yield", "--db", db});
    QVERIFY2(words.out.contains("一次通过率 25.0%，最终通过率 50.0%，重测率 50.0%"),
             qPrintable(described(words)));

    const QJsonObject pareto = jsonOf(ctl({"results", "pareto", "--db", db, "--json"}));
    QCOMPARE(pareto.value("failed_runs").toInt(), 5);
    const QJsonArray steps = pareto.value("steps").toArray();
    QCOMPARE(steps.size(), 2);
    QCOMPARE(steps.at(0).toObject().value("step").toString(), QStringLiteral("读回速度"));
    QCOMPARE(steps.at(0).toObject().value("count").toInt(), 3);
    QCOMPARE(steps.at(1).toObject().value("step").toString(), QStringLiteral("设备ID"));
    QCOMPARE(steps.at(1).toObject().value("count").toInt(), 2);

    // export --json is what ingest reads: a second store filled from it answers the same.
    const CtlRun exported = ctl({"results", "export", "--db", db});
    const QString copy = dir.filePath("copy.sqlite");
    QCOMPARE(
        ctl({"results", "ingest", written(dir, "export.json", exported.out.toUtf8()), "--db", copy})
            .status,
        0);
    QCOMPARE(ctl({"results", "export", "--db", copy}).out, exported.out);
    const QStringList csv =
        ctl({"results", "export", "--csv", "--db", db}).out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(csv.size(), 8);
    QVERIFY(csv.at(1).startsWith(
        "aaaaaaaa-0000-4000-8000-000000000000,A1,1,PASS,2027-01-01T09:00:00.000+08:00"));
    // A serial a spreadsheet would evaluate is exported as text, as the station's log has it.
    const QString formulas = dir.filePath("formulas.sqlite");
    QCOMPARE(ctl({"results", "ingest",
                  written(dir, "formula.json",
                          handExport({{"=HYPERLINK(1)",
                                       1,
                                       "PASS",
                                       "2027-01-03T09:00:00.000+08:00",
                                       "工位1",
                                       "P",
                                       {}}},
                                     "bbbbbbbb")),
                  "--db", formulas})
                 .status,
             0);
    const QString formulaCsv = ctl({"results", "export", "--csv", "--db", formulas}).out;
    QVERIFY2(formulaCsv.contains(QStringLiteral(",\"'=HYPERLINK(1)\",")), qPrintable(formulaCsv));

    // What cannot be asked.
    for (const QStringList& wrong :
         {QStringList{"results"}, QStringList{"results", "history"},
          QStringList{"results", "yield", "--by", "week"}, QStringList{"results", "push"},
          QStringList{"results", "status", "--db-server", "postgresql://u:secret@host/db"},
          QStringList{"results", "yield", "--since", "gestern"}}) {
        const CtlRun refused = ctl(wrong + QStringList{"--db", db});
        QVERIFY2(refused.status == 2, qPrintable(wrong.join(' ') + '\n' + described(refused)));
    }
    QVERIFY(ctl({"results", "status", "--db-server", "postgresql://u:secret@host/db", "--db", db})
                .err.contains("~/.pgpass"));
    QCOMPARE(ctl({"results", "history", "A1", "--db", dir.filePath("none.sqlite")}).status, 2);
}

// A file of the version before is upgraded in place, its boards kept; one newer than the program
// is refused.
void TestResults::olderSchemaUpgraded() {
    QTemporaryDir dir;
    const QString db = dir.filePath("old.sqlite");
    {
        Sqlite old(db);
        for (const char* statement : kVersion1) {
            QVERIFY2(old.exec(QString::fromUtf8(statement)), statement);
        }
    }
    const CtlRun history = ctl({"results", "history", "OLD1", "--db", db, "--json"});
    QCOMPARE(history.status, 0);
    const QJsonArray attempts = jsonOf(history).value("attempts").toArray();
    QCOMPARE(attempts.size(), 1);
    const QJsonObject run = attempts.at(0).toObject();
    QCOMPARE(run.value("operator").toString(), QStringLiteral("张三"));
    QCOMPARE(run.value("socket").toString(), QString());
    QCOMPARE(run.value("steps").toArray().at(0).toObject().value("attempt").toInt(), 1);
    {
        Sqlite upgraded(db);
        QCOMPARE(upgraded.value("SELECT version FROM kerv_schema").toInt(), 2);
        QCOMPARE(upgraded.value("PRAGMA integrity_check").toString(), QStringLiteral("ok"));
        QVERIFY(upgraded.exec("UPDATE kerv_schema SET version = 99"));
    }
    const CtlRun newer = ctl({"results", "history", "OLD1", "--db", db});
    QCOMPARE(newer.status, 2);
    QVERIFY2(newer.err.contains("结构版本为 99"), qPrintable(described(newer)));
}

// A retried step keeps every attempt and the last one decides; a serial that has used its
// attempts is refused with the reason, nothing sent.
void TestResults::retriesAndRetestLimit() {
    QTemporaryDir dir;
    const QString db = dir.filePath("r.sqlite");
    {
        // IN1 goes off 2 s after the board starts: the first attempts see it on.
        BoardProcess board({"--inputs", "in1=on", "--inputs-after", "2000:in1=off"});
        QVERIFY(!board.device().isEmpty());
        const QString plan = written(dir, "inputs.toml", R"(
[[step]]
name = "输入"
do = "inputs"
expect = { in1 = false }
retry = 100
retry_delay = 0.1
)");
        const CtlRun run =
            ctl({"--port", board.device(), "--json", "test", plan, "--serial", "R1", "--db", db});
        QVERIFY2(run.status == 0, qPrintable(described(run)));
        const QJsonArray steps = jsonOf(ctl({"results", "history", "R1", "--db", db, "--json"}))
                                     .value("attempts")
                                     .toArray()
                                     .at(0)
                                     .toObject()
                                     .value("steps")
                                     .toArray();
        QVERIFY(steps.size() > 5);
        int attempt = 0;
        for (const QJsonValue& each : steps) {
            const QJsonObject step = each.toObject();
            if (step.value("name").toString() == QStringLiteral("输入")) {
                QCOMPARE(step.value("attempt").toInt(), ++attempt);
            }
        }
        QVERIFY(attempt >= 2);
        QCOMPARE(steps.at(attempt - 1).toObject().value("outcome").toString(),
                 QStringLiteral("PASS"));
        QCOMPARE(steps.at(0).toObject().value("outcome").toString(), QStringLiteral("FAIL"));
    }
    BoardProcess board;
    QString limited = QStringLiteral("retest_limit = 1\n") + QString::fromUtf8(kReadPlan);
    limited.replace(QStringLiteral("[190, 210]"), QStringLiteral("[1, 2]"))
        .replace(QStringLiteral("do = \"read\""), QStringLiteral("do = \"read\"\nretry = 2"));
    const QString plan = written(dir, "limited.toml", limited.toUtf8());
    const QStringList test{"--port",   board.device(), "--json", "test", plan,
                           "--serial", "L1",           "--db",   db};
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const CtlRun run = ctl(test);
        QCOMPARE(run.status, 1);
        // Three attempts of the failing step, the first two tried again.
        int reads = 0;
        for (const QJsonObject& line : jsonLines(run.out)) {
            if (line.value("name").toString() == QStringLiteral("读回速度")) {
                ++reads;
                QCOMPARE(line.value("retried").toBool(), reads < 3);
            }
        }
        QCOMPARE(reads, 3);
    }
    // Each run: the ID, three reads and the four frames of the end section.
    QTRY_COMPARE(board.frames().size(), 2 * 8);
    const qsizetype framesBefore = board.frames().size();
    const CtlRun refused = ctl(test);
    QCOMPARE(refused.status, 2);
    QVERIFY2(refused.err.contains("序列号 L1 已测试 2 次，计划只允许重测 1 次"),
             qPrintable(described(refused)));
    QTest::qWait(200);
    QCOMPARE(board.frames().size(), framesBefore);
    QCOMPARE(jsonOf(ctl({"results", "pareto", "--db", db, "--json"}))
                 .value("steps")
                 .toArray()
                 .at(0)
                 .toObject()
                 .value("count")
                 .toInt(),
             2);
}

// kerv-ctl killed while it stores boards one after another: the file stays readable, and every
// board in it is whole; storing them again adds each missing one once.
void TestResults::sigkillLeavesWholeBoards() {
    QTemporaryDir dir;
    const QString db = dir.filePath("r.sqlite");
    const QString file = written(dir, "many.json", manyRuns(3000, "bbbbbbbb", "工位3"));
    for (const int afterMs : {150, 400, 900}) {
        QProcess process;
        process.start(QStringLiteral(KERV_CTL_PATH), {"results", "ingest", file, "--db", db});
        QVERIFY(process.waitForStarted());
        QThread::msleep(afterMs);
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished();
        Sqlite store(db);
        QCOMPARE(store.value("PRAGMA integrity_check").toString(), QStringLiteral("ok"));
        QCOMPARE(store
                     .value("SELECT COUNT(*) FROM runs r WHERE (SELECT COUNT(*) FROM steps s "
                            "WHERE s.run_uuid = r.uuid) <> 20")
                     .toInt(),
                 0);
    }
    const CtlRun rest = ctl({"results", "ingest", file, "--db", db, "--json"});
    QCOMPARE(rest.status, 0);
    QCOMPARE(jsonOf(rest).value("ingested").toInt() + jsonOf(rest).value("known").toInt(), 3000);
    QCOMPARE(jsonOf(ctl({"results", "status", "--db", db, "--json"})).value("runs").toInt(), 3000);
}

// Stations started together on a store not made yet: each waits for the others, none is
// turned away because the file was held for a moment.
void TestResults::newStoreOpenedByThreeAtOnce() {
    QTemporaryDir dir;
    const QString plan = written(dir, "plan.toml", kReadPlan);
    for (int round = 0; round < 8; ++round) {
        const QString db = dir.filePath(QStringLiteral("new%1.sqlite").arg(round));
        std::vector<std::unique_ptr<QProcess>> stations;
        for (int i = 0; i < 3; ++i) {
            stations.push_back(std::make_unique<QProcess>());
            stations.back()->start(QStringLiteral(KERV_CTL_PATH),
                                   {"--port", "/dev/null", "test", plan, "--serial",
                                    QStringLiteral("S%1").arg(i), "--db", db});
        }
        for (const auto& station : stations) {
            const CtlRun run = finished(*station);
            QVERIFY2(!run.err.contains(QStringLiteral("结果数据库")), qPrintable(described(run)));
        }
    }
}

#ifdef Q_OS_UNIX
// A store that cannot be made on a full disk is said in words, before the board is sent
// anything.
void TestResults::storeOnAFullDisk() {
    SmallDisk disk;
    if (!disk.ok()) {
        QSKIP(qPrintable(disk.why()));
    }
    QVERIFY(disk.fill());
    QTemporaryDir dir;
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    const CtlRun run = ctl({"--port", board.device(), "test", written(dir, "plan.toml", kReadPlan),
                            "--serial", "SN1", "--db", disk.filePath(QStringLiteral("r.sqlite"))});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(QStringLiteral("磁盘已满")), qPrintable(described(run)));
    QVERIFY2(!run.err.contains(QStringLiteral("still in use")), qPrintable(described(run)));
    QVERIFY(board.framesOnceQuiet().isEmpty());
}

// A server that takes the connection and never answers costs the scan that finds it so once:
// the next scans ask the station's own store alone, at once (each try would hold the station
// window for libpq's connect timeout).
void TestResults::silentServerNotAskedAtEveryScan() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    QVERIFY(listener >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0);
    QVERIFY(::listen(listener, 8) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    QTemporaryDir dir;
    QString error;
    const auto server = Results::parseServerUrl(
        QStringLiteral("postgresql://127.0.0.1:%1/line").arg(ntohs(address.sin_port)), &error);
    QVERIFY2(server, qPrintable(error));
    Results::Recorder recorder;
    QVERIFY2(recorder.open(dir.filePath(QStringLiteral("r.sqlite")), server, &error),
             qPrintable(error));
    for (const char* serial : {"SN1", "SN2", "SN3"}) {
        QCOMPARE(recorder.attempts(QLatin1String(serial)), 0);
    }
    // The connections the kernel took for the listener, one for each try.
    int tries = 0;
    for (int connection; (connection = ::accept(listener, nullptr, nullptr)) >= 0; ++tries) {
        ::close(connection);
    }
    ::close(listener);
    QCOMPARE(tries, 1);
}
#endif

QTEST_GUILESS_MAIN(TestResults)
#include "tst_results.moc"
