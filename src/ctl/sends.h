// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

#include "ctl/part.h"
#include "send/sender.h"

namespace Ctl {

// How a command of one frame sends it, given the job.
using FrameSender = std::function<Module1::SendResult(const Module1::Target& to, const Job& job)>;

// A command of one frame (run, stop, the modes, led...): the frame and the board's answer, if
// any, are its result.
MakePart sendPart(FrameSender sender);

}  // namespace Ctl
