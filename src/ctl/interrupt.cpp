// SPDX-License-Identifier: MIT
#include "ctl/interrupt.h"

#include <QMetaObject>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <csignal>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

Interrupt* g_interrupt = nullptr;

#ifdef Q_OS_UNIX
int g_pipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
}
#endif

#ifdef Q_OS_WIN
// Runs on a thread of the system's own: the signal is queued to the event loop's thread.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    if (g_interrupt) {
        QMetaObject::invokeMethod(g_interrupt, &Interrupt::interrupted, Qt::QueuedConnection);
    }
    return TRUE;
}
#endif

}  // namespace

Interrupt::Interrupt(QObject* parent) : QObject(parent) {}

Interrupt::~Interrupt() {
    if (g_interrupt == this) {
        g_interrupt = nullptr;
    }
}

bool Interrupt::install() {
    g_interrupt = this;
#ifdef Q_OS_UNIX
    // A socket pair carries the signal out of its handler, where nothing else is safe.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) != 0) {
        return false;
    }
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(g_pipe[0], &byte, 1);
        if (g_interrupt) {
            emit g_interrupt->interrupted();
        }
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
#elif defined(Q_OS_WIN)
    return SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
#else
    return true;
#endif
}
