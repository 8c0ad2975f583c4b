// SPDX-License-Identifier: MIT
#include "console/flatbutton.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>

namespace {

constexpr QRgb kBorder = 0x404040;
constexpr QRgb kDisabledText = 0x808080;

bool isEnter(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

}  // namespace

FlatButton::FlatButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void FlatButton::setFace(const QColor& face) {
    QPalette colours = palette();
    colours.setColor(QPalette::Button, face);
    setPalette(colours);
}

bool FlatButton::event(QEvent* event) {
    if (event->type() == QEvent::Show || event->type() == QEvent::Polish) {
        // The face covers every pixel, so the frame behind it need not be painted first.
        // Polishing and showing clear the attribute, so it is set again before each.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    return QPushButton::event(event);
}

void FlatButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect face = rect();
    painter.fillRect(face, palette().color(QPalette::Button));
    const bool framed = hasFocus() || isDown();
    const int width = framed ? 2 : 1;
    const QColor border = hasFocus() ? QColor(Qt::black) : QColor(kBorder);
    painter.fillRect(QRect(face.left(), face.top(), face.width(), width), border);
    painter.fillRect(QRect(face.left(), face.bottom() - width + 1, face.width(), width), border);
    painter.fillRect(QRect(face.left(), face.top(), width, face.height()), border);
    painter.fillRect(QRect(face.right() - width + 1, face.top(), width, face.height()), border);
    painter.setPen(isEnabled() ? QColor(Qt::black) : QColor(kDisabledText));
    const int shift = isDown() ? 1 : 0;
    painter.drawText(face.translated(shift, shift), Qt::AlignCenter, text());
}

// Down while the key is held, clicked on its release: what Space does.
void FlatButton::keyPressEvent(QKeyEvent* event) {
    if (!isEnter(event)) {
        return QPushButton::keyPressEvent(event);
    }
    if (!event->isAutoRepeat()) {
        setDown(true);
    }
    event->accept();
}

void FlatButton::keyReleaseEvent(QKeyEvent* event) {
    if (!isEnter(event)) {
        return QPushButton::keyReleaseEvent(event);
    }
    event->accept();
    if (!event->isAutoRepeat() && isDown()) {
        setDown(false);
        click();
    }
}
