// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include "board/boardbus.h"

class QSocketNotifier;

// The virtual board on a pseudo-terminal: the console opens devicePath() as its serial
// port. It can vanish, as an unplugged adapter does, and come back on a new pseudo-terminal;
// a link of a fixed name (setLink) follows it, as /dev/serial/by-id/ follows an adapter.
// POSIX only.
class PtyBoard : public BoardBus {
    Q_OBJECT
public:
    explicit PtyBoard(BoardOptions options = {}, QObject* parent = nullptr);
    ~PtyBoard() override;

    // Opens the pseudo-terminal and starts serving; on failure says why in `error`.
    bool start(QString* error);
    // The device the console opens, e.g. /dev/pts/3; empty before start() and while vanished.
    QString devicePath() const { return m_devicePath; }
    // A symbolic link at `path` that points at the pseudo-terminal while the board is there and
    // is gone while it is not. Set before start().
    void setLink(const QString& path) { m_linkPath = path; }
    QString linkPath() const { return m_linkPath; }

    // The line goes away, as an adapter pulled out: both ends of the pseudo-terminal are
    // closed, the link is removed and what waited to be sent is lost. The boards keep their
    // parameters, as a board whose adapter is pulled does.
    void vanish();
    // The line comes back on a new pseudo-terminal, the link pointing at it; false (and why in
    // `error`) when none could be opened.
    bool comeBack(QString* error);
    bool vanished() const { return m_master < 0; }

signals:
    // Bytes as they were written to the line, one signal per write.
    void written(const QByteArray& bytes);

protected:
    void toHost(const QByteArray& bytes) override;

private:
    void readMaster();
    void flushOutput();
    void watchCloses();
    bool openLine(QString* error);
    bool pointLink(QString* error);
    void closeLine();

    int m_master = -1;
    int m_slave = -1;
    QString m_devicePath;
    QString m_linkPath;
    bool m_started = false;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    // Linux: an inotify descriptor that reports every close of the device.
    int m_closeWatch = -1;
    QSocketNotifier* m_closeNotifier = nullptr;
    QByteArray m_unwritten;
};
