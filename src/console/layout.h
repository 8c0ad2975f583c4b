// SPDX-License-Identifier: MIT
#pragma once

#include <QRect>
#include <QSize>
#include <QtGlobal>
#include <vector>

#include "console/windowcontrols.h"
#include "protocol/controlname.h"

class QWidget;

// The layout's unit: twips, 15 to a pixel on the window.
constexpr int kTwipsPerPixel = 15;
// The form's client area, 12735 x 9240 twips; every control stands inside it.
constexpr QSize kFormSize{849, 616};
// The window's back colour, 0x00BBGGRR.
constexpr quint32 kWindowColour = 0x00FFC0C0;

// Places every control of the window Monitorfrm on `form`, the window's client area above
// its status bar, with its object name, text, place, colours and font, and sets the keyboard
// order. The default font is the whole window's, status bar included. Gives the controls made.
ControlWidgets buildLayout(QWidget& form);

// Where a control stands in the window's client area, in pixels, frames' offsets included.
QRect controlPlace(Control name);

// The form's controls in keyboard order, first to last.
const std::vector<Control>& tabOrder();

// The layout asks for "宋体", which every Chinese Windows has; Linux has no font of that
// name, so there it is mapped to the installed Song-style faces. Idempotent.
void mapSongFont();
