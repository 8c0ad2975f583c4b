// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRgb>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

// Ends a process as an operator ends it: asked to end, then killed if it does not within 5 s.
void stopProcess(QProcess& process);

// An X server of the test's own, and the operator's hands and eyes on it: real pointer and
// key events (xdotool), the screen's pixels (ImageMagick's import) and the clipboard
// (xclip). Every tool runs with the event loop turning, so a board served from the test
// process keeps answering meanwhile.
class Desktop {
public:
    Desktop() = default;
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Starts Xvfb on a display number it picks itself, with a screen of `screen` pixels.
    bool start(QString* error, const QSize& screen = QSize(1280, 1024));
    // Works on an X server that is already there instead: one that the test started before
    // its application, so that its own windows show there too.
    void attach(const QString& display) { m_display = display; }
    // Starts a window manager (openbox) on it and waits until it has taken the screen.
    bool startWindowManager(QString* error);
    QString display() const { return m_display; }
    // The environment for a program that is to show its windows here; its settings go to a
    // folder of this desktop's own (XDG_CONFIG_HOME), never to the user's.
    QProcessEnvironment environment() const;
    QString configHome() const { return m_config.path(); }

    // Runs a tool to its end; its standard output, or nothing when it failed.
    std::optional<QByteArray> run(const QString& program, const QStringList& arguments,
                                  int timeoutMs = 10000) const;

    // The visible window of process `pid` whose name is `title` and whose size is `size`;
    // 0 while there is none.
    qulonglong findWindow(qint64 pid, const QString& title, const QSize& size) const;
    // Visible windows of process `pid` named `title`.
    QList<qulonglong> windows(qint64 pid, const QString& title) const;
    // Where a window stands on the screen, and its size.
    std::optional<QRect> geometry(qulonglong window) const;
    // Where a window's own area stands on the screen, as X itself says (xdotool's place of a
    // framed window is off by the frame).
    std::optional<QRect> client(qulonglong window) const;
    // The outer frame a window manager put around a window, caption included, on the screen;
    // the window's own rectangle where there is no window manager.
    std::optional<QRect> frame(qulonglong window) const;

    // Clicks at `at`, then presses `keys` and types `text`, in one run of xdotool. Key names
    // as xdotool knows them: "ctrl+a", "Return", "Up".
    bool click(const QPoint& at, const QStringList& keys = {}, const QString& text = {}) const;
    bool key(const QString& keys) const;
    // What the clipboard holds as text; nothing when it holds nothing.
    std::optional<QString> clipboard() const;
    // The colour of one pixel of the screen as it is shown now.
    std::optional<QRgb> pixel(const QPoint& at) const;

private:
    QProcess m_server;
    QProcess m_windowManager;
    QString m_display;
    QTemporaryDir m_config;
};
