// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <functional>
#include <optional>

#include "protocol/paramset.h"

// The board operations that take more than one frame, over one port's exchange: kerv-ctl's
// subcommands and the station's steps call these, so that both read, check and refuse alike.
// A failure of the line itself (no answer where one is defined, a lost port) comes as the
// exchange's failed() and ends the operation there; what the board answered wrongly comes to
// `then` with its status.
namespace Ctl {

class Exchange;

// What became of an operation the board answered.
struct OpResult {
    int status = 0;              // a Ctl::Status
    QString error;               // in words, where status is not kOk
    int id = -1;                 // the ID the board reported (readId, setId)
    bool severalBoards = false;  // more than one board answered the device-ID frame
    bool ok() const { return status == 0; }
};
using OpThen = std::function<void(const OpResult&)>;

// The parameter readout of `channel`'s board.
void readParams(Exchange& exchange, qint16 channel, std::function<void(const QByteArray&)> then);

// Sends `values` to `motor`, with the values that share a frame with them as the board holds
// them now, and (with `verify`) reads them back: a value the board did not keep fails, naming
// the value it kept.
void writeValues(Exchange& exchange, int motor, const Values& values, bool verify, OpThen then);

// Writes `set` to its motors and reads it back on `channel`: every value the board did not
// keep fails, naming its motor. With `withId`, the set's device ID is written between (`idSet`
// once the board took it), the exchange goes on at that address and the ID read back must be it.
void writeSet(Exchange& exchange, const ParamSet& set, qint16 channel, bool withId, OpThen then,
              std::function<void(quint8 id)> idSet = {});

// The four inputs as the board reported them: IN1/IN2, then IN3/IN4.
struct Inputs {
    QByteArray first;  // the answers
    QByteArray second;
    std::array<bool, 5> active{};  // by input number, 1 to 4
    // The first of the answers whose input state is none of the four defined ones.
    std::optional<QByteArray> undefined;
};
void readInputs(Exchange& exchange, qint16 channel, std::function<void(const Inputs&)> then);

// Reads the device ID. The frame carries no address, so every board on the line answers it:
// more than one board is said only where the line proves it (bytes beyond one ID answer in the
// answer's turn); an echo cut short or with a wrong byte is no answer (kNoAnswer).
void readId(Exchange& exchange, OpThen then);

// Reads the ID first and refuses, sending nothing more, where more than one board answers (each
// would take the new ID); then sets it, reads it back and confirms that the board answers at its
// new address, which the exchange then uses.
void setId(Exchange& exchange, quint8 newId, OpThen then);

// 数据保存 on `channel`, passing only on the board's acknowledgement.
void save(Exchange& exchange, qint16 channel, OpThen then);

// A request whose answer the board's documentation defines, to show that the board is there:
// the IN1/IN2 read (a 10-byte frame and a 7-byte answer, about 18 ms of line time at 9600 baud,
// and no change on the board). `then(true)` once it answered.
void confirmPresent(Exchange& exchange, std::function<void()> then);

// What set-id says on a line with more than one board.
QString severalBoardsSetIdText();

}  // namespace Ctl
