// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "ctl/job.h"

// kerv-ctl's command line, read whole before any port is touched: a command line or a value
// that cannot be read ends the program with nothing sent.
namespace Ctl {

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
