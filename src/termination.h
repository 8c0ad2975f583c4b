// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class QCoreApplication;

// The requests to end a program: SIGINT, SIGTERM and SIGHUP on Unix, Ctrl+C, Ctrl+Break and
// the closing of its console window on Windows. Each reaches the event loop as `requested`,
// where ending is safe, instead of ending the process where it stands. A signal the program
// was started with ignored (nohup, a background job) stays ignored. One at a time per
// process.
class TerminationRequests : public QObject {
    Q_OBJECT
public:
    explicit TerminationRequests(QObject* parent = nullptr);
    ~TerminationRequests() override;

    // False when the handlers could not be installed.
    bool install();

signals:
    void requested();
};

// A request ends the application's event loop (exit status 0), so the program leaves through
// main and its ports are closed on the way out. False when the handlers could not be
// installed.
bool quitOnTerminationRequests(QCoreApplication& app);
