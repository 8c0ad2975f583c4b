// SPDX-License-Identifier: MIT
#include "results/store.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <map>

namespace Results {

namespace {

// Each version's statements, in order; a store at version N runs those after N. Every
// statement is read by both SQLite and PostgreSQL.
const std::vector<std::vector<const char*>>& upgrades() {
    // A list, once released, must stay as it is: a store past that version never runs it again, so
    // a change to the schema is a new list at the end together with a higher kSchemaVersion. The
    // first list leaves one row in kerv_schema, which prepareSchema() later updates to the final
    // version. New columns carry a default because rows may already exist when they are added.
    static const std::vector<std::vector<const char*>> steps{
        {
            "CREATE TABLE kerv_schema (version INTEGER NOT NULL)",
            "CREATE TABLE runs (uuid TEXT PRIMARY KEY, serial TEXT NOT NULL, station TEXT NOT "
            "NULL, port TEXT NOT NULL, operator TEXT NOT NULL, plan TEXT NOT NULL, plan_sha256 "
            "TEXT NOT NULL, params_sha256 TEXT NOT NULL, program_version TEXT NOT NULL, started "
            "TEXT NOT NULL, started_ms BIGINT NOT NULL, ended TEXT NOT NULL, ended_ms BIGINT NOT "
            "NULL, verdict TEXT NOT NULL, attempt INTEGER NOT NULL, first_failed TEXT NOT NULL, "
            "sent INTEGER NOT NULL DEFAULT 0)",
            "CREATE INDEX runs_serial ON runs (serial)",
            "CREATE TABLE steps (run_uuid TEXT NOT NULL REFERENCES runs (uuid), seq INTEGER NOT "
            "NULL, name TEXT NOT NULL, kind TEXT NOT NULL, section TEXT NOT NULL, outcome TEXT NOT "
            "NULL, measured TEXT NOT NULL, measured_json TEXT NOT NULL, limits TEXT NOT NULL, "
            "message TEXT NOT NULL, started_ms BIGINT NOT NULL, ms BIGINT NOT NULL, PRIMARY KEY "
            "(run_uuid, seq))",
            "INSERT INTO kerv_schema (version) VALUES (0)",
        },
        {
            // Sockets of a station, the adapter, retried steps and units; the queries' indexes.
            "ALTER TABLE runs ADD COLUMN socket TEXT NOT NULL DEFAULT ''",
            "ALTER TABLE runs ADD COLUMN adapter TEXT NOT NULL DEFAULT ''",
            "ALTER TABLE steps ADD COLUMN attempt INTEGER NOT NULL DEFAULT 1",
            "ALTER TABLE steps ADD COLUMN unit TEXT NOT NULL DEFAULT ''",
            "DROP INDEX runs_serial",
            "CREATE INDEX runs_serial_started ON runs (serial, started_ms)",
            "CREATE INDEX runs_started ON runs (started_ms)",
            "CREATE INDEX runs_unsent ON runs (started_ms) WHERE sent = 0",
        },
    };
    return steps;
}

// The order here is a contract: add() binds its values and selectRuns() reads its columns by
// position in this same order, so a column added or moved here must be added or moved in both, and
// the count of placeholders in add() must follow. `sent` is left out, so that a new row takes its
// default of 0.
const char* const kRunColumns =
    "uuid, serial, station, socket, port, adapter, operator, plan, plan_sha256, params_sha256, "
    "program_version, started, started_ms, ended, ended_ms, verdict, attempt, first_failed";

// Writes the moment as the clock at that offset showed it, with the offset in the text: 0 ms at
// 28800 s becomes 1970-01-01T08:00:00.000+08:00. selectRuns() gets the offset back from this text,
// and yield() takes the day from its first ten characters.
QString offsetTime(qint64 ms, int offset) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offset)
        .toString(Qt::ISODateWithMs);
}

// For SQLite the native code is its result number, 13 being a full disk. PostgreSQL gives
// five-character codes instead, so the comparison cannot match an error of the server.
QString errorOf(const QSqlQuery& query) {
    const QSqlError error = query.lastError();
    // SQLite's own words for a full disk, which a station meets where its log fills the disk.
    if (error.nativeErrorCode() == QLatin1String("13")) {
        return QStringLiteral("磁盘已满（系统信息：%1）").arg(error.text().trimmed());
    }
    return error.text().trimmed();
}

// Numbers the Qt connection names. Qt keeps connections by name for the whole process, and adding
// a name again replaces the earlier connection, so each store needs a name of its own. The counter
// is atomic because stores may be opened on several threads.
QAtomicInt connections;

// How long a program waits for another that holds the file, as the busy timeout gives it.
constexpr int kBusyMs = 10000;

// Runs `statement`, waiting while another program holds the file. SQLite gives up at once,
// whatever its busy timeout, where two programs open a new file together and both would change
// its journal mode: the one that finds the other at it tries again.
bool execWaiting(QSqlQuery& query, const QString& statement) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (query.exec(statement)) {
            return true;
        }
        // 5 and 6 are SQLite's results for a busy and a locked database. Other errors would not go
        // away by waiting and are returned at once, with the query still holding the error for
        // errorOf().
        const QString code = query.lastError().nativeErrorCode();
        const bool busy = code == QLatin1String("5") || code == QLatin1String("6");
        // The time is looked at only after a failed try. A statement that has already waited out
        // the connection's own busy timeout of 10 s is therefore not tried again, while one
        // refused at once is repeated every 20 ms until 10 s have passed.
        if (!busy || waited.elapsed() >= kBusyMs) {
            return false;
        }
        QThread::msleep(20);
    }
}

// An empty text is stored as one, never as NULL.
QVariant bound(const QVariant& value) {
    // The text columns are NOT NULL, and a default-made QString would be bound as NULL and fail
    // the whole insert. Numbers and texts that are not null pass through unchanged.
    if (value.typeId() == QMetaType::QString && value.toString().isNull()) {
        return QStringLiteral("");
    }
    return value;
}

}  // namespace

QString RunRow::startedText() const {
    return offsetTime(startedMs, utcOffsetSeconds);
}

// Uses the offset of the start, so both texts of a run are on one clock even where the local
// offset changed in between. That is also why one offset, read back from the start, is enough to
// rebuild both.
QString RunRow::endedText() const {
    return offsetTime(endedMs, utcOffsetSeconds);
}

std::optional<ServerAddress> parseServerUrl(const QString& text, QString* error) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("postgresql") &&
                           url.scheme() != QLatin1String("postgres"))) {
        *error =
            QStringLiteral("--db-server %1 无效：应为 postgresql://主机[:端口]/数据库").arg(text);
        return std::nullopt;
    }
    // A password can stand in two places, before the host and as a key of the query. This covers
    // the first; the loop below covers the second with the same message.
    if (!url.password().isEmpty()) {
        *error = QStringLiteral(
            "--db-server 中不能写密码：请把密码写入 ~/.pgpass（或服务文件 pg_service.conf、"
            "环境变量 PGPASSFILE），命令行上的密码会被别人看到");
        return std::nullopt;
    }
    ServerAddress address;
    address.url = text;
    address.host = url.host();
    address.port = url.port();
    address.user = url.userName();
    // The path begins with a slash, which is not part of the name: "/line" gives "line". A URL
    // without a path gives an empty name.
    address.database = url.path().mid(1);
    QStringList options;
    // libpq's own keys of a URL's query: the host may be a socket's folder there.
    static const QStringList known{QStringLiteral("host"),
                                   QStringLiteral("port"),
                                   QStringLiteral("user"),
                                   QStringLiteral("dbname"),
                                   QStringLiteral("service"),
                                   QStringLiteral("sslmode"),
                                   QStringLiteral("sslrootcert"),
                                   QStringLiteral("application_name"),
                                   QStringLiteral("connect_timeout"),
                                   QStringLiteral("target_session_attrs")};
    bool timeoutGiven = false;
    // The values are decoded before they are checked, so a folder written as %2Ftmp arrives as
    // /tmp, and a separator written as %3B is still seen as ';' by the check below.
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("password")) {
            *error = QStringLiteral(
                "--db-server 中不能写密码：请把密码写入 ~/.pgpass（或服务文件 pg_service.conf、"
                "环境变量 PGPASSFILE），命令行上的密码会被别人看到");
            return std::nullopt;
        }
        // The options are later joined with ';' and handed to the driver as one text. A ';' or a
        // space inside a value would end that option early and start another, so neither is
        // accepted.
        if (!known.contains(key) || value.contains(u';') || value.contains(u' ')) {
            *error = QStringLiteral("--db-server %1 无效：不认识的参数 %2").arg(text, key);
            return std::nullopt;
        }
        if (key == QLatin1String("host")) {
            address.host = value;
        } else if (key == QLatin1String("port")) {
            address.port = value.toInt();
        } else if (key == QLatin1String("user")) {
            address.user = value;
        } else if (key == QLatin1String("dbname")) {
            address.database = value;
        } else {
            // The remaining keys have no field of their own and go on to libpq as options. A
            // timeout named in the URL is remembered, so that the default below is not added
            // beside it.
            timeoutGiven = timeoutGiven || key == QLatin1String("connect_timeout");
            options << QStringLiteral("%1=%2").arg(key, value);
        }
    }
    // A server that does not answer holds the station up no longer than this.
    if (!timeoutGiven) {
        options << QStringLiteral("connect_timeout=3");
    }
    address.options = options.join(u';');
    return address;
}

// Only names the file; openLocal() makes the folder. Qt derives the folder from the application's
// and organisation's names, so programs meant to share one store must set the same names before
// they call this.
QString defaultLocalPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("results.sqlite"));
}

Store::Store(QSqlDatabase db, bool server, QString where)
    : m_db(std::move(db)), m_server(server), m_where(std::move(where)) {}

// The order matters: the name is read while the handle still has it, and the handle is let go
// before removeDatabase(), since Qt warns and leaves users of the connection broken if a handle or
// query is still alive then. Queries on m_db must not outlive the store.
Store::~Store() {
    const QString name = m_db.connectionName();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

std::unique_ptr<Store> Store::openLocal(const QString& path, QString* error) {
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        *error = QStringLiteral("缺少 Qt 的 SQLite 驱动（QSQLITE），无法保存测试结果");
        return nullptr;
    }
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        *error =
            QStringLiteral("结果数据库 %1：无法创建文件夹 %2")
                .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(info.absolutePath()));
        return nullptr;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(
        QStringLiteral("QSQLITE"),
        QStringLiteral("kerv-results-%1").arg(connections.fetchAndAddOrdered(1)));
    db.setDatabaseName(path);
    // Another station's program may hold the file for a moment.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyMs));
    // The store is made before the connection is opened, so each failure below only has to return:
    // the destructor then closes the connection and takes its name out of Qt's list.
    std::unique_ptr<Store> store(new Store(db, false, QDir::toNativeSeparators(path)));
    // The store holds the connection alone, so that it is removed whole when the store goes.
    db = QSqlDatabase();
    if (!store->m_db.open()) {
        *error = QStringLiteral("结果数据库 %1 无法打开：%2")
                     .arg(store->m_where, store->m_db.lastError().text());
        return nullptr;
    }
    // A run killed at any point leaves the file whole; a power cut too, as each board's
    // transaction reaches the disk before the next begins.
    QSqlQuery pragma(store->m_db);
    // synchronous and foreign_keys hold for this connection only and are set at each opening. They
    // must come before prepareSchema(), because SQLite ignores a change to foreign_keys inside a
    // transaction; without it the reference from steps to runs would not be checked.
    for (const char* statement :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"}) {
        if (!execWaiting(pragma, QString::fromLatin1(statement))) {
            *error =
                QStringLiteral("结果数据库 %1 无法使用：%2").arg(store->m_where, errorOf(pragma));
            return nullptr;
        }
    }
    if (!store->prepareSchema(error)) {
        return nullptr;
    }
    return store;
}

std::unique_ptr<Store> Store::openServer(const ServerAddress& address, QString* error) {
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *error = QStringLiteral(
            "缺少 Qt 的 PostgreSQL 驱动（QPSQL）：无法连接服务器，结果留在本机，"
            "可用 kerv-ctl results export 导出");
        return nullptr;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(
        QStringLiteral("QPSQL"),
        QStringLiteral("kerv-results-%1").arg(connections.fetchAndAddOrdered(1)));
    db.setHostName(address.host);
    // A URL that names no port gives -1; the port is then left unset and libpq chooses it by its
    // own rules.
    if (address.port > 0) {
        db.setPort(address.port);
    }
    db.setDatabaseName(address.database);
    db.setUserName(address.user);
    db.setConnectOptions(address.options);
    std::unique_ptr<Store> store(new Store(db, true, address.url));
    // The store holds the connection alone, so that it is removed whole when the store goes.
    db = QSqlDatabase();
    if (!store->m_db.open()) {
        *error = QStringLiteral("服务器 %1 无法连接：%2")
                     .arg(address.url, store->m_db.lastError().text().trimmed());
        return nullptr;
    }
    // A server that answers but whose schema cannot be read or upgraded counts as a failed opening
    // too, so a returned store always has the schema this program writes.
    if (!store->prepareSchema(error)) {
        return nullptr;
    }
    return store;
}

// A version that cannot be read is reported as 0, the number below every finished schema.
int Store::schemaVersion() const {
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT version FROM kerv_schema")) || !query.next()) {
        return 0;
    }
    return query.value(0).toInt();
}

// In one transaction that holds every other program off (a second station opening the same
// server, or the same file, waits), so two never upgrade at once.
bool Store::prepareSchema(QString* error) {
    QSqlQuery query(m_db);
    // The message is put together before ROLLBACK runs on the same query, as that call replaces
    // the query's last error. The rollback also undoes tables already created, since both
    // databases keep schema changes inside the transaction: a store is upgraded whole or not at
    // all.
    const auto failed = [&](const QString& what) {
        *error = QStringLiteral("结果数据库 %1 的结构无法建立：%2").arg(m_where, what);
        query.exec(QStringLiteral("ROLLBACK"));
        return false;
    };
    // BEGIN IMMEDIATE takes SQLite's write lock before the version is read. With a plain BEGIN two
    // programs could both read the old version and only then compete for the upgrade.
    if (!query.exec(m_server ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"))) {
        return failed(errorOf(query));
    }
    // The server's plain BEGIN locks nothing, so this lock, on a number that every program must
    // use alike, makes the others wait. It is bound to the transaction and ends with COMMIT or
    // ROLLBACK.
    if (m_server && !query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7208343)"))) {
        return failed(errorOf(query));
    }
    int version = -1;
    // The table is looked up by name instead of being selected from, because a failed statement in
    // PostgreSQL makes the rest of the transaction unusable. A store without the table keeps
    // version -1.
    const bool exists =
        m_server ? query.exec(QStringLiteral("SELECT to_regclass('kerv_schema') IS NOT NULL")) &&
                       query.next() && query.value(0).toBool()
                 : query.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' "
                                             "AND name = 'kerv_schema'")) &&
                       query.next();
    if (exists) {
        if (!query.exec(QStringLiteral("SELECT version FROM kerv_schema")) || !query.next()) {
            return failed(errorOf(query));
        }
        version = query.value(0).toInt();
    }
    // A newer store is refused before anything is written, as this program cannot know what its
    // columns mean.
    if (version > kSchemaVersion) {
        return failed(QStringLiteral("它的结构版本为 %1，比本程序所知的 %2 新：请更新 kerv-ctl")
                          .arg(version)
                          .arg(kSchemaVersion));
    }
    // A new store (-1) starts at list 0 and runs both lists; a store at version 1 runs only the
    // second; one at version 2 runs none and skips the UPDATE below as well. kSchemaVersion must
    // equal the number of lists, or at() throws.
    for (int next = std::max(version, 0); next < kSchemaVersion; ++next) {
        for (const char* statement : upgrades().at(size_t(next))) {
            if (!query.exec(QString::fromLatin1(statement))) {
                return failed(
                    QStringLiteral("%1（%2）").arg(errorOf(query), QString::fromLatin1(statement)));
            }
        }
    }
    if (version != kSchemaVersion &&
        !query.exec(QStringLiteral("UPDATE kerv_schema SET version = %1").arg(kSchemaVersion))) {
        return failed(errorOf(query));
    }
    if (!query.exec(QStringLiteral("COMMIT"))) {
        return failed(errorOf(query));
    }
    return true;
}

// No value means that the question failed, which callers must keep apart from 0, a serial never
// tested here.
std::optional<int> Store::attempts(const QString& serial) const {
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM runs WHERE serial = ?"));
    query.addBindValue(serial);
    if (!query.exec() || !query.next()) {
        return std::nullopt;
    }
    return query.value(0).toInt();
}

// Writes the run and its steps together or not at all. Adding the same run id again succeeds
// without changing anything, so a caller unsure whether an earlier add arrived can simply repeat
// it.
bool Store::add(RunRow& run, QString* error, bool* added) {
    QSqlQuery query(m_db);
    const auto failed = [&](const QSqlQuery& failing) {
        *error = QStringLiteral("结果数据库 %1 写入失败：%2").arg(m_where, errorOf(failing));
        query.exec(QStringLiteral("ROLLBACK"));
        return false;
    };
    // For a local file the write lock is taken before the attempts are counted, so two programs
    // sharing the file cannot give one serial the same number.
    if (!query.exec(m_server ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"))) {
        return failed(query);
    }
    // Two runs kept for the serial make this one attempt 3. The number is written into the
    // caller's `run`. A run that already has a number, such as one read back from another store,
    // keeps it.
    if (run.attempt <= 0) {
        query.prepare(QStringLiteral("SELECT COUNT(*) FROM runs WHERE serial = ?"));
        query.addBindValue(run.serial);
        if (!query.exec() || !query.next()) {
            return failed(query);
        }
        run.attempt = query.value(0).toInt() + 1;
    }
    query.prepare(QStringLiteral("INSERT INTO runs (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                 "?, ?, ?, ?, ?, ?, ?) ON CONFLICT (uuid) DO NOTHING")
                      .arg(QLatin1String(kRunColumns)));
    for (const QVariant& value :
         QVariantList{run.uuid, run.serial, run.station, run.socket, run.port, run.adapter,
                      run.operatorName, run.plan, run.planSha256, run.paramsSha256,
                      run.programVersion, run.startedText(), run.startedMs, run.endedText(),
                      run.endedMs, run.verdict, run.attempt, run.firstFailed}) {
        query.addBindValue(bound(value));
    }
    if (!query.exec()) {
        return failed(query);
    }
    // No row affected means the id was already there. Its steps were committed with it then, and
    // inserting them again would break the key of run and seq, so they are passed over.
    const bool inserted = query.numRowsAffected() > 0;
    if (inserted) {
        QSqlQuery step(m_db);
        step.prepare(QStringLiteral(
            "INSERT INTO steps (run_uuid, seq, name, kind, section, attempt, outcome, measured, "
            "measured_json, limits, unit, message, started_ms, ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?)"));
        // The statement is prepared once and run for each step; after an exec, addBindValue()
        // begins again at the first placeholder. One failing step rolls back the run as well.
        for (const StepRow& each : run.steps) {
            for (const QVariant& value :
                 QVariantList{run.uuid, each.seq, each.name, each.kind, each.section, each.attempt,
                              each.outcome, each.measured, each.measuredJson, each.limits,
                              each.unit, each.message, each.startedMs, each.ms}) {
                step.addBindValue(bound(value));
            }
            if (!step.exec()) {
                return failed(step);
            }
        }
    }
    if (!query.exec(QStringLiteral("COMMIT"))) {
        return failed(query);
    }
    // Set only after COMMIT has succeeded; on failure the caller's value is left as it was.
    if (added) {
        *added = inserted;
    }
    return true;
}

// `where` goes into the SQL as it stands, so it must be text fixed in this file, with anything
// from outside passed in `values`. The runs come without their steps, and a failed query gives an
// empty list, just as no match does.
std::vector<RunRow> Store::selectRuns(const QString& where, const QVariantList& values) const {
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM runs %2").arg(QLatin1String(kRunColumns), where));
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    std::vector<RunRow> rows;
    if (!query.exec()) {
        return rows;
    }
    while (query.next()) {
        RunRow run;
        int column = 0;
        // Each call moves on one column, so the reads below must stay separate statements in the
        // order of kRunColumns.
        const auto text = [&] { return query.value(column++).toString(); };
        run.uuid = text();
        run.serial = text();
        run.station = text();
        run.socket = text();
        run.port = text();
        run.adapter = text();
        run.operatorName = text();
        run.plan = text();
        run.planSha256 = text();
        run.paramsSha256 = text();
        run.programVersion = text();
        // The start's text is read only for its offset; the exact moment comes from the
        // milliseconds in the next column.
        const QDateTime started = QDateTime::fromString(text(), Qt::ISODateWithMs);
        run.utcOffsetSeconds = started.offsetFromUtc();
        run.startedMs = query.value(column++).toLongLong();
        // Skips the text of the end, which endedText() makes anew from endedMs and the offset.
        ++column;
        run.endedMs = query.value(column++).toLongLong();
        run.verdict = text();
        run.attempt = query.value(column++).toInt();
        run.firstFailed = text();
        rows.push_back(run);
    }
    return rows;
}

// Appends to each run's steps, so the rows must arrive with none, as selectRuns() leaves them; a
// second call would double them.
void Store::readSteps(std::vector<RunRow>& rows) const {
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral(
        "SELECT seq, name, kind, section, attempt, outcome, measured, measured_json, limits, "
        "unit, message, started_ms, ms FROM steps WHERE run_uuid = ? ORDER BY seq"));
    for (RunRow& run : rows) {
        query.addBindValue(run.uuid);
        if (!query.exec()) {
            continue;
        }
        while (query.next()) {
            StepRow step;
            step.seq = query.value(0).toInt();
            step.name = query.value(1).toString();
            step.kind = query.value(2).toString();
            step.section = query.value(3).toString();
            step.attempt = query.value(4).toInt();
            step.outcome = query.value(5).toString();
            step.measured = query.value(6).toString();
            step.measuredJson = query.value(7).toString();
            step.limits = query.value(8).toString();
            step.unit = query.value(9).toString();
            step.message = query.value(10).toString();
            step.startedMs = query.value(11).toLongLong();
            step.ms = query.value(12).toLongLong();
            run.steps.push_back(step);
        }
    }
}

std::vector<RunRow> Store::history(const QString& serial) const {
    std::vector<RunRow> rows = selectRuns(
        QStringLiteral("WHERE serial = ? ORDER BY started_ms DESC, attempt DESC"), {serial});
    readSteps(rows);
    return rows;
}

// The run id settles the order of runs started in the same millisecond, so repeated calls list
// them alike.
std::vector<RunRow> Store::runs(qint64 sinceMs) const {
    std::vector<RunRow> rows =
        selectRuns(QStringLiteral("WHERE started_ms >= ? ORDER BY started_ms, uuid"), {sinceMs});
    readSteps(rows);
    return rows;
}

// A serial counts in the group of its first attempt: its first pass from that attempt, its
// final from its latest.
std::vector<YieldRow> Store::yield(GroupBy by, qint64 sinceMs) const {
    // Only the group's own column is read, in the order of the index on serial and start.
    QString column = QStringLiteral("''");
    switch (by) {
        case GroupBy::None:
            break;
        case GroupBy::Day:
            // The day is the date on the station's own clock, because the text was written with
            // its offset.
            column = QStringLiteral("substr(started, 1, 10)");
            break;
        case GroupBy::Station:
            column = QStringLiteral("station");
            break;
        case GroupBy::Plan:
            column = QStringLiteral("plan");
            break;
    }
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT serial, verdict = 'PASS', %1 FROM runs WHERE started_ms "
                                 ">= ? ORDER BY serial, started_ms")
                      .arg(column));
    query.addBindValue(sinceMs);
    // The map returns the groups sorted by name, which puts days in date order. Its elements also
    // stay where they are when others are added, so `group` below remains valid.
    std::map<QString, YieldRow> groups;
    if (!query.exec()) {
        return {};
    }
    QString serial;
    YieldRow* group = nullptr;
    bool lastPassed = false;
    int attempts = 0;
    // The latest attempt is known only when the serial's rows end, so the final counts are added
    // here: at each change of serial, and once more after the loop for the last one. Before the
    // first row there is no group and nothing is added.
    const auto close = [&] {
        if (group) {
            group->finalPass += lastPassed ? 1 : 0;
            group->retested += attempts > 1 ? 1 : 0;
        }
    };
    while (query.next()) {
        const QString next = query.value(0).toString();
        const bool passed = query.value(1).toBool();
        // The rows come sorted by serial, so a new value means a new serial. Example by station: a
        // serial fails at A and then passes at B. All of it counts under A: serials 1, firstPass
        // 0, finalPass 1, retested 1, runs 2; B gets nothing from it.
        if (!group || next != serial) {
            close();
            serial = next;
            const QString key = query.value(2).toString();
            group = &groups[key];
            group->group = key;
            ++group->serials;
            group->firstPass += passed ? 1 : 0;
            attempts = 0;
        }
        ++attempts;
        ++group->runs;
        lastPassed = passed;
    }
    close();
    std::vector<YieldRow> rows;
    for (const auto& [key, row] : groups) {
        rows.push_back(row);
    }
    return rows;
}

// Counts runs, not serials: a board that fails at the same step twice adds 2. Runs without a
// failed step have an empty text there and are left out; equal counts are ordered by the step's
// name.
std::vector<ParetoRow> Store::pareto(qint64 sinceMs) const {
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral(
        "SELECT first_failed, COUNT(*) FROM runs WHERE first_failed <> '' AND started_ms >= ? "
        "GROUP BY first_failed ORDER BY COUNT(*) DESC, first_failed"));
    query.addBindValue(sinceMs);
    std::vector<ParetoRow> rows;
    if (query.exec()) {
        while (query.next()) {
            rows.push_back({query.value(0).toString(), query.value(1).toInt()});
        }
    }
    return rows;
}

Totals Store::totals() const {
    QSqlQuery query(m_db);
    Totals totals;
    if (query.exec(QStringLiteral(
            "SELECT COUNT(*), SUM(CASE WHEN sent = 0 THEN 1 ELSE 0 END) FROM runs")) &&
        query.next()) {
        totals.runs = query.value(0).toInt();
        // On the server `sent` keeps its default of 0, since add() never writes it, so counting
        // there would show every run as waiting. In an empty store SUM gives NULL, which toInt()
        // turns into 0.
        totals.waiting = m_server ? 0 : query.value(1).toInt();
    }
    return totals;
}

// Asks for the oldest first in the order of the partial index runs_unsent, which holds only unsent
// rows and so stays small as the store grows. `limit` bounds how many runs are held in memory with
// their steps.
std::vector<RunRow> Store::waiting(int limit) const {
    std::vector<RunRow> rows =
        selectRuns(QStringLiteral("WHERE sent = 0 ORDER BY started_ms LIMIT %1").arg(limit), {});
    readSteps(rows);
    return rows;
}

// To be called only once the record is kept on the server, as waiting() no longer returns it
// afterwards. An id that is not in the store changes nothing and still gives true.
bool Store::markSent(const QString& uuid, QString* error) {
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE runs SET sent = 1 WHERE uuid = ?"));
    query.addBindValue(uuid);
    if (!query.exec()) {
        *error = QStringLiteral("结果数据库 %1 写入失败：%2").arg(m_where, errorOf(query));
        return false;
    }
    return true;
}

}  // namespace Results
