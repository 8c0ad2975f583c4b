// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QPointF>
#include <QProcess>
#include <QRect>
#include <QRgb>
#include <QSize>
#include <QString>
#include <QTest>
#include <optional>

#include "console/layout.h"
#include "console/statusbar.h"
#include "desktop.h"

inline const QString kConsoleTitle = QStringLiteral("KERV-RS485上位机调试软件");
// The form and the status bar below it.
inline const QSize kConsoleSize = kFormSize + QSize(0, LinkStatusBar::kHeight);
constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kWhite = 0xFFFFFFFF;

inline QString colourName(std::optional<QRgb> rgb) {
    return rgb ? QStringLiteral("#%1").arg(*rgb & 0xFFFFFF, 6, 16, QLatin1Char('0'))
               : QStringLiteral("(no pixel)");
}

// The first visible window of `process` named `title`, waited for up to `timeoutMs`; 0 when
// none came.
inline qulonglong waitWindow(const Desktop& desktop, const QProcess& process, const QString& title,
                             int timeoutMs) {
    QElapsedTimer patience;
    patience.start();
    while (true) {
        const QList<qulonglong> found = desktop.windows(process.processId(), title);
        if (!found.isEmpty()) {
            return found.constFirst();
        }
        if (patience.elapsed() >= timeoutMs) {
            return 0;
        }
        QTest::qWait(50);
    }
}

// The console's window on the screen, found by its process, and the operator's hands and
// eyes on its controls, placed by the window's own layout.
class ConsoleWindow {
public:
    explicit ConsoleWindow(Desktop& desktop) : m_desktop(desktop) {}

    // Looks once for the window of process `pid`: true when it stands painted on the
    // screen, which the first button's green shows.
    bool found(qint64 pid) {
        if (const qulonglong id = m_desktop.findWindow(pid, kConsoleTitle, kConsoleSize)) {
            if (const auto rect = m_desktop.geometry(id)) {
                m_origin = rect->topLeft();
                return colour(Control::Command1) == kGreen;
            }
        }
        return false;
    }

    // Waits up to `timeoutMs`, while `process` runs, until its window stands painted.
    bool waitFound(const QProcess& process, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs && process.state() != QProcess::NotRunning) {
            if (found(process.processId())) {
                return true;
            }
            QTest::qWait(50);
        }
        return false;
    }

    // A point of a control on the screen; (0.5, 0.5) is its centre.
    QPoint at(Control name, double fx = 0.5, double fy = 0.5) const {
        const QRect place = controlPlace(name);
        const QPointF local =
            QPointF(place.topLeft()) + QPointF(place.width() * fx, place.height() * fy);
        return m_origin + local.toPoint();
    }

    bool click(Control name) const { return m_desktop.click(at(name)); }

    // Replaces a text box's text as the operator does: click, select all, type.
    bool setField(Control name, const QString& text) const {
        return m_desktop.click(at(name, 0.3), {QStringLiteral("ctrl+a")}, text);
    }

    // The text a field shows, copied out of it as the operator would.
    QString field(Control name) const {
        if (!m_desktop.click(at(name, 0.3), {QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")})) {
            return QStringLiteral("(no input)");
        }
        return m_desktop.clipboard().value_or(QStringLiteral("(empty clipboard)"));
    }

    // The face of a button or the fill of a shape, away from caption and border.
    std::optional<QRgb> colour(Control name) const {
        return m_desktop.pixel(at(name, 0.0, 0.0) + QPoint(5, 5));
    }

protected:
    Desktop& m_desktop;

private:
    QPoint m_origin;
};
