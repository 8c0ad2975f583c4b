// SPDX-License-Identifier: MIT
// The window moved between screens of different scale (offscreen, two screens): fitted to the
// scaled one that cannot hold it, whole again on the one at 100 %.
#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "console/layout.h"
#include "console/monitorfrm.h"
#include "console/statusbar.h"
#include "link/serialcontrol.h"
#include "windowprobe.h"

namespace {

// A desk monitor at 100 % and, right of it, a laptop's 1920 x 1080 at 175 %, where the window
// (1486 x 1120 in the screen's pixels) does not fit.
constexpr char kScreens[] = R"({
  "screens": [
    {"name": "desk", "x": 0, "y": 0, "width": 1920, "height": 1080,
     "logicalDpi": 96, "logicalBaseDpi": 96},
    {"name": "laptop", "x": 1920, "y": 0, "width": 1920, "height": 1080,
     "logicalDpi": 168, "logicalBaseDpi": 96}
  ]
})";

}  // namespace

class TestScreens : public QObject {
    Q_OBJECT
private slots:
    void followsTheScreen();
};

void TestScreens::followsTheScreen() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    QCOMPARE(screens.size(), 2);
    QScreen* desk = screens[0];
    QScreen* laptop = screens[1];
    QCOMPARE(laptop->devicePixelRatio(), 1.75);

    SerialControl comm{PortMap()};
    Monitorfrm window(comm);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QSize whole = kFormSize + QSize(0, LinkStatusBar::kHeight);
    QCOMPARE(window.size(), whole);
    auto* area = window.findChild<QScrollArea*>(QStringLiteral("formArea"));
    auto* bar = window.findChild<LinkStatusBar*>();
    QWidget* form = area->widget();
    QVERIFY(area && bar && form);

    window.windowHandle()->setScreen(laptop);
    QTRY_VERIFY(window.height() < whole.height());
    const QSize room = laptop->availableGeometry().size();
    QVERIFY2(window.frameGeometry().height() <= room.height() &&
                 window.frameGeometry().height() >= room.height() - 2,
             qPrintable(QStringLiteral("%1 high on %2")
                            .arg(window.frameGeometry().height())
                            .arg(room.height())));
    // Cut in height only: one scroll bar (shown once the event loop turns), the form's whole
    // width beside it, the status bar below.
    QTRY_VERIFY(area->verticalScrollBar()->isVisible());
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    QCOMPARE(area->viewport()->width(), kFormSize.width());
    QCOMPARE(bar->geometry(), QRect(0, window.height() - LinkStatusBar::kHeight, window.width(),
                                    LinkStatusBar::kHeight));
    QVERIFY(bar->isVisible());
    // The focus brings the control it reaches into view: the bottom right one, by keyboard.
    QWidget* command32 = control(window, Control::Command32);
    command32->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(area->viewport()->rect().contains(
        QRect(command32->mapTo(area->viewport(), QPoint(0, 0)), command32->size())));

    window.windowHandle()->setScreen(desk);
    QTRY_COMPARE(window.size(), whole);
    QTRY_VERIFY(!area->verticalScrollBar()->isVisible());
    QCOMPARE(form->pos(), QPoint(0, 0));
    QCOMPARE(bar->geometry(), QRect(QPoint(0, kFormSize.height()),
                                    QSize(kFormSize.width(), LinkStatusBar::kHeight)));
}

int main(int argc, char* argv[]) {
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(kScreens) < 0) {
        qFatal("cannot write the screens' configuration");
    }
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QFile::encodeName(config));
    QApplication app(argc, argv);
    TestScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screens.moc"
