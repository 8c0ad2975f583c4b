#pragma once

#include <cstddef>
#include <string>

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
