// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// A pseudo-terminal pair for tests: the code under test opens slavePath() as its serial
// device, the test plays the far side on the master. Both sides are raw.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return m_master >= 0; }
    QString slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }

    // Writes all bytes to the master side.
    bool write(const QByteArray& bytes);
    // Reads until `count` bytes have come or `timeoutMs` has passed, processing Qt events
    // meanwhile (the code under test writes from the event loop).
    QByteArray read(int count, int timeoutMs = 2000);
    // Reads whatever arrives within `timeoutMs`, processing Qt events.
    QByteArray drain(int timeoutMs);
    // The far side goes away: what a killed board or an unplugged adapter looks like.
    void closeMaster();

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};
