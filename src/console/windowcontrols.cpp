// SPDX-License-Identifier: MIT
#include "console/windowcontrols.h"

#include <QComboBox>
#include <QLineEdit>

#include "console/flatbutton.h"
#include "console/logview.h"
#include "console/shape.h"

// Reaches the window's widgets by control name and suits each call to the widget's real class,
// found by qobject_cast. A null entry or an unsupported class gives an empty string when read and
// is left alone when written, without any report. Colours come with red in the lowest byte, so
// 0x0000FF is pure red and 0xFF0000 pure blue; the top byte is ignored.
QColor colorFromBgr(quint32 bgr) {
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

QString WindowControls::text(Control name) const {
    QWidget* control = find(name);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        return edit->text();
    }
    if (auto* log = qobject_cast<LogView*>(control)) {
        return log->text();
    }
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        return combo->currentText();
    }
    return {};
}

void WindowControls::setText(Control name, const QString& text) {
    QWidget* control = find(name);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(text);
    } else if (auto* log = qobject_cast<LogView*>(control)) {
        log->setText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // Changes the text in the edit field, not the list or the chosen entry; Qt ignores it for
        // a combo box that is not editable.
        combo->setEditText(text);
    }
}

void WindowControls::appendText(Control name, const QString& added, qsizetype capacity) {
    if (auto* log = qobject_cast<LogView*>(find(name))) {
        log->append(added, capacity);
    }
}

void WindowControls::setBackColor(Control name, quint32 bgr) {
    QWidget* control = find(name);
    if (auto* button = qobject_cast<FlatButton*>(control)) {
        button->setFace(colorFromBgr(bgr));
    } else if (auto* shape = qobject_cast<Shape*>(control)) {
        shape->setFillColor(colorFromBgr(bgr));
    }
}

QString WindowControls::listEntry(Control name, int index) const {
    if (auto* combo = qobject_cast<QComboBox*>(find(name))) {
        // An index outside the list gives an empty string.
        return combo->itemText(index);
    }
    return {};
}
