// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

#include "protocol/controlname.h"

// Colours are 0x00BBGGRR values, red in the lowest byte.
inline constexpr quint32 IndicatorRed = 0x000000FF;
inline constexpr quint32 IndicatorGreen = 0x0000FF00;
inline constexpr quint32 IndicatorWhite = 0x00FFFFFF;

// What the protocol and receive layers ask of the window: its controls, reached by
// their names (Control::Text9, Control::Command8). For the combo box, text() and setText()
// read and replace its edit text.
class Controls {
public:
    virtual ~Controls() = default;

    virtual QString text(Control name) const = 0;
    virtual void setText(Control name, const QString& text) = 0;
    // Appends to a text box; when the text would grow past `capacity` characters, whole
    // oldest entries (each ending in a blank) are dropped from the front.
    virtual void appendText(Control name, const QString& added, qsizetype capacity) = 0;
    // Back colour of a button, fill of a shape.
    virtual void setBackColor(Control name, quint32 bgr) = 0;
    // The entry at a 0-based index of the combo box's list; empty past its end.
    virtual QString listEntry(Control name, int index) const = 0;
};
