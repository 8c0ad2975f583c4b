// SPDX-License-Identifier: MIT
#pragma once

#include <QGroupBox>

// A group box painted flat: its palette's window colour inside a 1-pixel grey border whose
// top runs through the middle of the caption, the caption 12 pixels in from the left in the
// palette's text colour, the border left out behind it. The platform styles tint the inside
// of a group box whatever its palette says; a style sheet would not, but it puts the style
// sheet's style over every control in the frame, which costs a good part of the window's
// start and gives an editable combo box's text box the application's font.
class FlatFrame : public QGroupBox {
public:
    explicit FlatFrame(const QString& title, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
