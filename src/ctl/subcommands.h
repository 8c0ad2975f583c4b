// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "ctl/job.h"
#include "send/sender.h"

// kerv-ctl's subcommands, one row each: the parser finds a command and reads its arguments
// through its row, --help lists the rows in order, and a session runs the row's function. A new
// subcommand is a row here and, where it is more than one frame, its function in Session.
namespace Ctl {

class Session;

struct Subcommand {
    const char* name;
    Command command;
    const char* usage;
    const char* description;
    // The command's own arguments into `job`; an error in words, or empty.
    std::function<QString(Job& job, const QString& name, const QStringList& args)> read;
    // What a session runs for it; null for a command that needs no port (ports).
    void (Session::*run)();
    // A command of one frame (run is Session::sendOne): its sender.
    std::function<Module1::SendResult(const Module1::Target& to, const Job& job)> frame;
};

// Every subcommand, in the order --help lists them.
const std::vector<Subcommand>& subcommands();
// The row of `command`.
const Subcommand& subcommandOf(Command command);

}  // namespace Ctl
