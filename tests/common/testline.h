// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

#include "link/portmap.h"

// The far side of the console's line, where the test plays the board: a pseudo-terminal pair
// where the system has them, else an in-process line whose host end the serial control opens
// by name in place of a serial port. KERV_TEST_LINE=in-process chooses the in-process line
// where there are pseudo-terminals too.
class TestLine {
public:
    // The line this run uses, ready: check ok().
    static std::unique_ptr<TestLine> make();
    // True when this run plays the board on the in-process line.
    static bool inProcess();

    virtual ~TestLine() = default;

    virtual bool ok() const = 0;
    // The device a port opens to reach this line.
    virtual QString device() const = 0;
    // Makes port `number` of `ports` reach this line.
    virtual void addTo(PortMap& ports, int number) = 0;
    // Writes all bytes to the console's side.
    virtual bool write(const QByteArray& bytes) = 0;
    // Reads until `count` bytes have come or `timeoutMs` has passed, processing Qt events
    // meanwhile (the code under test writes from the event loop).
    virtual QByteArray read(int count, int timeoutMs = 2000) = 0;
    // Reads whatever arrives within `timeoutMs`, processing Qt events.
    virtual QByteArray drain(int timeoutMs) = 0;
    // The far side goes away: what a killed board or an unplugged adapter looks like.
    virtual void hangUp() = 0;
};
