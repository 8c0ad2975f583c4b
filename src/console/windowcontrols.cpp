#include "console/windowcontrols.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "console/logview.h"
#include "console/shape.h"

QColor colorFromBgr(quint32 bgr) {
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

void paintButtonFace(QPushButton& button, const QColor& face) {
    const QString hex = face.name(QColor::HexRgb);
    button.setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: black;"
                                        " border: 1px solid #404040; }"
                                        "QPushButton:focus { border: 2px solid black; }"
                                        "QPushButton:pressed { border: 2px inset #404040;"
                                        " padding-top: 2px; padding-left: 2px; }"
                                        "QPushButton:disabled { color: #808080; }")
                             .arg(hex));
}

QWidget* WindowControls::find(const QString& name) const {
    return m_window.findChild<QWidget*>(name);
}

QString WindowControls::text(const QString& name) const {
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

void WindowControls::setText(const QString& name, const QString& text) {
    QWidget* control = find(name);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(text);
    } else if (auto* log = qobject_cast<LogView*>(control)) {
        log->setText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        combo->setEditText(text);
    }
}

void WindowControls::appendText(const QString& name, const QString& added, qsizetype capacity) {
    if (auto* log = qobject_cast<LogView*>(find(name))) {
        log->append(added, capacity);
    }
}

void WindowControls::setBackColor(const QString& name, quint32 bgr) {
    QWidget* control = find(name);
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        paintButtonFace(*button, colorFromBgr(bgr));
    } else if (auto* shape = qobject_cast<Shape*>(control)) {
        shape->setFillColor(colorFromBgr(bgr));
    }
}

QString WindowControls::listEntry(const QString& name, int index) const {
    if (auto* combo = qobject_cast<QComboBox*>(find(name))) {
        return combo->itemText(index);
    }
    return {};
}
