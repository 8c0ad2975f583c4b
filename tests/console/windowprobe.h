// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QImage>
#include <QMessageBox>
#include <QPoint>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QWidget>

#include "protocol/controlname.h"

// Looking at the window as the operator sees it: controls by object name and the colours
// their pixels really have.

// A layout colour 0x00BBGGRR, red in the lowest byte.
inline QColor bgr(quint32 value) {
    return QColor(int(value & 0xFF), int(value >> 8 & 0xFF), int(value >> 16 & 0xFF));
}

inline QWidget* control(QWidget& window, Control name) {
    return window.findChild<QWidget*>(controlName(name));
}

// Clicks the window's push button `name`, which must be shown.
inline void clickButton(QWidget& window, Control name) {
    auto* button = qobject_cast<QPushButton*>(control(window, name));
    QVERIFY2(button && button->isVisible(), controlName(name).data());
    QTest::mouseClick(button, Qt::LeftButton);
}

// The window's warning about the serial link, while it is shown.
inline QMessageBox* linkWarning(QWidget& window) {
    auto* box = window.findChild<QMessageBox*>(QStringLiteral("linkWarning"));
    return box && box->isVisible() ? box : nullptr;
}

// A point of the control's face away from its border, text and focus frame.
inline QPoint facePoint(const QWidget& widget) {
    if (widget.inherits("QLabel") || widget.inherits("QGroupBox")) {
        return QPoint(widget.width() - 3, widget.height() - 3);
    }
    if (widget.inherits("QComboBox")) {
        return QPoint(widget.width() / 2, 3);
    }
    if (widget.inherits("Shape")) {
        return QPoint(widget.width() / 2, widget.height() / 2);
    }
    return QPoint(4, 4);
}

// The face colour as the widget paints it (offscreen: its own rendering).
inline QColor paintedFace(QWidget& widget) {
    return widget.grab().toImage().pixelColor(facePoint(widget));
}

// True when the text colour shows inside the widget, away from its border: some pixel is
// much nearer to it than the face colour is (glyph edges are blended with the face).
inline bool showsColour(const QImage& image, const QColor& text, const QColor& face) {
    const auto distance = [](const QColor& a, const QColor& b) {
        return qMax(qAbs(a.red() - b.red()),
                    qMax(qAbs(a.green() - b.green()), qAbs(a.blue() - b.blue())));
    };
    const int margin = 3;
    int nearest = 255;
    for (int y = margin; y < image.height() - margin; ++y) {
        for (int x = margin; x < image.width() - margin; ++x) {
            nearest = qMin(nearest, distance(image.pixelColor(x, y), text));
        }
    }
    return nearest * 5 < distance(face, text) * 2;
}

inline QString rgbText(const QColor& c) {
    return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}
