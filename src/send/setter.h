// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <vector>

#include "protocol/paramset.h"
#include "send/sender.h"

// The frames of the parameter sets on their way to a port: each built for the target it is
// sent to, then sent. The namespace is kerv-ctl's, as the parameter sets' is.
namespace Ctl {

// A sender with its values bound in, given the target when it is sent.
using Send = std::function<Module1::SendResult(const Module1::Target&)>;
// One frame for a motor: the channel it is for and its sender.
struct Setter {
    qint16 channel = 0;
    Send send;
};

// The frame built for the target's address and motor channel, then sent.
Setter sending(const MotorFrame& frame);
// framesFor and writeFrames, each frame sent.
std::vector<Setter> settersFor(const std::vector<Key>& keys, const Values& values, qint16 channel);
std::vector<Setter> writeSetters(const ParamSet& set);

}  // namespace Ctl
