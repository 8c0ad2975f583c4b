// SPDX-License-Identifier: MIT
// kerv-ctl password: the engineer's password read from standard input, unseen at a terminal.
#include <QString>
#include <iostream>
#include <optional>
#include <string>

#include "ctl/job.h"
#include "ctl/report.h"
#include "ctl/stationfile.h"

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace Ctl {

namespace {

// Standard input's echo off while a password is typed at a terminal, back on when done.
class HiddenInput {
public:
    HiddenInput() {
#ifdef Q_OS_UNIX
        // Only a terminal whose settings could be read counts; for a pipe or a file the flag stays
        // false and neither constructor nor destructor changes a setting.
        m_terminal = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &m_saved) == 0;
        if (m_terminal) {
            termios quiet = m_saved;
            // Only ECHO is cleared: the terminal still hands over whole lines, so backspace works
            // while typing.
            quiet.c_lflag &= tcflag_t(~ECHO);
            ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        }
#elif defined(Q_OS_WIN)
        m_input = ::GetStdHandle(STD_INPUT_HANDLE);
        m_terminal = ::GetConsoleMode(m_input, &m_saved) != 0;
        if (m_terminal) {
            ::SetConsoleMode(m_input, m_saved & ~DWORD(ENABLE_ECHO_INPUT));
        }
#endif
    }
    ~HiddenInput() {
#ifdef Q_OS_UNIX
        if (m_terminal) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
        }
#elif defined(Q_OS_WIN)
        if (m_terminal) {
            ::SetConsoleMode(m_input, m_saved);
        }
#endif
    }
    // A copy would put the saved mode back a second time, at the end of its own life.
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;
    bool terminal() const {
        return m_terminal;
    }

private:
    bool m_terminal = false;
#ifdef Q_OS_UNIX
    termios m_saved{};
#elif defined(Q_OS_WIN)
    HANDLE m_input = nullptr;
    DWORD m_saved = 0;
#endif
};

// A line of standard input without its line end; nothing at its end.
std::optional<QString> inputLine() {
    std::string line;
    // A last line without a line end is still returned; only an end of input before any character,
    // or a failed read, gives nothing.
    if (!std::getline(std::cin, line)) {
        return std::nullopt;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.pop_back();
    }
    return QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
}

}  // namespace

int runPassword() {
    // Kept for the whole function, so that echo stays off for both entries and comes back on every
    // return.
    const HiddenInput hidden;
    if (hidden.terminal()) {
        print(stderr, QStringLiteral("工程师密码（输入时不显示）："));
    }
    const std::optional<QString> password = inputLine();
    // With input from a pipe there is no second entry: again stays equal to password and the
    // comparison below passes.
    std::optional<QString> again = password;
    if (hidden.terminal() && password) {
        print(stderr, QStringLiteral("\n再输入一次："));
        again = inputLine();
        print(stderr, QStringLiteral("\n"));
    }
    if (!password || password->isEmpty()) {
        print(stderr, QStringLiteral("kerv-ctl：没有读到密码：请在标准输入上给出一行密码\n"));
        return kBadCommandLine;
    }
    if (again != password) {
        print(stderr, QStringLiteral("kerv-ctl：两次输入的密码不同，什么也没有输出\n"));
        return kBadCommandLine;
    }
    // The prompts and errors go to standard error, so standard output carries just this line and
    // can be redirected into a file.
    print(stdout,
          QStringLiteral("engineer_password = \"%1\"\n").arg(engineerPasswordHash(*password)));
    return kOk;
}

}  // namespace Ctl
