// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QWidget>

// An opaque filled rectangle with a one-pixel border: the window's input indicators.
class Shape : public QWidget {
    Q_OBJECT
public:
    explicit Shape(QWidget* parent = nullptr);

    QColor fillColor() const { return m_fill; }
    void setFillColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
};
