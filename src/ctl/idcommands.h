// SPDX-License-Identifier: MIT
#pragma once

#include "ctl/boardops.h"
#include "ctl/part.h"

namespace Ctl {

// A command whose result is the ID the board reported.
class IdCommand : public Part {
public:
    using Part::Part;

protected:
    // The ID, and `said` of it (its %1), or the operation's failure.
    void report(const OpResult& result, const QString& said);
};

// id: the device ID the one board on the line reports.
class ReadIdPart : public IdCommand {
public:
    using IdCommand::IdCommand;
    void start() override;
};

// set-id N: the board's new ID, read back and answered at.
class SetIdPart : public IdCommand {
public:
    using IdCommand::IdCommand;
    void start() override;
};

}  // namespace Ctl
