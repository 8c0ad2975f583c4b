// SPDX-License-Identifier: MIT
#include "send/setter.h"

namespace Ctl {

namespace {

// Turns motor frames into setters, functions that build and send their frame when given a target,
// keeping the order of the frames.
std::vector<Setter> sendingAll(const std::vector<MotorFrame>& frames) {
    std::vector<Setter> setters;
    for (const MotorFrame& frame : frames) {
        setters.push_back(sending(frame));
    }
    return setters;
}

}  // namespace

Setter sending(const MotorFrame& frame) {
    // The closure holds its own copy of the builder, so it can outlive `frame`; the address is
    // read at each send.
    return {frame.channel, [build = frame.build](const Module1::Target& to) {
                return Module1::SendBuilt(to, build(to.addressee()));
            }};
}

std::vector<Setter> settersFor(const std::vector<Key>& keys, const Values& values, qint16 channel) {
    return sendingAll(framesFor(keys, values, channel));
}

std::vector<Setter> writeSetters(const ParamSet& set) {
    return sendingAll(writeFrames(set));
}

}  // namespace Ctl
