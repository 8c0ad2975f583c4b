// SPDX-License-Identifier: MIT
// Where the real kerv-console's window stands when it opens: centred, frame and caption
// included, under a window manager, and never with its top-left corner off a screen too
// small for it.
#include <QElapsedTimer>
#include <QTest>
#include <cmath>

#include "consolewindow.h"

namespace {

constexpr int kPatience = 15000;

// Centred along one axis as the console centres: both lengths in whole twips, ties to even.
int centred(int screen, int outer) {
    const double twips = std::nearbyint((screen * 15.0 - outer * 15.0) / 2);
    return int(std::nearbyint(twips / 15));
}

}  // namespace

class TestPlacement : public QObject {
    Q_OBJECT
private slots:
    void opensOnTheScreen_data();
    void opensOnTheScreen();
};

void TestPlacement::opensOnTheScreen_data() {
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<bool>("windowManager");
    QTest::addColumn<QString>("scale");  // QT_SCALE_FACTOR, empty for none
    QTest::newRow("window manager, room enough") << QSize(1280, 1024) << true << QString();
    QTest::newRow("no window manager") << QSize(1280, 1024) << false << QString();
    // Scaled twice on a screen that holds the window whole; on one that does not, the window
    // is fitted to it (tst_fit).
    QTest::newRow("window manager, scaled twice") << QSize(2048, 1536) << true << "2";
    QTest::newRow("small screen, no window manager") << QSize(800, 600) << false << QString();
}

void TestPlacement::opensOnTheScreen() {
    QFETCH(QSize, screen);
    QFETCH(bool, windowManager);
    QFETCH(QString, scale);
    Desktop desktop;
    QString error;
    QVERIFY2(desktop.start(&error, screen), qPrintable(error));
    if (windowManager) {
        QVERIFY2(desktop.startWindowManager(&error), qPrintable(error));
    }
    QProcess console;
    QProcessEnvironment env = desktop.environment();
    if (!scale.isEmpty()) {
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    }
    console.setProcessEnvironment(env);
    console.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    console.start(QStringLiteral(KERV_CONSOLE_PATH), {});
    QVERIFY(console.waitForStarted(kPatience));

    const int factor = scale.isEmpty() ? 1 : scale.toInt();
    const QSize window = kConsoleSize * factor;
    qulonglong id = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        (id = desktop.findWindow(console.processId(), kConsoleTitle, window)) != 0, kPatience);
    // Once framed the window is placed again, frame included: wait until it stands still.
    std::optional<QRect> frame;
    QElapsedTimer still;
    still.start();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const std::optional<QRect> now = desktop.frame(id);
            if (now != frame) {
                frame = now;
                still.restart();
            }
            return frame && still.elapsed() > 500;
        }(),
        kPatience);
    const QRect screenRect(QPoint(0, 0), screen);
    QVERIFY2(screenRect.contains(frame->topLeft()),
             qPrintable(QStringLiteral("frame at %1,%2").arg(frame->x()).arg(frame->y())));
    if (windowManager) {
        QVERIFY2(frame->height() > window.height(), "no caption above the window");
    }
    // In the screen's own pixels, as the window manager and the screen see it. A window that
    // does not fit keeps its top-left corner at the screen's.
    const QSize logical = screen / factor;
    const QSize outer = frame->size() / factor;
    const int left = std::max(0, centred(logical.width(), outer.width())) * factor;
    const int top = std::max(0, centred(logical.height(), outer.height())) * factor;
    QVERIFY2(std::abs(frame->x() - left) <= factor && std::abs(frame->y() - top) <= factor,
             qPrintable(QStringLiteral("frame %1,%2 %3x%4; expected at %5,%6")
                            .arg(frame->x())
                            .arg(frame->y())
                            .arg(frame->width())
                            .arg(frame->height())
                            .arg(left)
                            .arg(top)));
    console.kill();
    console.waitForFinished(5000);
}

QTEST_GUILESS_MAIN(TestPlacement)
#include "tst_placement.moc"
