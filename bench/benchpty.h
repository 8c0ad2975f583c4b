// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// A raw pseudo-terminal pair for the benchmarks. The master is non-blocking; both ends
// are closed on exec, so a program started by a benchmark never holds them.
class BenchPty {
public:
    BenchPty();
    ~BenchPty();
    BenchPty(const BenchPty&) = delete;
    BenchPty& operator=(const BenchPty&) = delete;

    bool ok() const { return m_master >= 0; }
    int master() const { return m_master; }
    int slave() const { return m_slave; }
    const std::string& slavePath() const { return m_slavePath; }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

// Writes all `count` bytes, waiting for room when the fd is non-blocking.
bool writeAll(int fd, const void* bytes, std::size_t count);
// Blocks in poll() until `count` bytes have been read or `timeoutMs` has passed.
bool readExactly(int fd, void* bytes, std::size_t count, int timeoutMs);
// Reads and drops whatever is waiting now.
std::size_t drain(int fd);

// Reads one end of a pseudo-terminal on a thread of its own and stamps when bytes arrive, so
// that the moment they are on the line is seen at once, not when the event loop of the code
// under test, which may be busy painting, gets round to looking.
class FarSide {
public:
    using Clock = std::chrono::steady_clock;

    // `wake` runs on the reader's thread after each read; it may wake another event loop.
    explicit FarSide(int fd, std::function<void()> wake = {});
    ~FarSide();
    FarSide(const FarSide&) = delete;
    FarSide& operator=(const FarSide&) = delete;

    void clear();
    std::size_t size() const;
    std::string bytes() const;
    // When the byte that made size() what it is came.
    Clock::time_point lastArrival() const;
    // Blocks until at least `count` bytes have come; false after `timeoutMs`.
    bool waitFor(std::size_t count, int timeoutMs);

private:
    void run();

    int m_fd;
    std::function<void()> m_wake;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::string m_bytes;
    Clock::time_point m_lastArrival;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
