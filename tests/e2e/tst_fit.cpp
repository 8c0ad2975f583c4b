// SPDX-License-Identifier: MIT
// The real kerv-console on scaled screens (QT_SCALE_FACTOR, an X server and a window manager
// of the test's own): a window that fits stands as at 100 %, only larger; one that does not is
// fitted to the screen, the form scrolling above the status bar, and every control can still
// be reached and used. Checked with real pointer events, the screen's pixels and the frames
// as the virtual board received them.
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <optional>
#include <vector>

#include "board/ptyboard.h"
#include "consolewindow.h"

namespace {

constexpr int kPatience = 15000;
constexpr QRgb kPureRed = 0xFFFF0000;
// A scroll bar, at most, in the window's own pixels.
constexpr int kScrollBarMost = 24;

// The controls the operator works with, in keyboard order, and the four input indicators.
std::vector<Control> operatedControls() {
    std::vector<Control> controls = tabOrder();
    controls.insert(controls.end(),
                    {Control::Shape1, Control::Shape2, Control::Shape3, Control::Shape4});
    return controls;
}

QRect scaled(const QRect& r, double s) {
    return QRect(QPoint(int(std::lround(r.x() * s)), int(std::lround(r.y() * s))),
                 QSize(int(std::lround(r.width() * s)), int(std::lround(r.height() * s))));
}

// The screen as it is shown now.
std::optional<QImage> screenshot(const Desktop& desktop) {
    const auto png =
        desktop.run(QStringLiteral("import"),
                    {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-depth"),
                     QStringLiteral("8"), QStringLiteral("png:-")});
    if (!png) {
        return std::nullopt;
    }
    QImage image = QImage::fromData(*png, "PNG");
    if (image.isNull()) {
        return std::nullopt;
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

// The bounding box of the largest patch of `colour` inside `area` of `image`: the face of the
// one button painted in it, which the glyphs of a caption in that colour never outgrow.
QRect largestPatch(const QImage& image, const QRect& area, QRgb colour) {
    const QRect within = area.intersected(image.rect());
    std::vector<char> seen(size_t(image.width()) * size_t(image.height()), 0);
    const auto index = [&](const QPoint& p) { return size_t(p.y()) * image.width() + p.x(); };
    QRect best;
    qsizetype bestCount = 0;
    for (int y = within.top(); y <= within.bottom(); ++y) {
        for (int x = within.left(); x <= within.right(); ++x) {
            const QPoint start(x, y);
            if (seen[index(start)] || image.pixel(start) != colour) {
                continue;
            }
            QRect box(start, QSize(1, 1));
            qsizetype count = 0;
            std::vector<QPoint> todo{start};
            seen[index(start)] = 1;
            while (!todo.empty()) {
                const QPoint p = todo.back();
                todo.pop_back();
                ++count;
                box = box.united(QRect(p, QSize(1, 1)));
                for (const QPoint& step :
                     {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint next = p + step;
                    if (within.contains(next) && !seen[index(next)] &&
                        image.pixel(next) == colour) {
                        seen[index(next)] = 1;
                        todo.push_back(next);
                    }
                }
            }
            if (count > bestCount) {
                bestCount = count;
                best = box;
            }
        }
    }
    return best;
}

}  // namespace

class TestFit : public QObject {
    Q_OBJECT
private slots:
    void everyControlReachable_data();
    void everyControlReachable();
};

void TestFit::everyControlReachable_data() {
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QString>("scale");  // QT_SCALE_FACTOR
    QTest::addColumn<bool>("fits");      // the whole window fits on the screen
    QTest::addColumn<bool>("sideways");  // the form is wider than the room for it
    QTest::newRow("1366x768 at 125 %") << QSize(1366, 768) << "1.25" << false << false;
    QTest::newRow("1366x768 at 150 %") << QSize(1366, 768) << "1.5" << false << false;
    QTest::newRow("1366x768 at 175 %") << QSize(1366, 768) << "1.75" << false << true;
    QTest::newRow("1366x768 at 200 %") << QSize(1366, 768) << "2" << false << true;
    QTest::newRow("1920x1080 at 125 %") << QSize(1920, 1080) << "1.25" << true << false;
    QTest::newRow("1920x1080 at 150 %") << QSize(1920, 1080) << "1.5" << true << false;
    QTest::newRow("1920x1080 at 175 %") << QSize(1920, 1080) << "1.75" << false << false;
    QTest::newRow("1920x1080 at 200 %") << QSize(1920, 1080) << "2" << false << false;
    QTest::newRow("1280x1024 at 200 %") << QSize(1280, 1024) << "2" << false << true;
}

void TestFit::everyControlReachable() {
    QFETCH(QSize, screen);
    QFETCH(QString, scale);
    QFETCH(bool, fits);
    QFETCH(bool, sideways);
    const double s = scale.toDouble();
    Desktop desktop;
    QString error;
    QVERIFY2(desktop.start(&error, screen), qPrintable(error));
    QVERIFY2(desktop.startWindowManager(&error), qPrintable(error));
    PtyBoard board;
    QVERIFY2(board.start(&error), qPrintable(error));
    QSignalSpy accepted(&board.board(), &VirtualBoard::frameAccepted);

    QProcess console;
    QProcessEnvironment env = desktop.environment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    console.setProcessEnvironment(env);
    console.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    console.start(QStringLiteral(KERV_CONSOLE_PATH),
                  {QStringLiteral("--port"), QStringLiteral("1=") + board.devicePath()});
    QVERIFY(console.waitForStarted(kPatience));

    // The window, once framed, fitted and placed: standing still, its form painted.
    const qulonglong id = waitWindow(desktop, console, kConsoleTitle, kPatience);
    QVERIFY(id);
    std::optional<QRect> frame;
    std::optional<QRect> client;
    QElapsedTimer still;
    still.start();
    // A point of a button's face, away from its border and caption.
    const QPoint face(int(std::lround(5 * s)), int(std::lround(5 * s)));
    const auto inForm = [&](Control name) {
        return scaled(controlPlace(name), s).translated(client->topLeft());
    };
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const std::optional<QRect> nowFrame = desktop.frame(id);
            const std::optional<QRect> nowClient = desktop.client(id);
            if (nowFrame != frame || nowClient != client) {
                frame = nowFrame;
                client = nowClient;
                still.restart();
            }
            return frame && client && still.elapsed() > 500 &&
                   desktop.pixel(inForm(Control::Command1).topLeft() + face) == kGreen;
        }(),
        kPatience);

    // The whole window, caption included, on the screen, centred where there is room.
    const QRect screenRect(QPoint(0, 0), screen);
    const QString where = QStringLiteral("frame %1,%2 %3x%4, client %5x%6")
                              .arg(frame->x())
                              .arg(frame->y())
                              .arg(frame->width())
                              .arg(frame->height())
                              .arg(client->width())
                              .arg(client->height());
    // Qt places a window in whole pixels of its own; at a fractional scale its frame may stand
    // one pixel off the place asked for.
    const int rounding = std::floor(s) == s ? 0 : 1;
    QVERIFY2(screenRect.adjusted(-rounding, -rounding, rounding, rounding).contains(*frame),
             qPrintable(where));
    const int slack = int(std::ceil(s)) + 1;
    const QSize natural(int(std::lround(kConsoleSize.width() * s)),
                        int(std::lround(kConsoleSize.height() * s)));
    const QSize frameExtra = frame->size() - client->size();
    const bool cutAcross = natural.width() + frameExtra.width() > screen.width();
    const bool cutDown = natural.height() + frameExtra.height() > screen.height();
    QCOMPARE(cutAcross || cutDown, !fits);
    if (fits) {
        QVERIFY2(std::abs(client->width() - natural.width()) <= 1 &&
                     std::abs(client->height() - natural.height()) <= 1,
                 qPrintable(where));
    }
    // Fitted, the window takes the whole screen along each side it was cut on.
    if (cutDown) {
        QVERIFY2(frame->height() >= screen.height() - slack, qPrintable(where));
    }
    if (cutAcross) {
        QVERIFY2(frame->width() >= screen.width() - slack, qPrintable(where));
    }
    const int left = (screen.width() - frame->width()) / 2;
    const int top = (screen.height() - frame->height()) / 2;
    QVERIFY2(std::abs(frame->x() - left) <= slack && std::abs(frame->y() - top) <= slack,
             qPrintable(where));

    // Unscrolled, the form stands where it stands at 100 %: connect, then the last control of
    // the keyboard order sends its frame.
    QVERIFY(desktop.click(inForm(Control::Command1).center()));
    QVERIFY(desktop.click(inForm(Control::Command36).center()));
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, kPatience);
    QCOMPARE(accepted.takeFirst().at(0).toByteArray(), QByteArray::fromHex("ffaa01030f00000000bc"));

    // The wheel over the form scrolls it to its far end; there the last control of the
    // layout, the bottom right one, shows whole above the status bar and sends its frame.
    const int statusTop = client->bottom() + 1 - int(std::lround(LinkStatusBar::kHeight * s));
    const QRect above(client->topLeft(), QPoint(client->right(), statusTop - 1));
    const QPoint wheelAt = client->topLeft() + QPoint(int(4 * s), int(4 * s));
    // At rest: the same three times, the wheel turned down and right before each look.
    QRect red;
    int atRest = 0;
    QElapsedTimer patience;
    patience.start();
    while (atRest < 2 && patience.elapsed() < kPatience) {
        QVERIFY(
            desktop.run(QStringLiteral("xdotool"),
                        {QStringLiteral("mousemove"), QString::number(wheelAt.x()),
                         QString::number(wheelAt.y()), QStringLiteral("click"),
                         QStringLiteral("--repeat"), QStringLiteral("8"), QStringLiteral("--delay"),
                         QStringLiteral("5"), QStringLiteral("5"), QStringLiteral("click"),
                         QStringLiteral("--repeat"), QStringLiteral("8"), QStringLiteral("--delay"),
                         QStringLiteral("5"), QStringLiteral("7")}));
        const std::optional<QImage> shown = screenshot(desktop);
        QVERIFY(shown);
        const QRect now = largestPatch(*shown, above, kPureRed);
        atRest = now == red && !now.isEmpty() ? atRest + 1 : 0;
        red = now;
    }
    QVERIFY2(atRest == 2, "the form does not come to rest at its end");
    const QRect command32 = inForm(Control::Command32);
    QVERIFY2(red.width() >= command32.width() - 2 * slack &&
                 red.height() >= command32.height() - 2 * slack,
             qPrintable(QStringLiteral("red %1x%2 at %3,%4")
                            .arg(red.width())
                            .arg(red.height())
                            .arg(red.x())
                            .arg(red.y())));
    QVERIFY(screenRect.contains(red) && above.contains(red));
    // How far the form moved: to its end, so what is left of it is the part in view.
    const QPoint moved = command32.center() - red.center();
    QVERIFY2(moved.x() >= -1 && moved.y() >= -1, qPrintable(where));
    QCOMPARE(moved.x() > slack, sideways);
    QCOMPARE(moved.y() > slack, !fits);
    const QSize form(int(std::lround(kFormSize.width() * s)),
                     int(std::lround(kFormSize.height() * s)));
    const QSize view = form - QSize(moved.x(), moved.y());
    const QString viewText = QStringLiteral("%1, form in view %2x%3, moved %4,%5")
                                 .arg(where)
                                 .arg(view.width())
                                 .arg(view.height())
                                 .arg(moved.x())
                                 .arg(moved.y());
    // The part in view lies above the status bar, beside a scroll bar at most.
    const int bar = int(std::lround(kScrollBarMost * s));
    QVERIFY2(view.width() <= client->width() + slack && view.height() <= above.height() + slack,
             qPrintable(viewText));
    QVERIFY2(view.width() >= client->width() - bar && view.height() >= above.height() - bar,
             qPrintable(viewText));
    // Every control shows whole at some place of the form in view; only the receive log, wider
    // than a 683-pixel-wide screen less a scroll bar, shows in parts, its newest end at the far
    // end.
    for (const Control name : operatedControls()) {
        const QSize size = scaled(controlPlace(name), s).size();
        if (size.width() > view.width() || size.height() > view.height()) {
            QVERIFY2(name == Control::Text16 && size.height() <= view.height(),
                     qPrintable(QStringLiteral("%1 %2x%3; %4")
                                    .arg(controlName(name))
                                    .arg(size.width())
                                    .arg(size.height())
                                    .arg(viewText)));
        }
    }
    QVERIFY(desktop.click(red.center()));
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, kPatience);
    QCOMPARE(accepted.takeFirst().at(0).toByteArray(), QByteArray::fromHex("ffaa01030200000000af"));

    // The status bar stays in view: its button at the right end opens the traffic record.
    QVERIFY(desktop.click(
        QPoint(client->right() - int(20 * s), statusTop + int(LinkStatusBar::kHeight * s / 2))));
    QTRY_VERIFY_WITH_TIMEOUT(
        !desktop.windows(console.processId(), QStringLiteral("通信记录")).isEmpty(), kPatience);
    stopProcess(console);
}

QTEST_GUILESS_MAIN(TestFit)
#include "tst_fit.moc"
