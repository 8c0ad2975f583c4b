// SPDX-License-Identifier: MIT
// The line's server: a real PostgreSQL 15 that the suite starts itself (initdb and pg_ctl from
// Debian's postgresql-15, its own cluster in a temporary folder, on a Unix socket there, run as
// an unprivileged user since initdb refuses root), with kerv-ctl pushing to it and psql reading
// back what arrived.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "boardprocess.h"
#include "ctlprocess.h"
#include "resultruns.h"

namespace {

// initdb, pg_ctl and psql are started by full path from this folder, so a different PostgreSQL on
// PATH is not picked up.
const QString kBin = QStringLiteral("/usr/lib/postgresql/15/bin");

// A cluster of the test's own; stopped at the end of the test.
class PgServer {
public:
    // Stores the folder and does nothing else: init() has to run before start(), because the data
    // folder that start() names is the one initdb makes.
    explicit PgServer(const QString& folder) : m_folder(folder) {}
    // Can run in any state, since stop() does nothing where no server has left its pid file.
    ~PgServer() { stop(); }

    static bool installed() { return QFileInfo::exists(kBin + QStringLiteral("/initdb")); }

    QString socketDir() const { return m_folder + QStringLiteral("/socket"); }

    // Makes the cluster on disk without starting it. The socket folder comes first because neither
    // the chown below nor the server can do without it.
    bool init(QString* error) {
        QDir().mkpath(socketDir());
        // As root, the server runs as nobody in a folder given to it.
        if (::geteuid() == 0) {
            // getpwnam() gives null where the account does not exist. The test for null stands
            // first in the condition, so pw_uid is not read through a null pointer.
            const passwd* nobody = ::getpwnam("nobody");
            // Both folders change owner: the outer one so that initdb can create data in it, and
            // the socket folder because mkpath() has just made it as root and the server must
            // create its socket there.
            if (!nobody || ::chown(qPrintable(m_folder), nobody->pw_uid, nobody->pw_gid) != 0 ||
                ::chown(qPrintable(socketDir()), nobody->pw_uid, nobody->pw_gid) != 0) {
                *error = QStringLiteral("cannot give the folder to nobody");
                return false;
            }
        }
        // Trust authentication lets psql and kerv-ctl connect without a password, and -U makes
        // kerv the superuser that both log in as. UTF8 is needed for the Chinese station and step
        // names. --no-sync skips flushing to disk, which a throwaway cluster can do without.
        return run(kBin + "/initdb",
                   {"-D", m_folder + "/data", "-A", "trust", "-U", "kerv", "-E", "UTF8",
                    "--locale=C", "--no-sync"},
                   error);
    }

    // -w returns only once the server accepts connections, or fails after 60 seconds, so a caller
    // can connect straight away. -l sends the server's output to a file, not to the pipes of the
    // QProcess that run() destroys on return. An empty listen_addresses turns TCP off, which
    // leaves the socket folder as the only way in, and -F drops fsync.
    bool start(QString* error) {
        return run(
            kBin + "/pg_ctl",
            {"-D", m_folder + "/data", "-l", m_folder + "/server.log", "-w", "-t", "60", "-o",
             QStringLiteral("-k %1 -c listen_addresses='' -F").arg(socketDir()), "start"},
            error);
    }

    // May be called repeatedly: the server removes postmaster.pid when it shuts down, so a second
    // call finds nothing to stop. serverAwayThenPush() relies on the data folder staying, as it
    // starts the same cluster again.
    void stop() {
        QString ignored;
        if (QFileInfo::exists(m_folder + "/data/postmaster.pid")) {
            // Fast mode ends open sessions and does not wait for clients to leave, and -w holds
            // the call until the server is down. The error text is dropped because the destructor,
            // which also comes here, has nobody to report it to.
            run(kBin + "/pg_ctl", {"-D", m_folder + "/data", "-m", "fast", "-w", "stop"}, &ignored);
        }
    }

    // What psql prints for `sql` in `database`, unaligned, without headers; null on failure.
    QString psql(const QString& database, const QString& sql) const {
        // Runs as the test's own user, not through run(), since trust authentication accepts -U
        // kerv from any account. -X keeps a personal psqlrc from changing the output. The string
        // after -c goes out as one request, so a script such as kVersion1 takes effect as a whole
        // or not at all.
        QProcess process;
        process.start(kBin + "/psql", {"-h", socketDir(), "-U", "kerv", "-d", database, "-X", "-A",
                                       "-t", "-v", "ON_ERROR_STOP=1", "-c", sql});
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            qWarning() << process.readAllStandardError();
            return QString();
        }
        // Without -q psql prints a command tag, so CREATE DATABASE also yields a text that is not
        // null. database() tells success from failure by that.
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    // The URL kerv-ctl is given: the host and user come from libpq's own PGHOST and PGUSER.
    static QString url(const QString& database) {
        return QStringLiteral("postgresql:///%1").arg(database);
    }
    QProcessEnvironment environment() const {
        // Begins with the inherited variables so that PATH, HOME and the rest stay, then replaces
        // any PGHOST and PGUSER already there. libpq takes a PGHOST that begins with a slash as
        // the folder of a Unix socket, not as a host name.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PGHOST", socketDir());
        environment.insert("PGUSER", "kerv");
        return environment;
    }

private:
    // Runs a server program to its end and reports success only for exit code 0; `error` is
    // written on failure alone. The limit of 120 seconds is above the 60 that start() gives
    // pg_ctl, so pg_ctl gives up first and its own message reaches the caller.
    bool run(const QString& program, const QStringList& arguments, QString* error) const {
        QProcess process;
        // The child may run as nobody, who might not be able to enter the folder the tests were
        // started from. This one has been given to nobody by then.
        process.setWorkingDirectory(m_folder);
        if (::geteuid() == 0) {
            // setpriv drops the user, the group and root's supplementary groups, then becomes the
            // program itself, so the exit code read below is the program's own.
            process.start("setpriv", QStringList{"--reuid=nobody", "--regid=nogroup",
                                                 "--clear-groups", program} +
                                         arguments);
        } else {
            process.start(program, arguments);
        }
        if (!process.waitForFinished(120000) || process.exitCode() != 0) {
            *error = QString::fromLocal8Bit(process.readAllStandardOutput() +
                                            process.readAllStandardError());
            return false;
        }
        return true;
    }

    // Holds data, socket and server.log, and is also the working folder of the programs in run().
    // The caller owns it and must keep it until the server has stopped.
    QString m_folder;
};

// Runs kerv-ctl against this server and waits for it. Only the environment says where the server
// is, so the call works the same while the server is stopped, as serverAwayThenPush() needs.
CtlRun ctlWith(const PgServer& server, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(server.environment());
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(KERV_CTL_PATH), arguments);
    // Ends the child's standard input, so a read from it meets the end of the input and does not
    // wait for a person.
    process.closeWriteChannel();
    return finished(process, timer);
}

// The server's schema as the version before this one made it, with one board.
const char* const kVersion1 =
    "CREATE TABLE kerv_schema (version INTEGER NOT NULL);"
    "CREATE TABLE runs (uuid TEXT PRIMARY KEY, serial TEXT NOT NULL, station TEXT NOT NULL, port "
    "TEXT NOT NULL, operator TEXT NOT NULL, plan TEXT NOT NULL, plan_sha256 TEXT NOT NULL, "
    "params_sha256 TEXT NOT NULL, program_version TEXT NOT NULL, started TEXT NOT NULL, "
    "started_ms BIGINT NOT NULL, ended TEXT NOT NULL, ended_ms BIGINT NOT NULL, verdict TEXT NOT "
    "NULL, attempt INTEGER NOT NULL, first_failed TEXT NOT NULL, sent INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX runs_serial ON runs (serial);"
    "CREATE TABLE steps (run_uuid TEXT NOT NULL REFERENCES runs (uuid), seq INTEGER NOT NULL, name "
    "TEXT NOT NULL, kind TEXT NOT NULL, section TEXT NOT NULL, outcome TEXT NOT NULL, measured "
    "TEXT NOT NULL, measured_json TEXT NOT NULL, limits TEXT NOT NULL, message TEXT NOT NULL, "
    "started_ms BIGINT NOT NULL, ms BIGINT NOT NULL, PRIMARY KEY (run_uuid, seq));"
    "INSERT INTO kerv_schema (version) VALUES (1);"
    "INSERT INTO runs VALUES ('11111111-0000-4000-8000-000000000001', 'OLD1', '工位1', "
    "'/dev/ttyUSB0', '张三', '出厂测试', '', '{}', '0.0.9', '2026-12-30T09:00:00.000+08:00', "
    "1798592400000, '2026-12-30T09:00:05.000+08:00', 1798592405000, 'PASS', 1, '', 0);"
    "INSERT INTO steps VALUES ('11111111-0000-4000-8000-000000000001', 1, '设备ID', 'id', "
    "'step', 'PASS', 'id 1', '1', 'id 1', '', 1798592400100, 100);";

}  // namespace

// One server serves the whole class, and Qt Test runs the slots in the order they are declared.
// Each test creates a database of its own, so its row counts are not disturbed by the others. A
// test that stops the server must start it again, because the later ones expect it running.
class TestResultsServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void boardsPushedAndReadBack();
    void serverAwayThenPush();
    void twoStationsAtOnce();
    void schemaFromNothingAndUpgraded();
    void sigkillDuringPush();
    void cleanupTestCase();

private:
    QString database(const QString& name);

    // Declared before m_server, so it is destroyed after it and the folder outlasts the server. It
    // sits directly under the temporary path, which keeps the socket's path short: Linux allows a
    // Unix socket path about a hundred bytes.
    QTemporaryDir m_dir{QDir::tempPath() + "/kerv-pg-XXXXXX"};
    std::unique_ptr<PgServer> m_server;
};

void TestResultsServer::initTestCase() {
    // A skip in initTestCase() skips every test of the class, so a machine without the server
    // programs reports a skip and not failures.
    if (!PgServer::installed()) {
        QSKIP("PostgreSQL 15's server programs (Debian's postgresql-15) are not installed");
    }
    QVERIFY(m_dir.isValid());
    m_server = std::make_unique<PgServer>(m_dir.path());
    QString error;
    QVERIFY2(m_server->init(&error), qPrintable(error));
    QVERIFY2(m_server->start(&error), qPrintable(error));
}

void TestResultsServer::cleanupTestCase() {
    // Stops the server now, while m_dir still exists. After a skipped start the pointer is null
    // and this does nothing.
    m_server.reset();
}

// A database of the test's own on the server.
QString TestResultsServer::database(const QString& name) {
    // A database cannot be created from within itself, so the statement goes to postgres, which
    // initdb makes. The name is not quoted and PostgreSQL folds it to lower case, so only
    // lower-case names will match the one that url() later gives.
    if (m_server->psql("postgres", QStringLiteral("CREATE DATABASE %1").arg(name)).isNull()) {
        return {};
    }
    return name;
}

// Boards tested with --db-server reach the server at once, with every step.
void TestResultsServer::boardsPushedAndReadBack() {
    const QString db = database("pushed");
    QVERIFY(!db.isEmpty());
    BoardProcess board;
    const QString plan = written(m_dir, "plan.toml", kReadPlan);
    // Both boards go into the same local store, so the status query at the end speaks for the two
    // together.
    const QString local = m_dir.filePath("pushed.sqlite");
    for (const char* serial : {"SN1", "SN2"}) {
        const CtlRun run =
            ctlWith(*m_server, {"--port", board.device(), "test", plan, "--serial", serial, "--db",
                                local, "--db-server", PgServer::url(db), "--station", "工位1"});
        QVERIFY2(run.status == 0, qPrintable(described(run)));
        // Exit status 0 does not prove the upload: in serverAwayThenPush() a test without a server
        // also ends with 0 and only leaves this note.
        QVERIFY2(!run.err.contains("待上传"), qPrintable(described(run)));
    }
    QCOMPARE(m_server->psql(db,
                            "SELECT string_agg(serial || ' ' || verdict || ' ' || station || ' "
                            "' || attempt, ',' ORDER BY serial) FROM runs"),
             QStringLiteral("SN1 PASS 工位1 1,SN2 PASS 工位1 1"));
    // kReadPlan gives 6 steps for each board, the same figure behind the 18 for three boards in
    // serverAwayThenPush().
    QCOMPARE(m_server->psql(db,
                            "SELECT COUNT(*) FROM steps s JOIN runs r ON r.uuid = s.run_uuid "
                            "WHERE r.serial = 'SN2'"),
             QStringLiteral("6"));
    QCOMPARE(m_server->psql(db, "SELECT measured FROM steps WHERE name = '读回速度' LIMIT 1"),
             QStringLiteral("speed 200"));
    // Queries answered by the server.
    const CtlRun history = ctlWith(
        *m_server, {"results", "history", "SN1", "--db-server", PgServer::url(db), "--json"});
    QCOMPARE(
        QJsonDocument::fromJson(history.out.toUtf8()).object().value("attempts").toArray().size(),
        1);
    const CtlRun status = ctlWith(*m_server, {"results", "status", "--db", local, "--db-server",
                                              PgServer::url(db), "--json"});
    const QJsonObject state = QJsonDocument::fromJson(status.out.toUtf8()).object();
    QCOMPARE(state.value("waiting").toInt(), 0);
    // A value missing from the JSON would read as 0, so the 2 here also shows that the output was
    // parsed.
    QCOMPARE(state.value("server").toObject().value("runs").toInt(), 2);
}

// A server that is away costs a note; the boards go once, with results push, however often it is
// repeated, and even when the station lost the marks of what it had sent.
void TestResultsServer::serverAwayThenPush() {
    // Has to come before the stop below, because creating a database needs the running server.
    const QString db = database("away");
    QVERIFY(!db.isEmpty());
    BoardProcess board;
    const QString plan = written(m_dir, "plan.toml", kReadPlan);
    const QString local = m_dir.filePath("away.sqlite");
    m_server->stop();
    for (int i = 1; i <= 3; ++i) {
        // All three boards share one local store, so the number in the note grows with each: 1, 2,
        // 3. The status stays 0, since the board itself passed.
        const CtlRun run = ctlWith(*m_server, {"--port", board.device(), "test", plan, "--serial",
                                               QStringLiteral("W%1").arg(i), "--db", local,
                                               "--db-server", PgServer::url(db)});
        QVERIFY2(run.status == 0, qPrintable(described(run)));
        QVERIFY2(run.err.contains(QStringLiteral("待上传 %1 条").arg(i)),
                 qPrintable(described(run)));
    }
    const CtlRun away =
        ctlWith(*m_server, {"results", "push", "--db", local, "--db-server", PgServer::url(db)});
    // Sending is all that push is for, so here an absent server is a failure with a status of its
    // own.
    QCOMPARE(away.status, 4);
    QString error;
    // Starts the cluster that init() made, without a second initdb, so the database created above
    // is still there.
    QVERIFY2(m_server->start(&error), qPrintable(error));
    const CtlRun push = ctlWith(
        *m_server, {"results", "push", "--db", local, "--db-server", PgServer::url(db), "--json"});
    QVERIFY2(push.status == 0, qPrintable(described(push)));
    QCOMPARE(QJsonDocument::fromJson(push.out.toUtf8()).object().value("sent").toInt(), 3);
    QCOMPARE(m_server->psql(db, "SELECT COUNT(*) FROM runs"), QStringLiteral("3"));
    const CtlRun again = ctlWith(
        *m_server, {"results", "push", "--db", local, "--db-server", PgServer::url(db), "--json"});
    QCOMPARE(QJsonDocument::fromJson(again.out.toUtf8()).object().value("sent").toInt(), 0);
    {
        // The connection has a name of its own, and the block ends the life of its handle before
        // removeDatabase(), which warns of a connection still in use otherwise.
        QSqlDatabase sqlite = QSqlDatabase::addDatabase("QSQLITE", "marks");
        sqlite.setDatabaseName(local);
        QVERIFY(sqlite.open());
        // With every mark back at 0 the station takes all three runs for unsent and offers them
        // again. Only the server can now tell that it has them.
        QVERIFY(QSqlQuery(sqlite).exec("UPDATE runs SET sent = 0"));
        sqlite.close();
    }
    QSqlDatabase::removeDatabase("marks");
    QCOMPARE(
        ctlWith(*m_server, {"results", "push", "--db", local, "--db-server", PgServer::url(db)})
            .status,
        0);
    // A run stored twice would raise the first number above the second, and a lost one would lower
    // both.
    QCOMPARE(m_server->psql(db, "SELECT COUNT(*) || ' ' || COUNT(DISTINCT serial) FROM runs"),
             QStringLiteral("3 3"));
    QCOMPARE(m_server->psql(db, "SELECT COUNT(*) FROM steps"), QStringLiteral("18"));
}

// Two stations push at once, 100 of the same records among their 401 each: every record arrives
// once (400 + 400 + 100 + 2, of 5 steps each but the two of X1, of 2),
// and a serial tested on both shows both attempts from the server.
void TestResultsServer::twoStationsAtOnce() {
    const QString db = database("line");
    QVERIFY(!db.isEmpty());
    // Written once and ingested by both stations, so the two hold the same 100 uuids. The own runs
    // get a different prefix for each station, which leaves the shared ones as the only overlap.
    const QString shared = written(m_dir, "shared.json", manyRuns(100, "cccccccc", "工位S", 5));
    QList<QProcess*> pushes;
    for (const auto& [name, prefix] : {std::pair{"A", "aaaaaaaa"}, std::pair{"B", "bbbbbbbb"}}) {
        const QString local = m_dir.filePath(QStringLiteral("station%1.sqlite").arg(name));
        const QString own = written(m_dir, QStringLiteral("own%1.json").arg(name),
                                    manyRuns(400, prefix, QStringLiteral("工位%1").arg(name), 5));
        // X1 starts at the same moment on both stations. The two records differ in attempt (1 on
        // A, 2 on B), in station and in uuid, whose prefix is dddddddd or eeeeeeee. Comparing with
        // a QLatin1String compares the text; two plain char pointers would be compared by address.
        const QString retest = written(
            m_dir, QStringLiteral("x%1.json").arg(name),
            handExport(
                {{"X1", name == QLatin1String("A") ? 1 : 2, "FAIL", "2027-01-04T10:00:00.000+08:00",
                  QStringLiteral("工位%1").arg(name), "P", "读回速度"}},
                QString(8, QLatin1Char(name[0] == 'A' ? 'd' : 'e'))));
        for (const QString& file : {own, shared, retest}) {
            QCOMPARE(ctl({"results", "ingest", file, "--db", local}).status, 0);
        }
        // The test object is the parent, so a check that returns early still leaves the process an
        // owner. On the normal way the loop below deletes it.
        auto* process = new QProcess(this);
        process->setProcessEnvironment(m_server->environment());
        // start() does not wait for the child, so A's push goes on while the loop prepares B's
        // records. The results are collected only after both have been started.
        process->start(QStringLiteral(KERV_CTL_PATH),
                       {"results", "push", "--db", local, "--db-server", PgServer::url(db)});
        pushes << process;
    }
    for (QProcess* process : pushes) {
        const CtlRun run = finished(*process);
        QVERIFY2(run.status == 0, qPrintable(described(run)));
        delete process;
    }
    // If the shared runs were stored once per station, the first number would be 1002.
    QCOMPARE(m_server->psql(db, "SELECT COUNT(*) || ' ' || COUNT(DISTINCT uuid) FROM runs"),
             QStringLiteral("902 902"));
    QCOMPARE(m_server->psql(db, "SELECT COUNT(*) FROM steps"), QStringLiteral("4504"));
    const CtlRun history = ctlWith(
        *m_server, {"results", "history", "X1", "--db-server", PgServer::url(db), "--json"});
    QStringList stations;
    for (const QJsonValue& each :
         QJsonDocument::fromJson(history.out.toUtf8()).object().value("attempts").toArray()) {
        stations << each.toObject().value("station").toString();
    }
    // The order counts too: attempt 2 from B comes before attempt 1 from A.
    QCOMPARE(stations, (QStringList{"工位B", "工位A"}));
}

// A database without the schema gets it; one of the version before is upgraded, its boards kept.
void TestResultsServer::schemaFromNothingAndUpgraded() {
    const QString fresh = database("fresh");
    QVERIFY(!fresh.isEmpty());
    const QString local = m_dir.filePath("schema.sqlite");
    // A status query is enough to create the tables; nothing has been pushed to this database.
    const CtlRun status = ctlWith(
        *m_server, {"results", "status", "--db", local, "--db-server", PgServer::url(fresh)});
    QVERIFY2(status.status == 0, qPrintable(described(status)));
    QCOMPARE(m_server->psql(fresh, "SELECT version FROM kerv_schema"), QStringLiteral("2"));
    // These are the two columns that the steps table of kVersion1 lacks, so 2 means that both are
    // there.
    QCOMPARE(m_server->psql(fresh,
                            "SELECT COUNT(*) FROM information_schema.columns WHERE "
                            "table_name = 'steps' AND column_name IN ('attempt', 'unit')"),
             QStringLiteral("2"));

    const QString old = database("old");
    QVERIFY(!old.isEmpty());
    QVERIFY(!m_server->psql(old, QString::fromUtf8(kVersion1)).isNull());
    // The upgrade must also happen for a command that only reads, as no push comes before this
    // one.
    const CtlRun history = ctlWith(
        *m_server, {"results", "history", "OLD1", "--db-server", PgServer::url(old), "--json"});
    QVERIFY2(history.status == 0, qPrintable(described(history)));
    // If the run were missing, at(0) would give an undefined value and so an empty object, which
    // the check of the operator then catches.
    const QJsonObject run = QJsonDocument::fromJson(history.out.toUtf8())
                                .object()
                                .value("attempts")
                                .toArray()
                                .at(0)
                                .toObject();
    QCOMPARE(run.value("operator").toString(), QStringLiteral("张三"));
    // The old step row has no attempt, so this 1 is what the upgraded database gives for it.
    QCOMPARE(run.value("steps").toArray().at(0).toObject().value("attempt").toInt(), 1);
    QCOMPARE(m_server->psql(old, "SELECT version FROM kerv_schema"), QStringLiteral("2"));
}

// kerv-ctl killed while it pushes: what reached the server is whole, and the next push sends the
// rest, nothing twice. A thousand runs keep the push going long after the hundredth has reached
// the server, where it is killed.
void TestResultsServer::sigkillDuringPush() {
    const QString db = database("killed");
    QVERIFY(!db.isEmpty());
    const QString local = m_dir.filePath("killed.sqlite");
    QCOMPARE(ctl({"results", "ingest",
                  written(m_dir, "many.json", manyRuns(1000, "ffffffff", "工位K")), "--db", local})
                 .status,
             0);
    // Started by hand because ctlWith() returns only when the program has ended, which is too late
    // to kill it.
    QProcess process;
    process.setProcessEnvironment(m_server->environment());
    process.start(QStringLiteral(KERV_CTL_PATH),
                  {"results", "push", "--db", local, "--db-server", PgServer::url(db)});
    // processId() is 0 until the process runs, and kill() with 0 would signal the test's own
    // process group.
    QVERIFY(process.waitForStarted());
    // While the tables do not exist yet psql() returns null, which toInt() makes 0, so the wait
    // simply goes on. psql sees committed rows only, so a count between 100 and 1000 means that
    // the push commits in portions.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->psql(db, "SELECT COUNT(*) FROM runs").toInt() > 100, 60000);
    ::kill(pid_t(process.processId()), SIGKILL);
    process.waitForFinished();
    // Counted again, because the push went on between the last poll and the kill.
    const int before = m_server->psql(db, "SELECT COUNT(*) FROM runs").toInt();
    QVERIFY2(before < 1000, "the push ended before it could be killed");
    // Looks for runs that arrived without all of their 20 steps. Zero means that a run and its
    // steps become visible together, even when the sender dies.
    QCOMPARE(m_server->psql(db,
                            "SELECT COUNT(*) FROM runs r WHERE (SELECT COUNT(*) FROM steps s "
                            "WHERE s.run_uuid = r.uuid) <> 20"),
             QStringLiteral("0"));
    // The kill may have come after the server stored some runs but before the station marked them,
    // so this push may offer those again. The equal counts below show that they are not doubled.
    const CtlRun rest =
        ctlWith(*m_server, {"results", "push", "--db", local, "--db-server", PgServer::url(db)});
    QVERIFY2(rest.status == 0, qPrintable(described(rest)));
    QCOMPARE(m_server->psql(db, "SELECT COUNT(*) || ' ' || COUNT(DISTINCT uuid) FROM runs"),
             QStringLiteral("1000 1000"));
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the class with Q_OBJECT stands in this source file and not in a header.
QTEST_GUILESS_MAIN(TestResultsServer)
#include "tst_resultsserver.moc"
