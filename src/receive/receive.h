// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include "protocol/controls.h"

// The receive side's effects on the window: the six rules that recognise the board's
// answers, and the receive log in Text16. The receiver (receive/receiver.h) finds the
// answers in the stream and hands each one here.
namespace Receive {

// The receive log keeps the most recent this many characters.
inline constexpr qsizetype kLogCapacity = 64 * 1024;

// The six recognition rules, in their order, on one answer: distance and save
// acknowledgements, the parameter readout, the two input-state answers, the device ID.
// Every rule is tried; one answer can satisfy several. A `doubtful` readout (Framer) leaves
// the device ID field as it was: it is the address of every later frame, which a readout of
// values the board never held must not move.
void ApplyRules(const QByteArray& answer, Controls& controls, bool doubtful = false);
// What is said of a doubtful readout.
QString DoubtfulReadoutText();
// Empties the receive log (a click into Text16).
void ClearLog(Controls& controls);

}  // namespace Receive
