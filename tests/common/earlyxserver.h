// SPDX-License-Identifier: MIT
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>

// An X server of the test's own, started before the application exists, so that the test's
// own windows show on it (QT_QPA_PLATFORM=xcb) beside the programs it starts there. Xvfb picks
// a free display and names it on a pipe (-displayfd). Unix only.
class EarlyXServer {
public:
    EarlyXServer(int width, int height) {
        int fds[2];
        if (::pipe(fds) != 0) {
            m_error = "no pipe for Xvfb's display number";
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            const std::string screen = std::to_string(width) + 'x' + std::to_string(height) + "x24";
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                     "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string line;
        pollfd ready{fds[0], POLLIN, 0};
        while (m_pid > 0 && line.find('\n') == std::string::npos && ::poll(&ready, 1, 30000) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1) {
                break;
            }
            line += c;
        }
        ::close(fds[0]);
        if (line.find('\n') == std::string::npos) {
            m_error = "Xvfb gave no display number (is the xvfb package installed?)";
            return;
        }
        m_display = ':' + line.substr(0, line.find('\n'));
    }
    ~EarlyXServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    EarlyXServer(const EarlyXServer&) = delete;
    EarlyXServer& operator=(const EarlyXServer&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& display() const { return m_display; }
    // Why there is no display.
    const std::string& error() const { return m_error; }

private:
    pid_t m_pid = -1;
    std::string m_display;
    std::string m_error;
};
