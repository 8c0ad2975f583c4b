// SPDX-License-Identifier: MIT
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include "protocol/controls.h"
#include "receive/receivelog.h"

// "Text9=5": the change of a control's text, as FakeControls records it.
inline QString changed(Control name, const QString& text) {
    return controlName(name) + u'=' + text;
}

// The indicator colours by name, any other as its hex value.
inline QString colourName(quint32 bgr) {
    switch (bgr) {
        case IndicatorRed:
            return QStringLiteral("red");
        case IndicatorGreen:
            return QStringLiteral("green");
        case IndicatorWhite:
            return QStringLiteral("white");
        default:
            return QString::number(bgr, 16);
    }
}

// "Command8:green": the change of a control's back colour, as FakeControls records it.
inline QString painted(Control name, quint32 bgr) {
    return controlName(name) + u':' + colourName(bgr);
}

// The window as the protocol and receive layers see it: texts, back colours and the
// run-direction list. Every change other than a log append is recorded in order, as changed()
// and painted() word it, so a test states what changed and in which order.
class FakeControls : public Controls {
public:
    QString text(Control name) const override { return texts.value(name); }
    void setText(Control name, const QString& text) override {
        texts[name] = text;
        changes << changed(name, text);
    }
    void appendText(Control name, const QString& added, qsizetype capacity) override {
        Receive::AppendBounded(texts[name], added, capacity);
        ++appends;
    }
    void setBackColor(Control name, quint32 bgr) override {
        colours[name] = bgr;
        changes << painted(name, bgr);
    }
    QString listEntry(Control name, int index) const override {
        return name == Control::Combo5 ? combo5.value(index) : QString();
    }

    QMap<Control, QString> texts;
    QMap<Control, quint32> colours;
    QStringList combo5{QStringLiteral("反向"), QStringLiteral("正向")};
    QStringList changes;
    int appends = 0;
};
