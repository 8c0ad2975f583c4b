// SPDX-License-Identifier: MIT
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// One option of a program's command line, as its help lists it and its parser reads it.
struct OptionText {
    QStringList names;
    const char* value;  // nullptr for a switch
    const char* description;
};

// The option's names as the help shows them: "-v, --version", "--port <DEVICE>".
QString optionNames(const OptionText& option);
// The option for the parser, with the description the help gives it.
QCommandLineOption parserOption(const OptionText& option, const QString& description);

// What the option parser found wrong in a program's command line, in Chinese: Qt's own text
// is English.
QString parserError(const QCommandLineParser& parser);
