// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The system's errors that the serial line, the record's save and the trace file can meet, in
// the operator's words: one table for every program and layer. Qt passes a system error on
// only as its text (qt_error_string of the code, or a few words of Qt's own), so a text is
// recognised by asking the same function for each code the table knows: the match holds in
// any language the system speaks.

// The Chinese reason for the system's text: "磁盘已满" for "No space left on device"; empty
// for a text that names no error known here.
QString systemErrorReason(const QString& systemText);

// The reason, or `fallback` where the system's text names no error known here, followed by
// the system's own words as detail: "磁盘已满（系统信息：No space left on device）". Without
// any system text, the reason or the fallback alone.
QString systemErrorText(const QString& systemText, const QString& fallback);

// Whether the text says anything: Qt says "Unknown error" where the system said nothing.
bool systemSaidSomething(const QString& systemText);
