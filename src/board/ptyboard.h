// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include "board/boardbus.h"

class QSocketNotifier;

// The virtual board on a pseudo-terminal: the console opens devicePath() as its serial
// port. POSIX only.
class PtyBoard : public BoardBus {
    Q_OBJECT
public:
    explicit PtyBoard(BoardOptions options = {}, QObject* parent = nullptr);
    ~PtyBoard() override;

    // Opens the pseudo-terminal and starts serving; on failure says why in `error`.
    bool start(QString* error);
    // The device the console opens, e.g. /dev/pts/3; empty before start().
    QString devicePath() const { return m_devicePath; }

signals:
    // Bytes as they were written to the line, one signal per write.
    void written(const QByteArray& bytes);

protected:
    void toHost(const QByteArray& bytes) override;

private:
    void readMaster();
    void flushOutput();
    void watchCloses();

    int m_master = -1;
    int m_slave = -1;
    QString m_devicePath;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    // Linux: an inotify descriptor that reports every close of the device.
    int m_closeWatch = -1;
    QSocketNotifier* m_closeNotifier = nullptr;
    QByteArray m_unwritten;
};
