// SPDX-License-Identifier: MIT
#pragma once

#include <QCommandLineParser>
#include <QString>

// What the option parser found wrong in a program's command line, in Chinese: Qt's own text
// is English.
QString parserError(const QCommandLineParser& parser);
