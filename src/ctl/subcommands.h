// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "ctl/job.h"
#include "ctl/part.h"

// kerv-ctl's subcommands, one row each: the parser finds a command and reads its arguments
// through its row, --help lists the rows in order, and a session runs the row's part on each
// port. A new subcommand is a row here and, where it is more than one frame, its part in a file
// of its own.
namespace Ctl {

struct Subcommand {
    const char* name;
    Command command;
    const char* usage;
    const char* description;
    // The command's own arguments into `job`; an error in words, or empty.
    std::function<QString(Job& job, const QString& name, const QStringList& args)> read;
    // What a session runs on each port; null for test, which the session runs as the station,
    // and for the commands that open no port (decode, results, ports).
    MakePart part;
};

// Every subcommand, in the order --help lists them.
const std::vector<Subcommand>& subcommands();
// The row of `command`.
const Subcommand& subcommandOf(Command command);

}  // namespace Ctl
