// SPDX-License-Identifier: MIT
#include "send/sender.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>

namespace Module1 {

// Holds the send step: a built frame goes out through a port, and the caller learns how that went.
// Each sender for a board command passes its target's addressee and its own values to the matching
// builder, then gives the result to SendBuilt. SendBuilt returns a refusal at once or goes on to
// SendFrame, which copies the frame to this shared buffer, makes the checksum, writes and pauses.
// The buffer belongs to the latest send, so nothing may count on its contents once another send
// has begun.
Frame SendBuf{};
qint16 PauseMs = 0;

namespace {

// `param` stays None here; it is filled only for a refused conversion.
SendResult linkFailed(const LinkOutcome& outcome) {
    SendResult result;
    result.status = SendResult::Status::LinkFailed;
    result.link = outcome;
    return result;
}

// The one write of the frame in SendBuf.
SendResult writeFrame(CommControl* port) {
    // A target without a port gives the NotOpen error, so callers handle it like any other link
    // failure.
    if (!port) {
        LinkOutcome outcome;
        outcome.error = LinkError::NotOpen;
        return linkFailed(outcome);
    }
    const LinkOutcome outcome = port->Output(FrameBytes(SendBuf));
    if (!outcome.ok()) {
        return linkFailed(outcome);
    }
    // The default result has status Sent.
    return {};
}

}  // namespace

SendResult SendFrame(const Target& target, const Frame& frame) {
    SendBuf = frame;
    // The checksum is made on the copy, after the assignment and before the write: the caller's
    // frame stays as it was, and the bytes sent carry a sum that matches them.
    MakeCheckSum(SendBuf);
    const SendResult result = writeFrame(target.port);
    // The pause also follows a failed write. The result is already in a local, so a send started
    // by an event handled during the pause may refill SendBuf without changing what is returned
    // here.
    DelayMs(PauseMs);
    return result;
}

SendResult SendBuilt(const Target& target, const Built& built) {
    // An empty `frame` means the builder refused a value; the test also guards the dereference
    // below.
    if (!built.frame) {
        SendResult result;
        result.status = SendResult::Status::ConversionFailed;
        result.param = built.refused;
        return result;
    }
    return SendFrame(target, *built.frame);
}

void DelayMs(double ms) {
    QElapsedTimer timer;
    timer.start();
    // elapsed() counts whole milliseconds, so 2.5 ends at a reading of 3. For 0 the test 0 < 0
    // fails at once and no event is processed. Events handled in the loop can run other code of
    // the program before this returns.
    while (double(timer.elapsed()) < ms) {
        QCoreApplication::processEvents();
    }
}

SendResult SendStepAngle(const Target& target, qint16 channel, qint16 microsteps,
                         qint16 stepAngle100) {
    return SendBuilt(target, BuildStepAngle(target.addressee(), channel, microsteps, stepAngle100));
}
SendResult SendReadArrived(const Target& target) {
    return SendBuilt(target, BuildReadArrived(target.addressee()));
}
SendResult SendDistance(const Target& target, qint16 channel, double distance) {
    return SendBuilt(target, BuildDistance(target.addressee(), channel, distance));
}
SendResult SendStartFreq(const Target& target, qint16 channel, qint16 direction, qint16 startFreq) {
    return SendBuilt(target, BuildStartFreq(target.addressee(), channel, direction, startFreq));
}
SendResult SendSpeed(const Target& target, qint16 channel, double speed, qint16 accFreq) {
    return SendBuilt(target, BuildSpeed(target.addressee(), channel, speed, accFreq));
}
SendResult SendStop(const Target& target, qint16 channel) {
    return SendBuilt(target, BuildStop(target.addressee(), channel));
}
SendResult SendForward(const Target& target, qint16 channel) {
    return SendBuilt(target, BuildForward(target.addressee(), channel));
}
SendResult SendReverse(const Target& target, qint16 channel) {
    return SendBuilt(target, BuildReverse(target.addressee(), channel));
}
SendResult SendRun(const Target& target, qint16 channel) {
    return SendBuilt(target, BuildRun(target.addressee(), channel));
}
SendResult SendRunMode(const Target& target, quint8 mode) {
    return SendBuilt(target, BuildRunMode(target.addressee(), mode));
}
SendResult SendStopMode(const Target& target, quint8 mode) {
    return SendBuilt(target, BuildStopMode(target.addressee(), mode));
}
SendResult SendHomingMode(const Target& target, quint8 homing) {
    return SendBuilt(target, BuildHomingMode(target.addressee(), homing));
}
SendResult SendIo(const Target& target, Wire::IoFunction function) {
    return SendBuilt(target, BuildIo(target.addressee(), function));
}
SendResult SendMode5Type(const Target& target, quint8 type) {
    return SendBuilt(target, BuildMode5Type(target.addressee(), type));
}
SendResult SendSaveData(const Target& target) {
    return SendBuilt(target, BuildSaveData(target.addressee()));
}
SendResult SendReadData(const Target& target) {
    return SendBuilt(target, BuildReadData(target.addressee()));
}
SendResult SendSetId(const Target& target, quint8 newId) {
    return SendBuilt(target, BuildSetId(target.addressee(), newId));
}
SendResult SendReadId(const Target& target) {
    return SendBuilt(target, BuildReadId(target.addressee()));
}

}  // namespace Module1
