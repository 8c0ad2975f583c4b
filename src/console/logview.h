// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringView>
#include <QWidget>

class QAction;
class QTextLayout;

// A light one-line text box for the receive log. It looks like the window's other text
// boxes, but lays out only the characters in view, so an append costs the same however
// long the log has grown. The operator can read, select, copy, scroll and click it; it is
// not typed into.
class LogView : public QWidget {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    QString text() const { return m_text; }
    // Replaces the whole text; caret and view go to the end.
    void setText(const QString& text);
    // Appends `added`; when the text would grow past `capacity` characters, whole oldest
    // entries (each ending in a blank) are dropped from the front. One textChanged per call;
    // caret and view go to the end, so the newest bytes are in view.
    void append(QStringView added, qsizetype capacity);

    QString selectedText() const;
    void selectAll();
    void copy() const;
    int cursorPosition() const { return m_cursor; }

    QSize sizeHint() const override;

signals:
    void textChanged(const QString& text);
    // A mouse press anywhere in the box, also one that only places the caret.
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The text area inside the frame, as a QLineEdit has it.
    QRect textArea() const;
    // The characters from m_firstVisible on that fill the text area, laid out as one line.
    void layoutVisible(QTextLayout& layout) const;
    // The smallest index from which the text up to `end` fits into the text area.
    int firstToShow(int end) const;
    void scrollToCursor();
    int indexAt(int x) const;
    void moveCursor(int position, bool select);
    int wordStep(int from, int direction) const;
    void selectionChanged();

    QString m_text;
    int m_cursor = 0;
    int m_anchor = 0;
    // Index of the first character drawn at the left edge.
    int m_firstVisible = 0;
    // The view follows the caret until the wheel scrolls it away; resolved when painted.
    bool m_followCursor = true;
    int m_wheelRemainder = 0;
    QAction* m_copyAction = nullptr;
};
