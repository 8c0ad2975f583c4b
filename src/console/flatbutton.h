// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QPushButton>

// A push button painted flat in its palette's button colour, with a 1-pixel border, a
// 2-pixel black frame while it has focus, the caption moved 1 pixel down and right while
// pressed, and black text (grey while disabled). The platform styles ignore the palette's
// colour for push buttons, and a style sheet per colour change re-polishes the button,
// which costs more than all the rest of handling an answer; a colour change here is a
// palette change. Enter and the keypad's Enter press a focused button, as Space does.
class FlatButton : public QPushButton {
    Q_OBJECT
public:
    explicit FlatButton(const QString& text, QWidget* parent = nullptr);

    void setFace(const QColor& face);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};
