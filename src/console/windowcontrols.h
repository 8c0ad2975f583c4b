// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <array>

#include "protocol/controls.h"

// Every control of the window by its name, as the layout made it.
using ControlWidgets = std::array<QWidget*, kControlCount>;

// A 0x00BBGGRR value as a colour.
QColor colorFromBgr(quint32 bgr);

// The window's controls by name, for the protocol and receive layers and the window's own
// handlers.
class WindowControls : public Controls {
public:
    explicit WindowControls(const ControlWidgets& widgets = {}) : m_widgets(widgets) {}

    // The control as the kind of widget the layout made it; any other kind is a fault of the
    // program, not of its use: say so and stop.
    template <typename T>
    T* widget(Control name) const {
        T* found = qobject_cast<T*>(m_widgets[std::size_t(name)]);
        if (!found) {
            qFatal("the window's %s is no %s", controlName(name).data(),
                   T::staticMetaObject.className());
        }
        return found;
    }

    QString text(Control name) const override;
    void setText(Control name, const QString& text) override;
    void appendText(Control name, const QString& added, qsizetype capacity) override;
    void setBackColor(Control name, quint32 bgr) override;
    QString listEntry(Control name, int index) const override;

private:
    QWidget* find(Control name) const { return m_widgets[std::size_t(name)]; }

    ControlWidgets m_widgets;
};
