// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>

#include "ctl/part.h"
#include "ctl/replay.h"

namespace Ctl {

// replay FILE: the record's frames sent again in order, each once the answer to the one before
// has come or been waited for, and not before its recorded time after the first (unless
// --fast); each answer compared with the record's.
class ReplayPart : public Part {
public:
    using Part::Part;
    void start() override;

private:
    void send(size_t index);
    void done();

    QElapsedTimer m_clock;  // since the first frame replayed
    ReplayFindings m_findings;
};

}  // namespace Ctl
