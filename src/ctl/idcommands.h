// SPDX-License-Identifier: MIT
#pragma once

#include "ctl/part.h"

namespace Ctl {

// id: the device ID the one board on the line reports.
class ReadIdPart : public Part {
public:
    using Part::Part;
    void start() override;
};

// set-id N: the board's new ID, read back and answered at.
class SetIdPart : public Part {
public:
    using Part::Part;
    void start() override;
};

}  // namespace Ctl
