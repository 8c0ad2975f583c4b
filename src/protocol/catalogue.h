// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <array>
#include <map>
#include <optional>
#include <vector>

#include "protocol/wire.h"

// What the protocol means: which command a frame is, the answers the board gives that the
// host recognises, and which of them each command gets. The receive rules, the tracker of
// pending answers, the status bar, the traffic record and the command-line tool all read
// frames and answers through here.
namespace Wire {

// The checksum of a frame: the sum of bytes 0 to 8, modulo 256.
quint8 frameChecksum(QByteArrayView frame);
// Ten bytes with the frame header and a checksum that fits: a frame as a host sends it,
// whatever its command.
bool isFrame(QByteArrayView bytes);

// The command a frame carries: the code in byte 4, and for code 0 the device-ID marker in
// byte 2 (code 0x0C with 0 in byte 3 and the selector in byte 5 is the input/output frame).
// Unknown for anything shorter than a frame, without the header, or with another code.
Command commandOf(QByteArrayView frame);
// The function of an input/output frame.
std::optional<IoFunction> ioFunctionOf(QByteArrayView frame);
// The command's name as the operator knows it, e.g. "数据读取"; an input/output frame is
// named by its function (pass the frame), e.g. "读取IN1\IN2".
QString commandName(Command command, QByteArrayView frame = {});

// The code of byte 4 of a command's frame.
Code codeOf(Command command);

// Where a command carries its values (kParams), in the order they stand in the frame.
std::vector<ParamSlot> paramsOf(Command command);
// The value of the `width` bytes of `bytes` from `first` on, low byte first; 0 for bytes
// `bytes` does not have.
quint32 valueAt(QByteArrayView bytes, int first, int width);
// The value a frame carries in a slot, low byte first; 0 for bytes the frame does not have.
quint32 paramValue(QByteArrayView frame, const ParamSlot& slot);
// Writes `value` into the slot's bytes of `frame`, low byte first; the bits beyond the slot's
// width are not written (the senders check each value's range before).
void putParam(std::array<quint8, kFrameSize>& frame, const ParamSlot& slot, quint32 value);

// The kinds `answer` is. A kind counts only when every byte its test reads is there.
unsigned answerKinds(QByteArrayView answer);
// The length of the answer that begins with these bytes, once its code (byte 4) is known:
// the readout's 67 bytes, else 7.
int answerLength(quint8 code);
// True while the bytes of an answer begun (the header first) can still become an answer of
// one of `kinds`: every byte that has come agrees with what that kind's test reads.
bool mayBecome(QByteArrayView begun, unsigned kinds);

// The answer the protocol defines for a command: one of the kinds, or 0 where the board's
// documentation defines none (whatever a board may send back).
unsigned expectedAnswer(Command command, QByteArrayView frame = {});

// One motor's record of the readout, decoded.
struct MotorRecord {
    // Each value of the record, by its parameter, read where kParams says it stands: the step
    // angle in hundredths, the direction 0 for reverse and anything else for forward.
    std::map<Param, quint32> values;
    quint8 deviceId = 0;  // read from motor 1's record only

    // The value of `param` as the record holds it; 0 for a parameter the record does not hold.
    quint32 value(Param param) const;
};
// Motor 1's or motor 2's record of a readout; nothing when the readout ends before the
// last byte that is read of it.
std::optional<MotorRecord> motorRecord(QByteArrayView readout, int motor);

}  // namespace Wire
