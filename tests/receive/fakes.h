// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <utility>

#include "fakecontrols.h"
#include "link/commcontrol.h"

// A serial control whose receive buffer the test fills.
class FakeComm : public CommControl {
public:
    LinkOutcome Output(const QByteArray&) override { return {}; }
    QByteArray Input() override {
        ++inputReads;
        // Empties the buffer as it hands it over, so a second read without new bytes returns
        // nothing.
        return std::exchange(buffer, QByteArray());
    }
    int CommEvent() const override { return event; }
    void SetRThreshold(int count) override { threshold = count; }
    int RThreshold() const override { return threshold; }

    QByteArray buffer;
    int event = kComEvReceive;
    int threshold = 7;
    // Counts empty reads too; zero shows that an event was passed over before the buffer was
    // touched.
    int inputReads = 0;
};
