// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <utility>

#include "link/portlink.h"
#include "link/portmap.h"

// A port that the test drives itself: it opens it, hands it bytes and takes it away, and what is
// attached to it hears the events a serial control raises, with no line and no timing of its
// own. The receive event comes when bytes arrive and, with them, the bytes waiting reach the
// threshold.
class FakeLink : public PortLink {
public:
    LinkOutcome Output(const QByteArray& bytes) override {
        LinkOutcome outcome{LinkError::None, m_number, m_device, {}};
        if (m_number == 0) {
            outcome.error = LinkError::NotOpen;
            emit writeFailed(bytes, outcome);
            return outcome;
        }
        emit written(bytes);
        return outcome;
    }
    QByteArray Input() override { return std::exchange(m_waiting, QByteArray()); }
    int CommEvent() const override { return kComEvReceive; }
    void SetRThreshold(int count) override { m_threshold = count; }
    int RThreshold() const override { return m_threshold; }
    bool PortOpen() const override { return m_number != 0; }
    qint16 openNumber() const override { return m_number; }
    QString openDevice() const override { return m_device; }
    const PortMap& ports() const override { return portMap; }

    void open(qint16 number, const QString& device) {
        m_number = number;
        m_device = device;
        emit opened();
    }
    void arrive(const QByteArray& bytes) {
        m_waiting += bytes;
        emit bytesArrived();
        raiseIfThresholdReached();
    }
    // The device goes away: what waited is gone with it.
    void lose(const QString& why) {
        const LinkOutcome outcome{LinkError::LinkLost, m_number, m_device, why};
        m_number = 0;
        m_device.clear();
        m_waiting.clear();
        emit linkLost(outcome);
    }

    PortMap portMap;

private:
    void raiseIfThresholdReached() {
        if (m_number != 0 && m_threshold > 0 && m_waiting.size() >= m_threshold) {
            emit OnComm();
        }
    }

    qint16 m_number = 0;
    QString m_device;
    QByteArray m_waiting;
    int m_threshold = 7;
};
