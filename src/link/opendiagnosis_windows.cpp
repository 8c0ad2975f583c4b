// SPDX-License-Identifier: MIT
// Windows opens a COM port by its name alone and keeps no lock files: QSerialPort's own error
// is all there is to tell.
#include "link/opendiagnosis.h"

LinkError refusalBeforeOpen(const QString&) {
    return LinkError::None;
}

bool userMayAccess(const QString&) {
    return true;
}

void refineOpenFailure(LinkOutcome&) {}

bool devicePresent(const QString&) {
    return true;
}

bool deviceMayReturn(const QString&) {
    return true;
}

bool isPseudoTerminal(const QString&) {
    return false;
}
