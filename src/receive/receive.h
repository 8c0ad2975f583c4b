#pragma once

#include <QByteArray>
#include <QtGlobal>

#include "link/commcontrol.h"
#include "protocol/controls.h"

// The receive side: the handler of the serial control's receive event, the hexadecimal
// receive log in Text16, and the rules that recognise the board's answers.
namespace Receive {

// The receive log keeps the most recent this many characters.
inline constexpr qsizetype kLogCapacity = 64 * 1024;

// 0 until the first receive event has run the first-chunk fix-up, 1 from then on.
extern qint16 flag_j;

// The OnComm handler: takes every waiting byte as one chunk, logs it, applies the rules.
void OnComm(CommControl& comm, Controls& controls);
// The six recognition rules, in their order, on one chunk.
void ApplyRules(const QByteArray& chunk, CommControl& comm, Controls& controls);
// Empties the receive log (a click into Text16).
void ClearLog(Controls& controls);
// Back to the state of a new window (flag_j 0); for tests.
void Reset();

}  // namespace Receive
