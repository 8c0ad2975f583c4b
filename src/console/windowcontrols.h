// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "protocol/controls.h"

// A control of the window by name. A name the window does not hold is a fault of the
// program, not of its use: say so and stop.
template <typename T>
T* requireChild(const QWidget& window, const char* name) {
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (!found) {
        qFatal("the window has no control named %s", name);
    }
    return found;
}

// A 0x00BBGGRR value as a colour.
QColor colorFromBgr(quint32 bgr);

// The window's controls reached by object name, for the protocol and receive layers.
class WindowControls : public Controls {
public:
    explicit WindowControls(QWidget& window) : m_window(window) {}

    QString text(const QString& name) const override;
    void setText(const QString& name, const QString& text) override;
    void appendText(const QString& name, const QString& added, qsizetype capacity) override;
    void setBackColor(const QString& name, quint32 bgr) override;
    QString listEntry(const QString& name, int index) const override;

private:
    QWidget* find(const QString& name) const;

    QWidget& m_window;
    // Controls found so far: a search of the whole window costs microseconds, and the rules
    // reach controls on every answer.
    mutable QHash<QString, QPointer<QWidget>> m_found;
};
