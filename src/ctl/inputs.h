// SPDX-License-Identifier: MIT
#pragma once

#include "ctl/part.h"

namespace Ctl {

// inputs: IN1 to IN4 as the board reports them.
class InputsPart : public Part {
public:
    using Part::Part;
    void start() override;
};

}  // namespace Ctl
