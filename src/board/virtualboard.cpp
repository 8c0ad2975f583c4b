// SPDX-License-Identifier: MIT
#include "board/virtualboard.h"

#include <QByteArrayView>
#include <algorithm>
#include <cmath>

namespace {

// The protocol's numbers, typed here from the board's documentation rather than taken from
// the console's protocol layer: the board is the console's independent counterpart, so a
// wrong number on either side shows as a failed exchange instead of agreeing with itself.
constexpr char kFrameHeader[] = {'\xFF', '\xAA'};
// Answers open with 0xFF 0xEF and frames with 0xFF 0xAA, so takeFrames() does not take an answer's
// header for a frame's.
constexpr quint8 kAnswerHeader0 = 0xFF;
constexpr quint8 kAnswerHeader1 = 0xEF;

constexpr quint8 kCodeStepAngle = 0x01;
constexpr quint8 kCodeReadArrived = 0x02;
constexpr quint8 kCodeDistance = 0x03;
constexpr quint8 kCodeStartFreq = 0x04;
constexpr quint8 kCodeSpeed = 0x05;
constexpr quint8 kCodeStop = 0x06;
constexpr quint8 kCodeForward = 0x07;
constexpr quint8 kCodeReverse = 0x08;
constexpr quint8 kCodeRun = 0x09;
constexpr quint8 kCodeRunMode = 0x0A;
constexpr quint8 kCodeStopMode = 0x0B;
constexpr quint8 kCodeHomingOrIo = 0x0C;
constexpr quint8 kCodeMode5Type = 0x0D;
constexpr quint8 kCodeSave = 0x0E;
constexpr quint8 kCodeReadData = 0x0F;

constexpr quint8 kIoSelector = 0x05;
constexpr quint8 kIoReadIn3In4 = 8;
// Also the highest function handleIo() accepts.
constexpr quint8 kIoReadIn1In2 = 9;

constexpr quint8 kStopModeSlow = 1;

// QByteArray holds char, which may be signed: without the cast 0xFF could read as -1, failing
// comparisons and spoiling the shifts that join bytes into words.
quint8 at(const QByteArray& bytes, int i) {
    return quint8(bytes.at(i));
}

// The low eight bits of the sum of the first `count` bytes, header included. FF AA 01 03 09 and
// four zeros add up to 0x1B6, so the tenth byte must be 0xB6.
quint8 checksum(const QByteArray& bytes, int count) {
    unsigned sum = 0;
    for (int i = 0; i < count; ++i) {
        sum += at(bytes, i);
    }
    return quint8(sum & 0xFF);
}

// Channels 3 and 4 are the motors the console selects; 1 and 2 are the same motors as
// the hidden per-channel buttons name them.
int motorOfChannel(quint8 channel) {
    switch (channel) {
        case 1:
        case 3:
            return 0;
        case 2:
        case 4:
            return 1;
        default:
            return -1;
    }
}

// The state byte of an input-state answer: 0x0F the first input of the pair active,
// 0xF0 the second, 0xFF both.
quint8 inputPairState(bool first, bool second) {
    return quint8((first ? 0x0F : 0x00) | (second ? 0xF0 : 0x00));
}

QString hex(quint8 value) {
    return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
}

// Low byte first, the order in which handleMotorCommand() reads words: 300 (0x012C) is stored as
// 0x2C, 0x01. Byte i + 1 must exist in `out`.
void put16(QByteArray& out, int i, quint16 value) {
    out[i] = char(value & 0xFF);
    out[i + 1] = char((value >> 8) & 0xFF);
}

}  // namespace

// A field added to Motor must be compared here too, or sets that differ only in it count as equal.
// The comparison of Parameters rests on this one.
bool VirtualBoard::Motor::operator==(const Motor& o) const {
    return microsteps == o.microsteps && stepAngle100 == o.stepAngle100 && distance == o.distance &&
           direction == o.direction && startFreq == o.startFreq && accFreq == o.accFreq &&
           speed == o.speed && runMode == o.runMode && stopMode == o.stopMode &&
           homing == o.homing && mode5Type == o.mode5Type;
}

bool VirtualBoard::Parameters::operator==(const Parameters& o) const {
    return motors == o.motors && deviceId == o.deviceId;
}

// Both sets get the address, so a powerCycle() before any save comes back to it and not to the
// default 1.
VirtualBoard::VirtualBoard(quint8 deviceId, QObject* parent) : QObject(parent) {
    m_saved.deviceId = deviceId;
    m_current = m_saved;
}

void VirtualBoard::feed(const QByteArray& bytes) {
    m_pending.append(bytes);
    takeFrames();
}

// Each pass drops garbage, takes one whole frame, or returns to wait for more bytes. A pass that
// loops again has removed at least one byte, so the loop ends; what is left in m_pending is the
// start of a possible frame.
void VirtualBoard::takeFrames() {
    // The size is given because the array has no terminating zero.
    const QByteArrayView header(kFrameHeader, sizeof kFrameHeader);
    for (;;) {
        const qsizetype start = m_pending.indexOf(header);
        if (start < 0) {
            // A final 0xFF may be the first half of a header still on its way.
            const qsizetype garbage = m_pending.size() - (m_pending.endsWith('\xFF') ? 1 : 0);
            if (garbage > 0) {
                emit frameRejected(m_pending.left(garbage), QStringLiteral("no frame header"));
                m_pending.remove(0, garbage);
            }
            return;
        }
        if (start > 0) {
            emit frameRejected(m_pending.left(start), QStringLiteral("no frame header"));
            // From here on the header is at index 0, which the frame's fixed byte positions rely
            // on.
            m_pending.remove(0, start);
        }
        if (m_pending.size() < kFrameSize) {
            return;
        }
        const QByteArray frame = m_pending.left(kFrameSize);
        const quint8 expected = checksum(frame, kFrameSize - 1);
        if (at(frame, kFrameSize - 1) != expected) {
            // The header may have been garbage and a real frame may start inside it.
            const qsizetype next = m_pending.indexOf(header, 1);
            qsizetype drop = kFrameSize;
            if (next >= 0) {
                // With another header at index 4 only 4 bytes go, and the next pass starts there;
                // with one at index 13 the whole 10 go, and the rest is reported as garbage.
                drop = std::min<qsizetype>(next, kFrameSize);
            } else if (at(frame, kFrameSize - 1) == 0xFF) {
                // The last byte may be the first half of the next header, its 0xAA still to come,
                // so it stays.
                drop = kFrameSize - 1;
            }
            emit frameRejected(m_pending.left(drop),
                               QStringLiteral("bad checksum %1, expected %2")
                                   .arg(hex(at(frame, kFrameSize - 1)), hex(expected)));
            m_pending.remove(0, drop);
            continue;
        }
        // Removed before it is handled, so a slot that calls feed() during the signals below does
        // not meet this frame again.
        m_pending.remove(0, kFrameSize);
        handleFrame(frame);
    }
}

// The order of the checks matters. The two address commands carry a marker in the address byte, so
// they come before the comparison with the board's own address. Input/output comes before the
// channel check, which would refuse its channel 0.
void VirtualBoard::handleFrame(const QByteArray& frame) {
    const quint8 address = at(frame, 2);
    if (address == kSetIdMarker) {
        emit frameAccepted(frame);
        // Only the current set changes: without a save command the next powerCycle() brings the
        // old address back.
        m_current.deviceId = at(frame, 3);
        // Answered from the new address.
        emit answerReady(answer(at(frame, 3), 0x00));
        return;
    }
    if (address == kReadIdMarker) {
        emit frameAccepted(frame);
        QByteArray out(kAnswerSize, '\0');
        out[0] = char(kAnswerHeader0);
        out[1] = char(kAnswerHeader1);
        // The marker stands where other answers carry the address; the address itself follows in
        // byte 3.
        out[2] = char(kReadIdMarker);
        out[3] = char(m_current.deviceId);
        emit answerReady(out);
        return;
    }
    // A frame for another address is reported but gets no answer.
    if (address != m_current.deviceId) {
        emit frameRejected(frame, QStringLiteral("addressed to %1, this board is %2")
                                      .arg(address)
                                      .arg(m_current.deviceId));
        return;
    }
    const quint8 channel = at(frame, 3);
    const quint8 code = at(frame, 4);
    // Code 0x0C has two meanings: on channel 0 it is input/output, on a motor's channel it sets
    // homing.
    if (code == kCodeHomingOrIo && channel == 0) {
        if (!handleIo(frame)) {
            emit frameRejected(frame, QStringLiteral("unknown input/output function"));
        }
        return;
    }
    if (code < kCodeStepAngle || code > kCodeReadData) {
        emit frameRejected(frame, QStringLiteral("unknown command %1").arg(hex(code)));
        return;
    }
    const int motor = motorOfChannel(channel);
    if (motor < 0) {
        emit frameRejected(frame, QStringLiteral("no motor on channel %1").arg(channel));
        return;
    }
    handleMotorCommand(frame, motor);
}

// Expects a frame that handleFrame() has checked and a motor index of 0 or 1. The two reading
// commands send their own answer and return; the others break out of the switch to the common
// acknowledgement at the end.
void VirtualBoard::handleMotorCommand(const QByteArray& frame, int motor) {
    const quint8 channel = at(frame, 3);
    const quint8 code = at(frame, 4);
    Motor& m = m_current.motors[size_t(motor)];
    const auto word = [&frame](int i) { return quint16(at(frame, i) | (at(frame, i + 1) << 8)); };
    // Drops the value if it belongs to the setting chosen with setIgnored(). The check is made per
    // value, so the other half of a two-value frame is still stored.
    const auto keep = [this](Setting setting, auto& value, auto received) {
        if (setting != m_ignored) {
            value = received;
        }
    };
    // Emitted ahead of the command's effects, so listeners see the frame before any motion signal
    // or answer it causes.
    emit frameAccepted(frame);
    switch (code) {
        case kCodeStepAngle:
            keep(Setting::Microsteps, m.microsteps, word(5));
            keep(Setting::StepAngle, m.stepAngle100, at(frame, 7));
            break;
        case kCodeReadArrived:
            // 1 means at rest, also after a stop short of the distance. moving() counts motors
            // from 1, `motor` from 0.
            emit answerReady(answer(channel, code, moving(motor + 1) ? 0 : 1));
            return;
        case kCodeDistance:
            // Three bytes, lowest first: 0x40 0x06 0x00 is 1600.
            keep(Setting::Distance, m.distance,
                 quint32(at(frame, 5)) | (quint32(at(frame, 6)) << 8) |
                     (quint32(at(frame, 7)) << 16));
            break;
        case kCodeStartFreq:
            keep(Setting::Direction, m.direction, at(frame, 5));
            keep(Setting::StartFreq, m.startFreq, word(6));
            break;
        case kCodeSpeed:
            keep(Setting::AccFreq, m.accFreq, word(5));
            keep(Setting::Speed, m.speed, word(7));
            break;
        case kCodeStop:
            stopMotion(motor);
            break;
        case kCodeForward:
            startMotion(motor, Run::ToForwardLimit);
            break;
        case kCodeReverse:
            startMotion(motor, Run::ToReverseLimit);
            break;
        case kCodeRun:
            startMotion(motor, Run::Distance);
            break;
        case kCodeRunMode:
            keep(Setting::RunMode, m.runMode, at(frame, 5));
            break;
        case kCodeStopMode:
            keep(Setting::StopMode, m.stopMode, at(frame, 5));
            break;
        case kCodeHomingOrIo:
            keep(Setting::Homing, m.homing, at(frame, 5));
            break;
        case kCodeMode5Type:
            keep(Setting::Mode5Type, m.mode5Type, at(frame, 5));
            break;
        case kCodeSave:
            // Stores both motors and the address, whichever motor's channel the command named.
            m_saved = m_current;
            break;
        case kCodeReadData:
            emit answerReady(readout(channel));
            return;
        default:
            break;
    }
    // An ignored setting is acknowledged like a kept one; only a readout shows the difference.
    emit answerReady(answer(channel, code));
}

// Returns false before anything has changed, and the caller then reports the rejection; true means
// the frame was accepted and answered here.
bool VirtualBoard::handleIo(const QByteArray& frame) {
    const quint8 function = at(frame, 6);
    if (at(frame, 5) != kIoSelector || function > kIoReadIn1In2) {
        return false;
    }
    emit frameAccepted(frame);
    if (function == kIoReadIn3In4 || function == kIoReadIn1In2) {
        // Index of the pair's first input: function 8 reads IN3 and IN4 at indexes 2 and 3,
        // function 9 IN1 and IN2 at 0 and 1.
        const size_t first = function == kIoReadIn3In4 ? 2 : 0;
        emit answerReady(answer(0, kCodeHomingOrIo, function,
                                inputPairState(m_inputs[first], m_inputs[first + 1])));
        return true;
    }
    if (function <= 1) {
        setLed(function == 1);
    } else {
        // 2/3 switch OC1 on/off, 4/5 OC2, 6/7 OC3.
        setOutput((function - 2) / 2 + 1, function % 2 == 0);
    }
    emit answerReady(answer(0, kCodeHomingOrIo));
    return true;
}

// Takes the address from the current set, so it must be called after a change of address to answer
// from the new one. Unlike a frame, an answer has no checksum.
QByteArray VirtualBoard::answer(quint8 channel, quint8 code, quint8 byte5, quint8 byte6) const {
    QByteArray out(kAnswerSize, '\0');
    out[0] = char(kAnswerHeader0);
    out[1] = char(kAnswerHeader1);
    out[2] = char(m_current.deviceId);
    out[3] = char(channel);
    out[4] = char(code);
    out[5] = char(byte5);
    out[6] = char(byte6);
    return out;
}

// Reports both motors whichever channel asked; the channel is only echoed. The 7 leading bytes and
// two records of 30 make up kReadoutSize, 67. Bytes not written here stay zero.
QByteArray VirtualBoard::readout(quint8 channel) const {
    QByteArray out(kReadoutSize, '\0');
    out[0] = char(kAnswerHeader0);
    out[1] = char(kAnswerHeader1);
    out[2] = char(m_current.deviceId);
    out[3] = char(channel);
    out[4] = char(kCodeReadData);
    // Each motor's record at the offsets the documentation tables, motor 1 from byte 7.
    for (int i = 0; i < 2; ++i) {
        const Motor& m = m_current.motors[size_t(i)];
        // Motor 1's record starts at 7, motor 2's at 37.
        const int r = 7 + i * kRecordSize;
        put16(out, r + 0, m.microsteps);
        out[r + 2] = char(m.stepAngle100);
        out[r + 7] = char(m.distance & 0xFF);
        out[r + 8] = char((m.distance >> 8) & 0xFF);
        out[r + 9] = char((m.distance >> 16) & 0xFF);
        out[r + 11] = char(m.direction);
        put16(out, r + 12, m.startFreq);
        put16(out, r + 14, m.accFreq);
        put16(out, r + 16, m.speed);
        out[r + 20] = char(m.runMode);
        out[r + 21] = char(m.stopMode);
        out[r + 22] = char(m.homing);
        out[r + 23] = char(m.mode5Type);
        out[r + 24] = char(m_current.deviceId);
    }
    return out;
}

// The defaults give 200 × 8 × 36000 / 180 / 60, about 5333 pulses a second. Starting from a double
// keeps the product from overflowing an int. A zero step angle yields 0 instead of a division by
// zero.
double VirtualBoard::pulseRate(const Motor& motor) {
    if (motor.stepAngle100 == 0) {
        return 0;
    }
    // RPM × microsteps × (360° / step angle) pulses a minute.
    return double(motor.speed) * motor.microsteps * 36000.0 / motor.stepAngle100 / 60.0;
}

void VirtualBoard::startMotion(int motor, Run run) {
    // Read before the run is set, so motionChanged(true) goes out only when both motors were at
    // rest.
    const bool wasMoving = anyMoving();
    Motion& mo = m_motion[size_t(motor)];
    const Motor& m = m_current.motors[size_t(motor)];
    // Only a distance run follows the direction parameter; a limit run has its own.
    const bool forward = run == Run::ToForwardLimit || (run == Run::Distance && m.direction != 0);
    // A limit run that starts at its limit has nowhere to go.
    if ((run == Run::ToForwardLimit && m_inputs[2]) ||
        (run == Run::ToReverseLimit && m_inputs[3])) {
        endMotion(motor);
        return;
    }
    // With no distance the run is over at once, yet a limit run still sets its limit input.
    if (m.distance == 0) {
        endMotion(motor);
        reachEnd(run);
        return;
    }
    // Replaces a run under way but keeps the position. Distance, speed and direction are fixed
    // here, so commands that change them later act on the next run. A limit run also lasts
    // `distance` pulses and then counts as having reached its switch.
    mo.run = run;
    mo.remaining = m.distance;
    mo.rate = pulseRate(m);
    mo.sign = forward ? 1 : -1;
    mo.stopping = false;
    // Leaving one end of travel frees the other end's limit input.
    if (run == Run::ToForwardLimit) {
        moveLimit(4, false);
    } else if (run == Run::ToReverseLimit) {
        moveLimit(3, false);
    }
    if (!wasMoving) {
        emit motionChanged(true);
    }
}

// A forward run ends on IN3, a reverse run on IN4; a distance run touches neither.
void VirtualBoard::reachEnd(Run run) {
    if (run == Run::ToForwardLimit) {
        moveLimit(3, true);
    } else if (run == Run::ToReverseLimit) {
        moveLimit(4, true);
    }
}

void VirtualBoard::stopMotion(int motor) {
    Motion& mo = m_motion[size_t(motor)];
    if (mo.run == Run::Idle) {
        return;
    }
    const Motor& m = m_current.motors[size_t(motor)];
    // With an acceleration of 0 the rate would never fall, so such a motor stops at once.
    if (m.stopMode == kStopModeSlow && m.accFreq > 0) {
        // The motor still counts as moving until stepMotion() has brought the rate down to zero.
        mo.stopping = true;
    } else {
        endMotion(motor);
    }
}

// Harmless on a motor at rest: motionChanged(false) is emitted only when this call ends the last
// run. The position is kept.
void VirtualBoard::endMotion(int motor) {
    Motion& mo = m_motion[size_t(motor)];
    const bool was = anyMoving();
    mo.run = Run::Idle;
    mo.remaining = 0;
    mo.stopping = false;
    if (was && !anyMoving()) {
        emit motionChanged(false);
    }
}

// One millisecond of motion.
void VirtualBoard::stepMotion(int motor) {
    Motion& mo = m_motion[size_t(motor)];
    if (mo.run == Run::Idle) {
        return;
    }
    if (mo.stopping) {
        // The acc./dec. frequency is read as Hz lost per millisecond.
        mo.rate -= m_current.motors[size_t(motor)].accFreq;
        // From 5333 Hz with 20 Hz lost each millisecond the motor rests in the 267th. It stopped
        // short of its end, so no limit input is set.
        if (mo.rate <= 0) {
            endMotion(motor);
            return;
        }
    }
    // The last step is cut to what remains, so a run never overshoots. At 5333 Hz a step is about
    // 5.33 pulses, and 1600 pulses take 300 ms.
    const double step = std::min(mo.rate / 1000.0, mo.remaining);
    mo.position += mo.sign * step;
    mo.remaining -= step;
    // What rounding leaves of the distance is no pulse.
    if (mo.remaining > 1e-6) {
        return;
    }
    // Copied first, because endMotion() resets it to Idle.
    const Run run = mo.run;
    endMotion(motor);
    reachEnd(run);
}

// Both motors are stepped within the same millisecond, so they share one clock. The loop ends
// early once both are at rest.
void VirtualBoard::advance(qint64 ms) {
    for (qint64 t = 0; t < ms && anyMoving(); ++t) {
        stepMotion(0);
        stepMotion(1);
    }
}

bool VirtualBoard::anyMoving() const {
    return std::any_of(m_motion.begin(), m_motion.end(),
                       [](const Motion& m) { return m.run != Run::Idle; });
}

bool VirtualBoard::moving(int motor) const {
    return motor >= 1 && motor <= 2 && m_motion[size_t(motor - 1)].run != Run::Idle;
}

// Fractions of a pulse build up inside the motion and are rounded only here. An unknown motor
// reads as 0.
qint64 VirtualBoard::position(int motor) const {
    if (motor < 1 || motor > 2) {
        return 0;
    }
    return qint64(std::llround(m_motion[size_t(motor - 1)].position));
}

// Goes through the usual setters, so listeners hear of what really changes. Held inputs and the
// ignored setting outlast it.
void VirtualBoard::powerCycle() {
    m_pending.clear();
    for (int motor = 0; motor < 2; ++motor) {
        endMotion(motor);
    }
    m_current = m_saved;
    setLed(false);
    for (int oc = 1; oc <= 3; ++oc) {
        setOutput(oc, false);
    }
}

bool VirtualBoard::output(int number) const {
    return number >= 1 && number <= 3 && m_outputs[size_t(number - 1)];
}

bool VirtualBoard::input(int number) const {
    return number >= 1 && number <= 4 && m_inputs[size_t(number - 1)];
}

// Works on a held input too: the hold binds only moveLimit(). An unknown number or an unchanged
// state is passed over without a signal.
void VirtualBoard::setInput(int number, bool active) {
    if (number < 1 || number > 4 || m_inputs[size_t(number - 1)] == active) {
        return;
    }
    m_inputs[size_t(number - 1)] = active;
    emit inputChanged(number, active);
}

void VirtualBoard::holdInput(int number) {
    if (number >= 1 && number <= 4) {
        m_held[size_t(number - 1)] = true;
    }
}

// The number is not checked and must be 1 to 4.
void VirtualBoard::moveLimit(int number, bool active) {
    if (!m_held[size_t(number - 1)]) {
        setInput(number, active);
    }
}

void VirtualBoard::setLed(bool on) {
    if (m_led != on) {
        m_led = on;
        emit ledChanged(on);
    }
}

// The number must be 1 to 3, which handleIo() ensures: functions 2 to 7 map to exactly these.
void VirtualBoard::setOutput(int number, bool on) {
    bool& state = m_outputs[size_t(number - 1)];
    if (state != on) {
        state = on;
        emit outputChanged(number, on);
    }
}
