// SPDX-License-Identifier: MIT
// Where the real kerv-console's windows stand when they open: the form centred, frame and
// caption included, under a window manager, and never with its top-left corner off a screen
// too small for it; the traffic record whole on the form's screen, beside or over the form,
// and where the operator left it when it opens again.
#include <QElapsedTimer>
#include <QTest>
#include <cmath>

#include "consolewindow.h"

namespace {

constexpr int kPatience = 15000;
const QString kRecordTitle = QStringLiteral("通信记录");

QString rectText(const QRect& rect) {
    return QStringLiteral("%1,%2 %3x%4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// The frame of window `id` once it has stood still for half a second.
std::optional<QRect> stillFrame(const Desktop& desktop, qulonglong id) {
    std::optional<QRect> frame;
    QElapsedTimer still;
    still.start();
    QElapsedTimer patience;
    patience.start();
    while (patience.elapsed() < kPatience) {
        const std::optional<QRect> now = desktop.frame(id);
        if (now != frame) {
            frame = now;
            still.restart();
        }
        if (frame && still.elapsed() > 500) {
            return frame;
        }
        QTest::qWait(50);
    }
    return std::nullopt;
}

// Starts the real console on `desktop`, scaled by `scale` (QT_SCALE_FACTOR) unless it is empty.
void startConsole(QProcess& console, const Desktop& desktop, const QString& scale) {
    QProcessEnvironment env = desktop.environment();
    if (!scale.isEmpty()) {
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    }
    console.setProcessEnvironment(env);
    console.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    console.start(QStringLiteral(KERV_CONSOLE_PATH), {});
}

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
    void recordOpensBesideTheForm_data();
    void recordOpensBesideTheForm();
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
    startConsole(console, desktop, scale);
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

void TestPlacement::recordOpensBesideTheForm_data() {
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QString>("scale");  // QT_SCALE_FACTOR, empty for none
    QTest::newRow("1280x1024") << QSize(1280, 1024) << QString();
    QTest::newRow("1024x768") << QSize(1024, 768) << QString();
    QTest::newRow("1280x1024 scaled twice") << QSize(1280, 1024) << "2";
}

void TestPlacement::recordOpensBesideTheForm() {
    QFETCH(QSize, screen);
    QFETCH(QString, scale);
    Desktop desktop;
    QString error;
    QVERIFY2(desktop.start(&error, screen), qPrintable(error));
    QVERIFY2(desktop.startWindowManager(&error), qPrintable(error));
    QProcess console;
    startConsole(console, desktop, scale);
    QVERIFY(console.waitForStarted(kPatience));
    const int factor = scale.isEmpty() ? 1 : scale.toInt();
    // Found by its title alone: on a scaled screen too small for it the form is fitted to the
    // screen.
    const qulonglong form = waitWindow(desktop, console, kConsoleTitle, kPatience);
    QVERIFY(form);
    const std::optional<QRect> formFrame = stillFrame(desktop, form);
    QVERIFY(formFrame);

    const auto openRecord = [&]() -> qulonglong {
        if (!desktop.run(QStringLiteral("xdotool"),
                         {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                          QString::number(form)}) ||
            !desktop.key(QStringLiteral("ctrl+l"))) {
            return 0;
        }
        return waitWindow(desktop, console, kRecordTitle, kPatience);
    };
    const qulonglong record = openRecord();
    QVERIFY(record);
    const std::optional<QRect> frame = stillFrame(desktop, record);
    QVERIFY(frame);
    const QString where =
        QStringLiteral("record %1, form %2").arg(rectText(*frame), rectText(*formFrame));
    // Whole on the screen, and beside the form (touching it) or over it.
    QVERIFY2(QRect(QPoint(0, 0), screen).contains(*frame), qPrintable(where));
    QVERIFY2(frame->adjusted(-1, 0, 1, 0).intersects(*formFrame), qPrintable(where));
    // No larger than it opens anywhere, no smaller than the screen leaves room for.
    QVERIFY2(frame->width() >= std::min(960 * factor, screen.width() - 2 * factor) - 40,
             qPrintable(where));

    // Moved and made smaller by the operator, closed, and opened again: as it was left.
    QVERIFY(desktop.run(QStringLiteral("xdotool"),
                        {QStringLiteral("windowsize"), QString::number(record),
                         QStringLiteral("500"), QStringLiteral("300")}));
    QVERIFY(desktop.run(QStringLiteral("xdotool"),
                        {QStringLiteral("windowmove"), QString::number(record),
                         QStringLiteral("30"), QStringLiteral("40")}));
    const std::optional<QRect> left = stillFrame(desktop, record);
    QVERIFY(left);
    QVERIFY(desktop.run(
        QStringLiteral("xdotool"),
        {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(record)}));
    QVERIFY(desktop.key(QStringLiteral("alt+F4")));
    QTRY_VERIFY_WITH_TIMEOUT(desktop.windows(console.processId(), kRecordTitle).isEmpty(),
                             kPatience);
    const qulonglong again = openRecord();
    QVERIFY(again);
    const std::optional<QRect> reopened = stillFrame(desktop, again);
    QVERIFY(reopened);
    QVERIFY2(*reopened == *left, qPrintable(QStringLiteral("left at %1, reopened at %2")
                                                .arg(rectText(*left), rectText(*reopened))));
    stopProcess(console);
}

QTEST_GUILESS_MAIN(TestPlacement)
#include "tst_placement.moc"
