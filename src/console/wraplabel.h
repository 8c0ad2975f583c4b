// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>
#include <QStringList>

class QFontMetrics;

// The lines of `text` in a box `width` pixels wide: lines break at blanks, and only a word
// wider than the box breaks between its characters. The layout's captions use runs of
// blanks to set their entries apart ("1表示电机1   2表示电机2"), which the usual line
// breaking of Chinese text, free to break between any two characters, would tear apart.
QStringList wrapAtBlanks(const QString& text, const QFontMetrics& metrics, int width);

// A label whose text is wrapped by wrapAtBlanks and drawn from the top-left corner.
class WrapLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
