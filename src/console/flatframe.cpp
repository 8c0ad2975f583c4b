// SPDX-License-Identifier: MIT
#include "console/flatframe.h"

#include <QPaintEvent>
#include <QPainter>

namespace {

// Paints a group box in plain fills and lines: the inside first, then the border clipped around
// the caption, then the caption.
constexpr QRgb kBorder = 0x808080;
// The caption's place: 6 pixels from the left, with 6 pixels of room on either side.
constexpr int kCaptionLeft = 6;
constexpr int kCaptionRoom = 6;

}  // namespace

FlatFrame::FlatFrame(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

void FlatFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    // The border starts at half the caption's height: with a font 18 pixels high, at 9.
    const QRect frame = rect().adjusted(0, metrics.height() / 2, 0, 0);
    painter.fillRect(frame, palette().color(QPalette::Window));
    QRect caption;
    if (!title().isEmpty()) {
        caption = QRect(kCaptionLeft, 0, metrics.horizontalAdvance(title()) + 2 * kCaptionRoom,
                        metrics.height());
    }
    painter.save();
    // Without a title the caption is a null rectangle, nothing is cut out and the border is whole.
    painter.setClipRegion(QRegion(rect()).subtracted(caption));
    painter.setPen(QColor(kBorder));
    // A 1-pixel outline reaches one pixel past its rectangle's size, hence the -1.
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    painter.restore();
    if (!caption.isNull()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(caption.adjusted(kCaptionRoom, 0, -kCaptionRoom, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, title());
    }
}
