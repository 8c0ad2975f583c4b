// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include "console/logview.h"

namespace {

// The longest part of `everything` that ends it, begins after a blank and has at most
// `capacity` characters.
QString newestEntries(const QString& everything, qsizetype capacity) {
    // The text must end in a blank, as the log's does: then a search from `cut` finds one in every
    // round, and the loop ends at the latest with nothing left. "FF EF 1 3 0 " has 12 characters;
    // with a capacity of 10 the first round moves `cut` to 3, and the 9 characters "EF 1 3 0 "
    // remain.
    qsizetype cut = 0;
    while (everything.size() - cut > capacity) {
        cut = everything.indexOf(u' ', cut) + 1;
    }
    return everything.mid(cut);
}

}  // namespace

// Each test builds its own LogView, drives it with calls or synthetic events, and compares its
// text, caret, selection or signals; the last two compare pictures. No state passes from one test
// to the next, so they can run alone or in another order.
class TestLogView : public QObject {
    Q_OBJECT
private slots:
    void appendDropsWholeOldestEntries();
    void manyAppendsKeepTheNewest();
    void setText();
    void pressEmitsClickedAndPlacesCaret();
    void dragAndKeysSelect();
    void selectAllAndCopy();
    void tabSelectsAllFocusOutDeselects();
    void newestTextInView();
    void appendsOnScreenMatchAWholePaint();
};

void TestLogView::appendDropsWholeOldestEntries() {
    LogView view;
    view.setText("FF EF 1 ");
    QSignalSpy changed(&view, &LogView::textChanged);
    // 8 characters and 4 more make 12, two over the capacity. Cutting just two would leave a torn
    // entry, so all of "FF " goes and 9 remain.
    view.append(u"3 0 ", 10);
    QCOMPARE(view.text(), "EF 1 3 0 ");
    QCOMPARE(view.cursorPosition(), 9);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().toString(), "EF 1 3 0 ");

    // An append of nothing leaves the text as it is, so it must not be announced as a change.
    view.append(u"", 10);
    QCOMPARE(changed.count(), 1);
}

void TestLogView::manyAppendsKeepTheNewest() {
    LogView view;
    view.resize(300, 30);
    QSignalSpy changed(&view, &LogView::textChanged);
    QString everything;
    for (int i = 0; i < 3000; ++i) {
        // One or two entries per round, of one to three digits each, so that the amount to drop
        // differs from append to append and the cut does not always fall in the same place.
        const QString entries = QString::number(i, 16).toUpper() + (i % 3 ? " 0 " : " ");
        everything += entries;
        view.append(entries, 4096);
    }
    QCOMPARE(view.text(), newestEntries(everything, 4096));
    QCOMPARE(view.cursorPosition(), view.text().size());
    // Dropping old entries and adding new ones is one change to a listener, not two: one signal
    // per append.
    QCOMPARE(changed.count(), 3000);
}

void TestLogView::setText() {
    LogView view;
    QSignalSpy changed(&view, &LogView::textChanged);
    view.setText("FF EF ");
    QCOMPARE(view.cursorPosition(), 6);
    // Setting the same text again is no change; the count stays at 1 until the text really
    // differs.
    view.setText("FF EF ");
    QCOMPARE(changed.count(), 1);
    view.setText("");
    QCOMPARE(view.cursorPosition(), 0);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(view.selectedText(), "");
}

void TestLogView::pressEmitsClickedAndPlacesCaret() {
    LogView view;
    view.resize(400, 30);
    view.setText("0123456789");
    QSignalSpy clicked(&view, &LogView::clicked);

    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(1, 15));
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(view.cursorPosition(), 0);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(1, 15));

    // Ten characters end well before x = 390 in a box 400 wide, so a press in the empty space
    // behind them must put the caret after the last one, at 10.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(390, 15));
    QCOMPARE(clicked.count(), 2);
    QCOMPARE(view.cursorPosition(), 10);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(390, 15));

    // The right button opens the menu; it is no click into the log.
    QTest::mousePress(&view, Qt::RightButton, {}, QPoint(1, 15));
    QCOMPARE(clicked.count(), 2);
    QCOMPARE(view.cursorPosition(), 10);
}

void TestLogView::dragAndKeysSelect() {
    LogView view;
    view.resize(400, 30);
    view.setText("FF EF 1 3 ");

    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(1, 15));
    // The two button arguments make this a drag: no button caused the event, but the left one is
    // held during it. Without the held button it would be a mere hover.
    QMouseEvent drag(QEvent::MouseMove, QPointF(390, 15), view.mapToGlobal(QPointF(390, 15)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drag);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(390, 15));
    QCOMPARE(view.selectedText(), "FF EF 1 3 ");

    // Left without Shift collapses a selection to its start, so the caret goes from 10 to 0 and
    // not to 9.
    QTest::keyClick(&view, Qt::Key_Left);
    QCOMPARE(view.cursorPosition(), 0);
    QCOMPARE(view.selectedText(), "");
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(view.selectedText(), "FF");
    // A word step goes to the start of the next entry and so takes the blank along: from 2 to 3.
    // Backwards from the end it skips the last blank and stops before the "3", at 8.
    QTest::keyClick(&view, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(view.selectedText(), "FF ");
    QTest::keyClick(&view, Qt::Key_End);
    QCOMPARE(view.cursorPosition(), 10);
    QTest::keyClick(&view, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(view.selectedText(), "3 ");
    // The anchor is still at 10, where End put it, so extending to the start selects everything
    // and not only what lies left of the "3 ".
    QTest::keyClick(&view, Qt::Key_Home, Qt::ShiftModifier);
    QCOMPARE(view.selectedText(), "FF EF 1 3 ");
    QTest::keyClick(&view, Qt::Key_Home);
    QCOMPARE(view.cursorPosition(), 0);
    QCOMPARE(view.selectedText(), "");

    // Not typed into.
    QSignalSpy changed(&view, &LogView::textChanged);
    QTest::keyClicks(&view, "AB");
    QTest::keyClick(&view, Qt::Key_Backspace);
    QCOMPARE(view.text(), "FF EF 1 3 ");
    QCOMPARE(changed.count(), 0);
}

void TestLogView::selectAllAndCopy() {
    LogView view;
    view.setText("FF EF 1 3 3 0 0 ");
    // Emptied first, so that text left on the clipboard from elsewhere cannot pass for a copy.
    QApplication::clipboard()->clear();

    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(view.selectedText(), "FF EF 1 3 3 0 0 ");
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), "FF EF 1 3 3 0 0 ");

    // The menu's copy, for the mouse: a left click clears the log in the window.
    view.setText("A B ");
    // setText leaves the caret at the end, 4; two steps back select the characters 2 and 3, "B ".
    QTest::keyClick(&view, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Left, Qt::ShiftModifier);
    // The test relies on the order of the actions: copy first, then select all. Copy is enabled
    // only while something is selected, which the last check covers.
    const QList<QAction*> menu = view.actions();
    QCOMPARE(menu.size(), 2);
    QVERIFY(menu[0]->isEnabled());
    menu[0]->trigger();
    QCOMPARE(QApplication::clipboard()->text(), "B ");
    menu[1]->trigger();
    QCOMPARE(view.selectedText(), "A B ");
    QTest::keyClick(&view, Qt::Key_End);
    QVERIFY(!menu[0]->isEnabled());
}

void TestLogView::tabSelectsAllFocusOutDeselects() {
    QWidget window;
    auto* before = new QLineEdit(&window);
    auto* log = new LogView(&window);
    auto* after = new QLineEdit(&window);
    auto* row = new QHBoxLayout(&window);
    row->addWidget(before);
    row->addWidget(log);
    row->addWidget(after);
    log->setText("FF EF ");
    window.show();
    // Keyboard focus needs an active window; without the wait the Tab keys below could come too
    // early.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    before->setFocus();
    QTRY_VERIFY(before->hasFocus());

    QTest::keyClick(before, Qt::Key_Tab);
    QTRY_VERIFY(log->hasFocus());
    QCOMPARE(log->selectedText(), "FF EF ");
    QTest::keyClick(log, Qt::Key_Tab);
    QTRY_VERIFY(after->hasFocus());
    QCOMPARE(log->selectedText(), "");
}

// What the box shows after a long session is exactly the newest part of the log, drawn as
// a box holding only that part would draw it.
void TestLogView::newestTextInView() {
    const QSize size(320, 30);
    LogView view;
    view.resize(size);
    QString everything;
    // 256 entries take 16 * 2 + 240 * 3 = 752 characters, so 20000 take 58736. That is below the
    // capacity of 65536: nothing is dropped, and the view has to draw the end of a really long
    // text.
    for (int i = 0; i < 20000; ++i) {
        const QString entry = QString::number(i % 256, 16).toUpper() + u' ';
        everything += entry;
        view.append(entry, 64 * 1024);
    }
    const QImage shown = view.grab().toImage();

    // Draws the last `length` characters in a fresh box of the same size, which has no history of
    // appends or scrolling.
    const auto tailPicture = [&](qsizetype length) {
        LogView tail;
        tail.resize(size);
        tail.setText(view.text().right(length));
        return tail.grab().toImage();
    };
    qsizetype matching = 0;
    for (qsizetype length = 1; length < 400 && matching == 0; ++length) {
        if (tailPicture(length) == shown) {
            matching = length;
        }
    }
    QVERIFY2(matching > 0, "the box shows no tail of its text");
    // The box is full: one character more does not fit, so that box scrolls to the same
    // picture.
    QCOMPARE(tailPicture(matching + 1), shown);
    // Guards against a hollow match, such as two nearly empty boxes that look alike.
    QVERIFY(matching > 20);

    // The wheel shows older text; the next append brings the newest back into view.
    QWheelEvent wheel(QPointF(10, 10), view.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    const QImage older = view.grab().toImage();
    // If the wheel had moved nothing, the comparison after the next append would prove nothing.
    QVERIFY(older != shown);
    // Even an empty append, which changes no text, must scroll back to the end.
    view.append(u"", 64 * 1024);
    QCOMPARE(view.grab().toImage(), shown);
}

// An append repaints only the text, not the frame around it: what the screen then holds must
// be what a whole new paint of the box draws, with and without focus.
void TestLogView::appendsOnScreenMatchAWholePaint() {
    QWidget window;
    window.resize(340, 50);
    auto* view = new LogView(&window);
    view->setGeometry(10, 10, 320, 30);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    for (const bool focused : {false, true}) {
        if (focused) {
            view->setFocus();
            QTRY_VERIFY(view->hasFocus());
        }
        for (int i = 0; i < 200; ++i) {
            view->append(QString::number(i % 256, 16).toUpper() + u' ', 64 * 1024);
            // Lets each append reach the screen as its own partial repaint; otherwise many of them
            // could merge into one.
            QCoreApplication::processEvents();
        }
        // Taken from the screen, because grab() on the widget paints it anew and would hide a
        // stale part. Both pictures get the same format, so that only their colours count.
        const QImage onScreen = window.windowHandle()
                                    ->screen()
                                    ->grabWindow(window.winId(), 10, 10, 320, 30)
                                    .toImage()
                                    .convertToFormat(QImage::Format_RGB32);
        QCOMPARE(onScreen, view->grab().toImage().convertToFormat(QImage::Format_RGB32));
    }
}

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
