// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

// Ctrl+C (and on Unix SIGTERM) reaches the event loop as a signal, where ending is safe.
class Interrupt : public QObject {
    Q_OBJECT
public:
    explicit Interrupt(QObject* parent = nullptr);
    ~Interrupt() override;
    // False when the handlers could not be installed.
    bool install();

signals:
    void interrupted();
};
