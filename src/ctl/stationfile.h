// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ctl/plan.h"

// A station as its engineer sets it up once: a TOML file, read by the plans' reader, that names
// the station, its plan, the pattern of its serial numbers, its record files and its sockets.
// The whole file and its plan are read and checked before any port is opened.
namespace Ctl {

struct StationSocket {
    QString name;
    QString port;    // as the file gives it: a number, a device path, a by-id name, COM3
    QString device;  // as the link opens it: a number's device, anything else as given
    int id = 1;      // the device address of the socket's board
    int line = 0;    // of its [[socket]] in the file
};

struct StationFile {
    QString path;  // of the file, absolute
    QString name;
    QString planPath;  // absolute
    // The plan, read and checked, with the station's retest limit in place of its own where
    // the station gives one.
    std::shared_ptr<const Plan> plan;
    QString serialPattern;  // a regular expression, anchored as written; empty: any serial
    QString log;            // a CSV file; empty: none
    QString junit;          // a folder, one JUnit file a board; empty: none
    QString report;         // a folder, one JSON file a board; empty: none
    std::vector<StationSocket> sockets;
    std::optional<int> retestLimit;
    QString passwordHash;    // "sha256:SALT:HASH" in hexadecimal; empty: no engineer's lock
    QString dbServer;        // the line's PostgreSQL server as a URL; empty: none
    bool holdPorts = false;  // an idle socket keeps its port open
};

struct StationFileRead {
    std::optional<StationFile> station;
    QString error;  // the file, the line and the cause, as plans name them
};

StationFileRead readStationFile(const QString& path);

// The keys a station file may hold and those of its [[socket]] tables, for the help:
// "name、plan、…", "name、port、id".
std::pair<QString, QString> stationFileKeys();

// Why `serial` cannot be tested at this station (empty, or not of its pattern); empty when it
// can.
QString serialRefusal(const StationFile& station, const QString& serial);

// The engineer's lock: a salted SHA-256 of the password, never the password itself. A guard
// against mistakes on the floor, not a security system: whoever may edit the station file may
// change it.
QString engineerPasswordHash(const QString& password);
// True where the station has no lock, or `typed` is its password.
bool engineerPasswordMatches(const StationFile& station, const QString& typed);

// The socket whose port is `port`, as kerv-ctl's jobs name ports; null for none.
const StationSocket* socketOf(const StationFile& station, const QString& port);

// kerv-ctl password: reads the password from standard input (twice, unseen, at a terminal) and
// prints the station file's engineer_password line; the exit status.
int runPassword();

// Whether kerv-ctl test's --station value names a station file rather than a station: it ends
// in .toml (in any case) or names a regular file.
bool isStationFilePath(const QString& value);

}  // namespace Ctl
