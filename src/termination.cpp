// SPDX-License-Identifier: MIT
#include "termination.h"

#include <QCoreApplication>
#include <QMetaObject>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <csignal>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

TerminationRequests* g_requests = nullptr;

#ifdef Q_OS_UNIX
int g_pipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    // Non-blocking: a burst of signals never stalls the handler once the pipe is full.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
}
#endif

#ifdef Q_OS_WIN
// Runs on a thread of the system's own: the request is queued to the event loop's thread.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    if (g_requests) {
        QMetaObject::invokeMethod(g_requests, &TerminationRequests::requested,
                                  Qt::QueuedConnection);
    }
    return TRUE;
}
#endif

}  // namespace

TerminationRequests::TerminationRequests(QObject* parent) : QObject(parent) {}

TerminationRequests::~TerminationRequests() {
    if (g_requests == this) {
        g_requests = nullptr;
    }
}

bool TerminationRequests::install() {
    g_requests = this;
#ifdef Q_OS_UNIX
    // A socket pair carries the signal out of its handler, where nothing else is safe.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) != 0) {
        return false;
    }
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(g_pipe[0], &byte, 1);
        emit requested();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) != 0) {
            return false;
        }
        if (before.sa_handler != SIG_IGN && ::sigaction(signal, &action, nullptr) != 0) {
            return false;
        }
    }
    return true;
#elif defined(Q_OS_WIN)
    return SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
#else
    return true;
#endif
}

bool quitOnTerminationRequests(QCoreApplication& app) {
    auto* requests = new TerminationRequests(&app);
    QObject::connect(requests, &TerminationRequests::requested, &app, &QCoreApplication::quit);
    return requests->install();
}
