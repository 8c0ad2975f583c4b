// SPDX-License-Identifier: MIT
#include "console/logview.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextLayout>
#include <QWheelEvent>
#include <algorithm>

#include "receive/receivelog.h"

namespace {

// QLineEdit's margins between its contents rectangle and the text.
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;
// firstToShow leaves this much free at the right edge, so that a caret behind the last character
// still lies inside the area that paintEvent clips to.
constexpr int kCaretWidth = 1;
// Characters scrolled per wheel line.
constexpr int kCharsPerWheelLine = 3;

// sizeHint, textArea and paintEvent all take the frame from here. They must agree on it, or the
// text would be measured for another frame than the one drawn.
QStyleOptionFrame frameOption(const QWidget& widget) {
    QStyleOptionFrame option;
    option.initFrom(&widget);
    option.rect = widget.contentsRect();
    option.lineWidth = widget.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &widget);
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    option.features = QStyleOptionFrame::None;
    return option;
}

// One line, never wrapped, as QLineEdit lays out its text.
void layOutLine(QTextLayout& layout, const QString& text, const QFont& font) {
    // The layout gets one line with no width set, and the callers read it as lineAt(0). Calling
    // this again on the same layout replaces its text, which the doubling loops in layoutVisible
    // and firstToShow depend on.
    layout.setText(text);
    layout.setFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
}

}  // namespace

LogView::LogView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setCursor(Qt::IBeamCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // A left click belongs to the window (it clears the log), so the menu is the mouse's way
    // to copy.
    m_copyAction = new QAction(QStringLiteral("复制"), this);
    // Nothing is selected in a new box; from here on selectionChanged keeps the action in step.
    m_copyAction->setEnabled(false);
    connect(m_copyAction, &QAction::triggered, this, &LogView::copy);
    auto* selectAllAction = new QAction(QStringLiteral("全选"), this);
    connect(selectAllAction, &QAction::triggered, this, &LogView::selectAll);
    addAction(m_copyAction);
    addAction(selectAllAction);
    // With this policy the menu is made of the widget's actions, so an action that the window adds
    // to the log later shows up in it too.
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void LogView::setText(const QString& text) {
    const bool changed = text != m_text;
    m_text = text;
    // Zero is just a starting value: the caret stands at the end, so scrollToCursor raises it at
    // the next paint to the first character from which the end fits.
    m_firstVisible = 0;
    m_cursor = m_anchor = int(m_text.size());
    m_followCursor = true;
    selectionChanged();
    update();
    if (changed) {
        emit textChanged(m_text);
    }
}

void LogView::append(QStringView added, qsizetype capacity) {
    // Taken first, because AppendBounded changes m_text in place and the number of dropped
    // characters follows from the old length.
    const qsizetype before = m_text.size();
    Receive::AppendBounded(m_text, added, capacity);
    // The view keeps its place in the text when entries leave the front.
    const qsizetype dropped = before + added.size() - m_text.size();
    // With 100 characters before, 3 added and 97 left, 6 were dropped, and a view that began at 50
    // now begins at 44. If the view's own start was dropped, it begins at 0.
    m_firstVisible = int(std::max<qsizetype>(0, m_firstVisible - dropped));
    // Both ends move together, so an append gives up any selection.
    m_cursor = m_anchor = int(m_text.size());
    m_followCursor = true;
    selectionChanged();
    // Only the text moves: the frame around it stays as it was painted.
    update(textArea());
    if (!added.isEmpty()) {
        emit textChanged(m_text);
    }
}

// The anchor is the end that stays and the cursor the end that moves, so either may be the larger:
// anchor 9 and cursor 4 give the 5 characters from 4. Equal ends give an empty string.
QString LogView::selectedText() const {
    return m_text.mid(std::min(m_anchor, m_cursor), std::abs(m_cursor - m_anchor));
}

void LogView::selectAll() {
    m_anchor = 0;
    m_cursor = int(m_text.size());
    m_followCursor = true;
    selectionChanged();
    update();
}

void LogView::copy() const {
    // Without a selection the clipboard keeps what it holds.
    if (m_cursor != m_anchor) {
        QApplication::clipboard()->setText(selectedText());
    }
}

QSize LogView::sizeHint() const {
    // The style may still change the font, so it is applied before the font is measured.
    ensurePolished();
    const QFontMetrics metrics(font());
    const QStyleOptionFrame option = frameOption(*this);
    const QMargins margins = contentsMargins();
    const int height =
        std::max(metrics.height(), 14) + 2 * kVerticalMargin + margins.top() + margins.bottom();
    const int width = metrics.horizontalAdvance(QLatin1Char('x')) * 17 + 2 * kHorizontalMargin +
                      margins.left() + margins.right();
    return style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, height), this);
}

QRect LogView::textArea() const {
    const QStyleOptionFrame option = frameOption(*this);
    return style()
        ->subElementRect(QStyle::SE_LineEditContents, &option, this)
        .adjusted(kHorizontalMargin, kVerticalMargin, -kHorizontalMargin, -kVerticalMargin);
}

// Lays out a guess of twice as many average characters as fit, plus 8, and doubles it while the
// line is too short and text remains: 300 pixels at 6 each give 108. m_firstVisible must lie
// inside the text, so callers run scrollToCursor first.
void LogView::layoutVisible(QTextLayout& layout) const {
    const int width = textArea().width();
    // The lower bound of 1 keeps the division below from dividing by zero and the count within
    // reason.
    const qreal charWidth = std::max<qreal>(1, QFontMetricsF(font()).averageCharWidth());
    qsizetype count = qsizetype(2 * width / charWidth) + 8;
    for (;;) {
        count = std::min(count, m_text.size() - m_firstVisible);
        layOutLine(layout, m_text.mid(m_firstVisible, count), font());
        if (m_firstVisible + count >= m_text.size() ||
            layout.lineAt(0).naturalTextWidth() > width) {
            return;
        }
        count *= 2;
    }
}

// Measures backwards from `end` in a stretch of limited length, so the cost depends on the width
// of the box and not on the length of the log.
int LogView::firstToShow(int end) const {
    const qreal room = textArea().width() - kCaretWidth;
    const qreal charWidth = std::max<qreal>(1, QFontMetricsF(font()).averageCharWidth());
    int count = int(2 * room / charWidth) + 8;
    QTextLayout layout;
    for (;;) {
        const int start = std::max(0, end - count);
        layOutLine(layout, m_text.mid(start, end - start), font());
        const QTextLine line = layout.lineAt(0);
        const qreal endX = line.cursorToX(end - start);
        if (endX <= room) {
            // Everything before `end` fits, so there is nothing to scroll away; otherwise the
            // stretch was too short to judge and is doubled.
            if (start == 0) {
                return 0;
            }
            count *= 2;
            continue;
        }
        // The first character from which `end` fits: the line finds about where it lies, the
        // steps settle on the exact one.
        int first = start + line.xToCursor(endX - room, QTextLine::CursorBetweenCharacters);
        // With 6-pixel characters, room 299 and end 1000, the stretch starts at 893 and is 642
        // wide. Position 343 gives the boundary 57, so first is 950; from there 300 pixels are
        // needed, and the second loop steps to 951, which needs 294.
        while (first > start && endX - line.cursorToX(first - 1 - start) <= room) {
            --first;
        }
        while (first < end && endX - line.cursorToX(first - start) > room) {
            ++first;
        }
        return first;
    }
}

// Runs before painting and before a mouse position or wheel turn is resolved. Changes to the text
// or caret merely set m_followCursor, so several appends between two paints are measured once.
void LogView::scrollToCursor() {
    const int size = int(m_text.size());
    m_firstVisible = std::clamp(m_firstVisible, 0, size);
    if (!m_followCursor) {
        // After the wheel the view stays put, except that it is pulled back when the text would
        // end before the right edge, as in a box that was made wider.
        m_firstVisible = std::min(m_firstVisible, firstToShow(size));
        return;
    }
    if (m_cursor < m_firstVisible) {
        m_firstVisible = m_cursor;
    } else {
        // The larger value moves the view just as far as the caret needs, and not at all if the
        // caret is already in view.
        m_firstVisible = std::max(m_firstVisible, firstToShow(m_cursor));
    }
    // Text after the caret that would fit is shown rather than blank space.
    if (m_cursor < size) {
        m_firstVisible = std::min(m_firstVisible, firstToShow(size));
    }
}

// Outside the text area the result lies beyond the characters in view, so a drag past either edge
// makes the view scroll when the caret moves there.
int LogView::indexAt(int x) const {
    const QRect area = textArea();
    QTextLayout layout;
    layoutVisible(layout);
    const int shown = layout.text().size();
    if (x < area.left()) {
        return std::max(0, m_firstVisible - 1);
    }
    if (x > area.right()) {
        return std::min(int(m_text.size()), m_firstVisible + shown + 1);
    }
    return m_firstVisible +
           layout.lineAt(0).xToCursor(x - area.left(), QTextLine::CursorBetweenCharacters);
}

void LogView::moveCursor(int position, bool select) {
    // Callers may pass one step too far, such as -1 from the Left key at the start; the caret then
    // stays at the end it has reached.
    m_cursor = std::clamp(position, 0, int(m_text.size()));
    if (!select) {
        m_anchor = m_cursor;
    }
    m_followCursor = true;
    selectionChanged();
    update();
}

// The start of the next word (direction 1) or of this or the previous one (-1); words are
// separated by blanks.
int LogView::wordStep(int from, int direction) const {
    const int size = int(m_text.size());
    // The loops test the index before calling this, since an index equal to the size is no
    // character. In "01 02", a step right from 0 gives 3, and a step left from 3 gives 0.
    const auto isBlank = [this](int i) { return m_text[i] == QLatin1Char(' '); };
    int i = from;
    if (direction > 0) {
        while (i < size && !isBlank(i)) {
            ++i;
        }
        while (i < size && isBlank(i)) {
            ++i;
        }
    } else {
        while (i > 0 && isBlank(i - 1)) {
            --i;
        }
        while (i > 0 && !isBlank(i - 1)) {
            --i;
        }
    }
    return i;
}

// Has to follow every change of m_cursor or m_anchor, or the menu's copy entry would not match the
// selection.
void LogView::selectionChanged() {
    m_copyAction->setEnabled(m_cursor != m_anchor);
}

void LogView::paintEvent(QPaintEvent* event) {
    // Comes first, because the layout and the selection below are counted from m_firstVisible.
    scrollToCursor();
    QPainter painter(this);
    const QRect area = textArea();
    if (area.contains(event->rect())) {
        // The style's frame, costly to draw, lies outside what is repainted.
        painter.fillRect(area, palette().brush(QPalette::Base));
    } else {
        const QStyleOptionFrame option = frameOption(*this);
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    }
    // layoutVisible usually lays out more than fits, and the surplus must not run over the frame.
    painter.setClipRect(area);
    QTextLayout layout;
    layoutVisible(layout);
    const int shown = layout.text().size();
    const QFontMetrics metrics(font());
    const QPointF origin(area.left(), area.top() + (area.height() - metrics.height() + 1) / 2);

    QList<QTextLayout::FormatRange> selections;
    // Turns text positions into layout positions: with the view starting at 950, a selection from
    // 940 to 960 becomes 0 to 10. One wholly out of view gives an empty range and is skipped.
    const int selectionStart = std::max(std::min(m_anchor, m_cursor) - m_firstVisible, 0);
    const int selectionEnd = std::min(std::max(m_anchor, m_cursor) - m_firstVisible, shown);
    if (selectionEnd > selectionStart) {
        QTextLayout::FormatRange range;
        range.start = selectionStart;
        range.length = selectionEnd - selectionStart;
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        selections.append(range);
    }
    painter.setPen(palette().color(QPalette::Text));
    layout.draw(&painter, origin, selections);
    const int caret = m_cursor - m_firstVisible;
    // After a wheel turn the caret may lie outside the characters laid out, and then it is not
    // drawn.
    if (hasFocus() && caret >= 0 && caret <= shown) {
        layout.drawCursor(&painter, origin, caret, kCaretWidth);
    }
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // Settles a pending scroll first, so that x is matched to the text at its current place.
    scrollToCursor();
    moveCursor(indexAt(qRound(event->position().x())),
               event->modifiers().testFlag(Qt::ShiftModifier));
    // Comes after the caret is placed, since the window's handler clears the log.
    emit clicked();
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!event->buttons().testFlag(Qt::LeftButton)) {
        return;
    }
    scrollToCursor();
    moveCursor(indexAt(qRound(event->position().x())), true);
}

void LogView::keyPressEvent(QKeyEvent* event) {
    // The standard sequences are matched before Ctrl is read as a step by words.
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    const bool select = event->modifiers().testFlag(Qt::ShiftModifier);
    const bool byWord = event->modifiers().testFlag(Qt::ControlModifier);
    const int selectionStart = std::min(m_anchor, m_cursor);
    const int selectionEnd = std::max(m_anchor, m_cursor);
    switch (event->key()) {
        case Qt::Key_Left:
            if (byWord) {
                moveCursor(wordStep(m_cursor, -1), select);
            } else {
                // Without Shift an arrow key first collapses a selection to its edge: with 4 to 9
                // selected, Left goes to 4 and Right to 9.
                moveCursor(
                    !select && selectionStart != selectionEnd ? selectionStart : m_cursor - 1,
                    select);
            }
            break;
        case Qt::Key_Right:
            if (byWord) {
                moveCursor(wordStep(m_cursor, 1), select);
            } else {
                moveCursor(!select && selectionStart != selectionEnd ? selectionEnd : m_cursor + 1,
                           select);
            }
            break;
        case Qt::Key_Home:
            moveCursor(0, select);
            break;
        case Qt::Key_End:
            moveCursor(int(m_text.size()), select);
            break;
        default:
            // The base class ignores the key, so it travels on to the parent.
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

void LogView::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    // Fine wheels and touchpads send parts of a step, which are summed. Three deltas of 50 make
    // 150: one line of 120, with 30 carried over. Division and remainder keep the sign, so both
    // directions work alike.
    m_wheelRemainder += delta.y() != 0 ? delta.y() : delta.x();
    const int lines = m_wheelRemainder / QWheelEvent::DefaultDeltasPerStep;
    m_wheelRemainder %= QWheelEvent::DefaultDeltasPerStep;
    if (lines != 0) {
        scrollToCursor();
        // Turning the wheel away from oneself shows older text.
        const int chars = lines * QApplication::wheelScrollLines() * kCharsPerWheelLine;
        // One line at 3 wheel scroll lines moves 9 characters. The upper bound stops the view
        // where the end of the text meets the right edge.
        m_firstVisible = std::clamp(m_firstVisible - chars, 0, firstToShow(int(m_text.size())));
        m_followCursor = false;
        update();
    }
    event->accept();
}

void LogView::focusInEvent(QFocusEvent* event) {
    // Like the window's other text boxes: reached by Tab, the whole text is selected.
    if ((event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) &&
        m_cursor == m_anchor) {
        selectAll();
    }
    update();
    QWidget::focusInEvent(event);
}

void LogView::focusOutEvent(QFocusEvent* event) {
    // A selection survives a change of window and the opening of a popup; without the latter, the
    // context menu would have nothing left to copy.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) {
        m_anchor = m_cursor;
        selectionChanged();
    }
    update();
    QWidget::focusOutEvent(event);
}

void LogView::resizeEvent(QResizeEvent* event) {
    // The first visible character is worked out again for the new width when the box is painted.
    update();
    QWidget::resizeEvent(event);
}
