// SPDX-License-Identifier: MIT
#include "console/shape.h"

#include <QPainter>

// Paints itself in one stored colour, set from outside, within a black outline.
Shape::Shape(QWidget* parent) : QWidget(parent), m_fill(palette().color(QPalette::Base)) {}

void Shape::setFillColor(const QColor& color) {
    m_fill = color;
    update();
}

void Shape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_fill);
    painter.setPen(Qt::black);
    // QPainter draws a one-pixel outline one pixel beyond the rectangle's right and bottom, hence
    // the -1.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
