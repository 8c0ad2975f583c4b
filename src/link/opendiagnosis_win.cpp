// SPDX-License-Identifier: MIT
// Windows opens COM ports by name alone and keeps no lock files: QSerialPort's own error says it
// all.
#include "link/opendiagnosis.h"

LinkError refusalBeforeOpen(const QString&) {
    return LinkError::None;
}

bool userMayAccess(const QString&) {
    return true;
}

void refineOpenFailure(LinkOutcome&) {}
