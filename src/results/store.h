// SPDX-License-Identifier: MIT
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "results/record.h"

// The results store: a station's own SQLite file, or the line's PostgreSQL database, with one
// schema. Each board is one transaction; a record is kept once under its run id however often
// it arrives.
namespace Results {

// The schema's version that this program writes; an older one is upgraded on open.
constexpr int kSchemaVersion = 2;

// Where the line's server is: a postgresql:// URL without a password; the user, host, port and
// password may come from libpq's own places (~/.pgpass, the service file, PG* variables).
struct ServerAddress {
    QString host;
    int port = -1;
    QString database;
    QString user;
    QString options;  // libpq's connection options, "key=value" separated by ';'
    QString url;      // as given, for messages
};
// The address, or why the URL cannot be used (a password in it, among others).
std::optional<ServerAddress> parseServerUrl(const QString& url, QString* error);

// The default file: results.sqlite in the platform's folder for the program's data.
QString defaultLocalPath();

struct YieldRow {
    QString group;  // the day, station or plan; empty for all
    int serials = 0;
    int firstPass = 0;  // serials whose first attempt passed
    int finalPass = 0;  // serials whose latest attempt passed
    int retested = 0;   // serials tested more than once
    int runs = 0;
};

struct ParetoRow {
    QString step;
    int count = 0;
};

struct Totals {
    int runs = 0;
    int waiting = 0;  // not yet on the server
};

enum class GroupBy { None, Day, Station, Plan };

class Store {
public:
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens the file (creating it and its folder), creates or upgrades its schema.
    static std::unique_ptr<Store> openLocal(const QString& path, QString* error);
    // Connects to the server and creates or upgrades its schema.
    static std::unique_ptr<Store> openServer(const ServerAddress& address, QString* error);

    bool isServer() const { return m_server; }
    QString where() const { return m_where; }
    int schemaVersion() const;

    // The board in one transaction, numbered as the serial's next attempt where `run.attempt`
    // is 0; a run id already kept is left as it is (returns true, `*added` false).
    bool add(RunRow& run, QString* error, bool* added = nullptr);
    // How many attempts the serial has used; none when the store could not be asked.
    std::optional<int> attempts(const QString& serial) const;

    // Every attempt of the serial, newest first, with their steps.
    std::vector<RunRow> history(const QString& serial) const;
    // sinceMs: from that time on (0: all).
    std::vector<YieldRow> yield(GroupBy by, qint64 sinceMs) const;
    std::vector<ParetoRow> pareto(qint64 sinceMs) const;
    std::vector<RunRow> runs(qint64 sinceMs) const;
    Totals totals() const;

    // The local records not yet on the server, oldest first.
    std::vector<RunRow> waiting(int limit) const;
    bool markSent(const QString& uuid, QString* error);

private:
    Store(QSqlDatabase db, bool server, QString where);
    bool prepareSchema(QString* error);
    void readSteps(std::vector<RunRow>& rows) const;
    std::vector<RunRow> selectRuns(const QString& where, const QVariantList& values) const;

    QSqlDatabase m_db;
    bool m_server = false;
    QString m_where;
};

}  // namespace Results
