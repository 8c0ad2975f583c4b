// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include "link/linkerror.h"

// What the system tells of a device beyond what QSerialPort reports: the part of the diagnosis of
// an open that differs by platform, one file each (opendiagnosis_unix.cpp,
// opendiagnosis_windows.cpp), chosen by the build.

// Why `device` is not to be opened as a serial port at all, found before trying (NotSerial for a
// file that is no device); None when nothing speaks against it.
LinkError refusalBeforeOpen(const QString& device);
// Whether the user may read and write `device`: a lock refused on a device the user may use
// means that it is in use.
bool userMayAccess(const QString& device);
// The outcome of a failed open of `outcome.device`, made precise where the system tells more:
// a device that is no terminal, a lock left by a program that has ended.
void refineOpenFailure(LinkOutcome& outcome);
// Whether `device` may be there to open, cheaply, for a watch that waits for it to come back:
// on Unix its path names something (a link to a device that is gone names nothing); on Windows
// the open itself is the only look there is, so always true.
bool devicePresent(const QString& device);
// Whether a device of this name that comes back is the one that went. Not so for a pseudo-terminal
// named by itself (/dev/pts/N): its number, once freed, goes to the next program that asks, a
// terminal window as likely as a board, while a board that comes back gets another; one reached
// through a link is the link's to follow.
bool deviceMayReturn(const QString& device);
// Whether `device` is a pseudo-terminal, also through a link: bytes written at one end are at the
// other at once, faster than any wire carries them. Windows has none.
bool isPseudoTerminal(const QString& device);
