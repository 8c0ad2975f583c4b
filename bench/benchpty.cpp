// SPDX-License-Identifier: MIT
#include "benchpty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>

// Makes the pseudo-terminal pair and moves bytes over it for the benchmarks. BenchPty owns both
// descriptors, so it must outlive whatever uses them. The free functions read and write on the
// calling thread, while FarSide reads one end on a thread of its own, stores bytes and arrival
// time under one mutex, signals waiters and then calls the wake function. An end should have one
// reader at a time, since bytes taken by one are gone for the other.
BenchPty::BenchPty() {
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    // Raw mode turns off echo, line buffering and newline translation, so binary frames pass
    // unchanged.
    for (const int fd : {m_master, m_slave}) {
        termios tio{};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slavePath = name;
}

BenchPty::~BenchPty() {
    if (m_master >= 0) {
        ::close(m_master);
    }
    if (m_slave >= 0) {
        ::close(m_slave);
    }
}

bool writeAll(int fd, const void* bytes, std::size_t count) {
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::write(fd, next, count);
        if (n > 0) {
            next += n;
            count -= std::size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else if (!(n < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

bool readExactly(int fd, void* bytes, std::size_t count, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char* next = static_cast<char*>(bytes);
    while (count > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        // The time left is cut to whole milliseconds, so 0.4 ms becomes 0; adding 1 makes poll()
        // sleep instead of spinning.
        if (::poll(&p, 1, int(left.count()) + 1) <= 0) {
            continue;
        }
        const ssize_t n = ::read(fd, next, count);
        if (n > 0) {
            next += n;
            count -= std::size_t(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return false;
        }
    }
    return true;
}

std::size_t drain(int fd) {
    std::size_t dropped = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) {
            return dropped;
        }
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            return dropped;
        }
        dropped += std::size_t(n);
    }
}

// The thread is the last member, so it starts when everything run() uses exists. The fd stays the
// caller's to close.
FarSide::FarSide(int fd, std::function<void()> wake)
    : m_fd(fd), m_wake(std::move(wake)), m_thread([this] { run(); }) {}

FarSide::~FarSide() {
    m_stop = true;
    m_thread.join();
}

void FarSide::run() {
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        // The 50 ms limit lets the destructor's join() return soon on a silent line.
        if (::poll(&p, 1, 50) <= 0 || !(p.revents & POLLIN)) {
            continue;
        }
        char buf[4096];
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        // Stamped before taking the lock, so a wait for the mutex does not make the bytes look
        // later.
        const auto now = Clock::now();
        if (n <= 0) {
            continue;
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_bytes.append(buf, std::size_t(n));
            m_lastArrival = now;
        }
        m_arrived.notify_all();
        // Called with the mutex released, so the callback may itself use size() or bytes().
        if (m_wake) {
            m_wake();
        }
    }
}

void FarSide::clear() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_bytes.clear();
}

std::size_t FarSide::size() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes.size();
}

std::string FarSide::bytes() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

FarSide::Clock::time_point FarSide::lastArrival() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastArrival;
}

// Counts from the last clear(), bytes already held included: with 7 held, waiting for 7 returns at
// once.
bool FarSide::waitFor(std::size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_bytes.size() >= count; });
}
