// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QWidget;

// The characters of the window's texts (its title, captions, labels, group titles and
// fields) that no installed font can draw, each once; empty when every one can be drawn.
QString undrawableText(const QWidget& window);

// When the window's Chinese cannot be drawn, says so on standard error and in a box over the
// window, in English (the one text that can still be read), naming the packages that bring
// a Chinese font, once the window's start is over. The box does not wait for an answer.
void warnIfChineseCannotBeDrawn(QWidget& window);
