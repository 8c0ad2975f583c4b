// SPDX-License-Identifier: MIT
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>

#include "ctl/decode.h"
#include "ctl/replay.h"
#include "protocol/paramset.h"
#include "protocol/wire.h"

// What kerv-ctl is asked to do, read from its command line before any port is touched: a
// command line or a value that cannot be read ends the program with nothing sent.
namespace Ctl {

struct Plan;
struct StationFile;

// Exit statuses; with several ports the program exits with the highest of them.
enum Status : int {
    kOk = 0,
    kCheckFailed = 1,  // the board answered, but not as it must (read-back, ID)
    kBadCommandLine = 2,
    kNoAnswer = 3,
    kPortFailed = 4,
    kInterrupted = 130,  // as shells report Ctrl+C
};

enum class Command {
    Id,
    SetId,
    Params,
    Set,
    Run,
    Stop,
    Forward,
    Reverse,
    Homing,
    RunMode,
    StopMode,
    Mode5,
    Save,
    Led,
    Oc1,
    Inputs,
    Arrived,
    Watch,
    Scan,
    Apply,
    Test,
    Decode,
    Replay,
    Ports,
    Results,
    Password,
};

struct Job {
    QStringList ports;                  // device paths, or port numbers as the console reads them
    quint8 id = 1;                      // the device address in the frames
    std::map<QString, quint8> portIds;  // a port's own address, given after its --port
    int motor = 1;
    bool motorGiven = false;
    qint64 timeoutMs = 0;  // 0: the receive layer's own
    bool json = false;
    bool stats = false;  // the line's statistics of each port, at the end
    QString trace;
    Command command = Command::Id;
    quint8 byteValue = 0;                   // set-id, the four modes
    bool on = false;                        // led, oc1
    Values values;                          // set
    bool verify = true;                     // set: read back what was set
    std::map<QString, ParamSet> paramSets;  // apply: the set of each port
    bool withId = false;
    bool save = false;
    bool check = false;  // apply: the frames shown, none sent
    int scanFirst = 0;
    int scanLast = 0;
    std::shared_ptr<const Plan> plan;  // test: the plan, read and checked
    QStringList serials;               // test: one a port, in the ports' order
    QString station;
    std::shared_ptr<const StationFile> stationFile;  // test --station FILE: its sockets, records
    QString operatorName;
    QString junit;  // test: the files of the records
    QString report;
    QString log;
    qint64 returnWaitMs = 5000;       // test: how long the end section waits for a lost port
    QList<DecodeItem> decodeItems;    // decode
    std::vector<Recorded> recorded;   // replay: the record's frames and their answers
    QString recordedPort;             // replay: the record's port they are taken from (--from)
    bool fast = false;                // replay: not at the recorded spacing
    std::vector<IgnoreRule> ignore;   // replay
    QString inputNotice;              // decode, replay: a capture read only in part
    QString db;                       // test, results: the local results store (empty: default)
    QString dbServer;                 // test, results: the line's PostgreSQL server, as a URL
    QString resultsAction;            // results: history, yield, pareto, export, status, push...
    QString resultsArgument;          // results: history's serial, ingest's file
    QString groupBy;                  // results yield: day, station, plan or empty
    qint64 sinceMs = 0;               // results: from then on
    bool csv = false;                 // results export
    QMap<QString, int> usedAttempts;  // test: each serial's attempts in the results store

    qint16 channel() const { return Wire::motorChannel(motor); }
    quint8 idFor(const QString& port) const {
        const auto own = portIds.find(port);
        return own == portIds.end() ? id : own->second;
    }
};

// The frames apply sends on `port`, in order: the set's parameter frames, the device ID's
// (--with-id), the read-back and, once that agrees, the saves (--save).
QList<QByteArray> applyFrames(const Job& job, const QString& port);

// Why `address` given as `what` cannot be used: it is a marker of the ID frames.
QString markerError(const QString& what, qint32 address);

// What --help prints.
QString helpText();
// What "kerv-ctl COMMAND --help" and "kerv-ctl help COMMAND" print: the command's usage and
// description; for test also every kind of step a plan may hold, with its keys.
QString commandHelpText(Command command);

// The job, or what is wrong with the command line (the program then exits with
// kBadCommandLine); "--help" and "--version" give no job and no error.
struct Parsed {
    std::optional<Job> job;
    QString error;
    bool help = false;
    std::optional<Command> helpCommand;  // the command whose help was asked for
    bool version = false;
    bool json = false;  // --json was given, the command line read or not
};
Parsed parseCommandLine(const QStringList& arguments);

}  // namespace Ctl
