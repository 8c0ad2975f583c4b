// SPDX-License-Identifier: MIT
#include "console/wraplabel.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

// Breaks a text into lines at blanks and draws them one below the other. heightForWidth and
// paintEvent both wrap through wrapAtBlanks with the label's font, so the height asked for matches
// the lines drawn at that width. Only the space character counts as a blank; tabs and line feeds
// are treated as part of a word.
bool isBlank(QChar c) {
    return c == QLatin1Char(' ');
}

}  // namespace

QStringList wrapAtBlanks(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList lines;
    QString line;
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype wordStart = at;
        while (wordStart < text.size() && isBlank(text[wordStart])) {
            ++wordStart;
        }
        qsizetype wordEnd = wordStart;
        while (wordEnd < text.size() && !isBlank(text[wordEnd])) {
            ++wordEnd;
        }
        // Each round takes a run of blanks and the word after it. Blanks at the text's end come
        // with an empty word: they stay if they fit and are dropped otherwise.
        const QString blanks = text.mid(at, wordStart - at);
        const QString word = text.mid(wordStart, wordEnd - wordStart);
        at = wordEnd;

        // Blanks that open the text are kept; blanks at a line break are not.
        const QString candidate =
            line.isEmpty() ? (lines.isEmpty() ? blanks + word : word) : line + blanks + word;
        if (metrics.horizontalAdvance(candidate) <= width) {
            line = candidate;
            continue;
        }
        if (line.isEmpty()) {
            line = candidate;
        } else {
            // The full line is closed and the word opens the next without its blanks: with room
            // for four characters, "ab cd ef" gives "ab", "cd" and "ef".
            lines << line;
            line = word;
        }
        // A word wider than the box breaks between characters, each line as full as fits.
        while (line.size() > 1 && metrics.horizontalAdvance(line) > width) {
            // At least one character is taken even if it is wider than the box, so the loop always
            // ends. With room for three, "abcdefgh" gives "abc" and "def", and "gh" stays open for
            // the next word.
            qsizetype fits = 1;
            while (fits < line.size() && metrics.horizontalAdvance(line.left(fits + 1)) <= width) {
                ++fits;
            }
            lines << line.left(fits);
            line = line.mid(fits);
        }
    }
    // An empty text still gives one empty line, so the label keeps the height of a line.
    if (!line.isEmpty() || lines.isEmpty()) {
        lines << line;
    }
    return lines;
}

int WrapLabel::heightForWidth(int width) const {
    const QFontMetrics metrics(font());
    return int(wrapAtBlanks(text(), metrics, width).size()) * metrics.lineSpacing();
}

void WrapLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QFontMetrics metrics(font());
    int top = 0;
    for (const QString& line : wrapAtBlanks(text(), metrics, width())) {
        painter.drawText(QRect(0, top, width(), metrics.lineSpacing()),
                         Qt::AlignLeft | Qt::AlignTop, line);
        top += metrics.lineSpacing();
    }
}
