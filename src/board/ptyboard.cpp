// SPDX-License-Identifier: MIT
#include "board/ptyboard.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <utility>

#if defined(__APPLE__) || defined(__FreeBSD__)
#include <util.h>
#else
#include <pty.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#endif

namespace {

QString systemError(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

PtyBoard::PtyBoard(BoardOptions options, QObject* parent) : BoardBus(std::move(options), parent) {}

PtyBoard::~PtyBoard() {
    closeLine();
}

bool PtyBoard::start(QString* error) {
    if (m_started) {
        return true;
    }
    m_started = openLine(error);
    return m_started;
}

void PtyBoard::vanish() {
    if (m_started && !vanished()) {
        closeLine();
    }
}

bool PtyBoard::comeBack(QString* error) {
    if (!m_started || !vanished()) {
        return true;
    }
    return openLine(error);
}

void PtyBoard::closeLine() {
    // The link goes first, as /dev/serial/by-id/ loses an adapter's name as it goes.
    if (!m_linkPath.isEmpty() && m_master >= 0) {
        ::unlink(QFile::encodeName(m_linkPath).constData());
    }
    delete m_readNotifier;
    delete m_writeNotifier;
    delete m_closeNotifier;
    m_readNotifier = m_writeNotifier = m_closeNotifier = nullptr;
    if (m_closeWatch >= 0) {
        ::close(m_closeWatch);
    }
    if (m_master >= 0) {
        ::close(m_master);
    }
    if (m_slave >= 0) {
        ::close(m_slave);
    }
    m_closeWatch = m_master = m_slave = -1;
    m_devicePath.clear();
    m_unwritten.clear();
}

bool PtyBoard::openLine(QString* error) {
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_master = m_slave = -1;
        if (error) {
            *error = systemError("openpty");
        }
        return false;
    }
    // Turn off all line discipline on our side of the line: the console's port restores
    // the settings it found when it closes, and those must already be raw.
    termios tio{};
    if (::tcgetattr(m_slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        ::tcsetattr(m_slave, TCSANOW, &tio);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    // The slave stays open while the line is there, so the console opening and closing the
    // device never hangs up the master.
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_devicePath = QString::fromLocal8Bit(name);

    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PtyBoard::readMaster);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PtyBoard::flushOutput);
    watchCloses();
    return pointLink(error);
}

// The link is made beside its place and renamed onto it, so that while it exists it points at
// a line that is there.
bool PtyBoard::pointLink(QString* error) {
    if (m_linkPath.isEmpty()) {
        return true;
    }
    const QByteArray link = QFile::encodeName(m_linkPath);
    const QByteArray beside = link + ".new";
    ::unlink(beside.constData());
    if (::symlink(QFile::encodeName(m_devicePath).constData(), beside.constData()) != 0 ||
        ::rename(beside.constData(), link.constData()) != 0) {
        if (error) {
            *error = systemError("symlink");
        }
        ::unlink(beside.constData());
        closeLine();
        return false;
    }
    return true;
}

// A serial program takes its device in exclusive mode (TIOCEXCL) and gives it back when it
// closes. One that is killed never does; a real adapter's line is reset when its last user
// is gone, but the board's own slave keeps this one alive, exclusive, and closed to every
// later program but root's. So every close of the device gives the exclusive mode back, as
// a real adapter's reset would.
void PtyBoard::watchCloses() {
#ifdef Q_OS_LINUX
    m_closeWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_closeWatch < 0) {
        return;
    }
    if (::inotify_add_watch(m_closeWatch, QFile::encodeName(m_devicePath).constData(), IN_CLOSE) <
        0) {
        ::close(m_closeWatch);
        m_closeWatch = -1;
        return;
    }
    m_closeNotifier = new QSocketNotifier(m_closeWatch, QSocketNotifier::Read, this);
    connect(m_closeNotifier, &QSocketNotifier::activated, this, [this] {
        char events[4096];
        while (::read(m_closeWatch, events, sizeof events) > 0) {
        }
        ::ioctl(m_slave, TIOCNXCL);
    });
#endif
}

void PtyBoard::readMaster() {
    for (;;) {
        char buf[512];
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            fromHost(QByteArray(buf, int(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            m_readNotifier->setEnabled(false);
        }
        return;
    }
}

void PtyBoard::toHost(const QByteArray& bytes) {
    // An answer due while the line is away reaches nobody.
    if (vanished()) {
        return;
    }
    m_unwritten.append(bytes);
    flushOutput();
}

void PtyBoard::flushOutput() {
    while (!m_unwritten.isEmpty()) {
        const ssize_t n = ::write(m_master, m_unwritten.constData(), size_t(m_unwritten.size()));
        if (n > 0) {
            emit written(m_unwritten.left(int(n)));
            m_unwritten.remove(0, int(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            // The console is not reading: wait until the line takes bytes again.
            m_writeNotifier->setEnabled(true);
            return;
        } else {
            m_unwritten.clear();
            break;
        }
    }
    m_writeNotifier->setEnabled(false);
}
