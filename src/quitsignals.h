// SPDX-License-Identifier: MIT
#pragma once

class QObject;

// SIGINT, SIGTERM and SIGHUP end the event loop (exit status 0) instead of the process, so
// the program leaves through main: the window and the serial control are destroyed, the
// port is closed and its lock file removed. A signal that the program was started with
// ignored (nohup, a background job) stays ignored. Unix only; false when the handlers
// could not be installed.
bool quitOnTerminationSignals(QObject* parent);
