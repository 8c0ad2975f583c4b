// SPDX-License-Identifier: MIT
#include "pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cerrno>
#include <cstdlib>

// Opens a pseudo-terminal pair and moves bytes through its master end on the same thread as the
// code under test. The constructor sets m_master, which every transfer checks; a failed setup or
// closeMaster() leaves it at -1, and transfers then end early. The waiting loops run the Qt event
// loop, so the code on the slave side can work meanwhile.
PtyPair::PtyPair() {
    // Neither end goes to a program the test starts: the far side going away must be the test's
    // own doing.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char* name = nullptr;
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
        (name = ::ptsname(m_master)) == nullptr ||
        (m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
        // Leaves m_master at -1, which is how ok() reports the failure.
        closeMaster();
        return;
    }
    termios tio{};
    tcgetattr(m_slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(m_slave, TCSANOW, &tio);
    // With a non-blocking master, a full buffer gives EAGAIN, so write() can run the event loop
    // instead of freezing the reader that would empty it.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slavePath = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair() {
    closeMaster();
    if (m_slave >= 0) {
        ::close(m_slave);
    }
}

bool PtyPair::write(const QByteArray& bytes) {
    qsizetype done = 0;
    QElapsedTimer timer;
    timer.start();
    while (done < bytes.size() && m_master >= 0) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            // Counted from the start of the call, not from the last progress, and checked when a
            // write gets nothing through.
            if (timer.elapsed() > 5000) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    // False when the master closed midway; an empty array gives true even on a closed pair.
    return done == bytes.size();
}

QByteArray PtyPair::read(int count, int timeoutMs) {
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    while (got.size() < count && timer.elapsed() < timeoutMs && m_master >= 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            // Asks for no more than is still missing, so bytes of a following frame stay for the
            // next read.
            const ssize_t n =
                ::read(m_master, buf, size_t(std::min<int>(count - int(got.size()), 4096)));
            if (n > 0) {
                got.append(buf, n);
            }
        }
    }
    return got;
}

// Lasts the whole timeout while the master is open, even when bytes came early.
QByteArray PtyPair::drain(int timeoutMs) {
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs && m_master >= 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, n);
            }
        }
    }
    return got;
}

void PtyPair::closeMaster() {
    if (m_master >= 0) {
        ::close(m_master);
        // Makes a second call harmless: the destructor calls this again after a test has hung up.
        m_master = -1;
    }
}
