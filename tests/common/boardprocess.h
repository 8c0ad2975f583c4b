// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// kerv-board (KERV_BOARD_PATH) as a process of the test's own, on the pseudo-terminal it names
// in its "ready DEVICE" line, stopped by its pid. Its log on stderr is the record of every frame
// it took. Unix only.
class BoardProcess {
public:
    explicit BoardProcess(const QStringList& arguments = {}) {
        m_process.start(QStringLiteral(KERV_BOARD_PATH), arguments);
        if (!m_process.waitForStarted(kPatience)) {
            return;
        }
        QElapsedTimer timer;
        timer.start();
        while (!m_process.canReadLine() && timer.elapsed() < kPatience) {
            m_process.waitForReadyRead(100);
        }
        const QByteArray ready = m_process.readLine().trimmed();
        if (ready.startsWith("ready ")) {
            m_device = QString::fromLocal8Bit(ready.mid(6));
        }
        // From here on only the log is read, and waiting for more waits for the log.
        m_process.setReadChannel(QProcess::StandardError);
    }
    ~BoardProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGTERM);
            m_process.waitForFinished(kPatience);
        }
    }
    BoardProcess(const BoardProcess&) = delete;
    BoardProcess& operator=(const BoardProcess&) = delete;

    // The board's device; empty when it did not say it was ready in time.
    QString device() const { return m_device; }
    // The frames the board took so far, in order, as far as its log tells yet.
    QList<QByteArray> frames() {
        m_log += m_process.readAllStandardError();
        QList<QByteArray> found;
        static const QRegularExpression line(QStringLiteral("frame  ([0-9a-f ]+)"));
        for (auto it = line.globalMatch(QString::fromLatin1(m_log)); it.hasNext();) {
            found << QByteArray::fromHex(it.next().captured(1).toLatin1());
        }
        return found;
    }
    // The frames the board took, its log read until it has been quiet a moment: for a test
    // that asks once, after the master has finished, rather than polling.
    QList<QByteArray> framesOnceQuiet() {
        while (m_process.state() == QProcess::Running && m_process.waitForReadyRead(200)) {
        }
        return frames();
    }
    qint64 pid() const { return m_process.processId(); }
    // Gone as a board that is unplugged: no goodbye on the line.
    void kill() {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(kPatience);
    }

private:
    static constexpr int kPatience = 20000;

    QProcess m_process;
    QString m_device;
    QByteArray m_log;
};
