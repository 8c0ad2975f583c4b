// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <utility>

#include "link/commcontrol.h"
#include "protocol/controls.h"
#include "receive/receivelog.h"

// The window as the receive side sees it: texts, back colours and the run-direction
// list. Every change other than a log append is recorded in order, "Text9=5" or
// "Command8:green", so a test states what changed and in which order.
class FakeControls : public Controls {
public:
    QString text(const QString& name) const override { return texts.value(name); }
    void setText(const QString& name, const QString& text) override {
        texts[name] = text;
        changes << name + u'=' + text;
    }
    void appendText(const QString& name, const QString& added, qsizetype capacity) override {
        Receive::AppendBounded(texts[name], added, capacity);
        ++appends;
    }
    void setBackColor(const QString& name, quint32 bgr) override {
        colours[name] = bgr;
        changes << name + u':' + colourName(bgr);
    }
    QString listEntry(const QString& name, int index) const override {
        return name == u"Combo5" ? combo5.value(index) : QString();
    }

    static QString colourName(quint32 bgr) {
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

    QMap<QString, QString> texts;
    QMap<QString, quint32> colours;
    QStringList combo5{QStringLiteral("反向"), QStringLiteral("正向")};
    QStringList changes;
    int appends = 0;
};

// A serial control whose receive buffer the test fills.
class FakeComm : public CommControl {
public:
    LinkOutcome Output(const QByteArray&) override { return {}; }
    QByteArray Input() override {
        ++inputReads;
        return std::exchange(buffer, QByteArray());
    }
    int CommEvent() const override { return event; }
    void SetRThreshold(int count) override { threshold = count; }
    int RThreshold() const override { return threshold; }

    QByteArray buffer;
    int event = kComEvReceive;
    int threshold = 7;
    int inputReads = 0;
};
