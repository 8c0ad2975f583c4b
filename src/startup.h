// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// The lines --help-all adds to --help: Qt's options that the console passes on.
QString qtOptionsHelp();

// Qt's own command-line options, as QGuiApplication and QApplication document them: the
// platform and its display, window geometry, title and icon, style and style sheet. Qt takes
// them from the command line when the window application is made; the console's parser
// never sees them. Returns `arguments` without them, or sets `error` for one that lacks its
// value.
QStringList withoutQtOptions(const QStringList& arguments, QString* error);

// While it lives, a failure to start the window system (no display reached, or no platform
// plugin that works) ends the program with one line on standard error and status 1, in place
// of Qt's abort. Qt's other messages meanwhile are held back and passed on when it ends.
class WindowSystemStart {
public:
    explicit WindowSystemStart(const QStringList& arguments);
    ~WindowSystemStart();
    WindowSystemStart(const WindowSystemStart&) = delete;
    WindowSystemStart& operator=(const WindowSystemStart&) = delete;
};
