// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QHelpEvent>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <optional>

#include "console/logview.h"
#include "console/monitorfrm.h"
#include "console/statusbar.h"
#include "console/translations.h"
#include "console/wraplabel.h"
#include "link/serialcontrol.h"
#include "protocol/module1.h"
#include "receive/receive.h"
#include "testline.h"
#include "windowprobe.h"

namespace {

// Stands for the system's colour in the tables below.
constexpr quint32 kSystem = 0xFFFFFFFF;
// Default for the fore column in layout_data(), so a row names a text colour only when it differs
// from black. Zero in every channel reads the same whichever order bgr() takes them in.
constexpr quint32 kBlack = 0x00000000;

// Tries one widget type after another and returns what that type shows: caption, typed text,
// current entry, title or log content. A null pointer or a type not tried here falls through to
// the empty string, which is also what layout() expects for a row with no text.
QString textOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return label->text();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        return edit->text();
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        return button->text();
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        return combo->currentText();
    }
    if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
        return frame->title();
    }
    if (auto* log = qobject_cast<LogView*>(widget)) {
        return log->text();
    }
    return {};
}

// The name of the control that holds the keyboard focus (an editable combo box passes it
// to its inner line edit).
QString focusName() {
    // Climbs from the focused widget to the nearest ancestor that has an object name, so an
    // unnamed inner widget is reported under the control that contains it. With no focused widget
    // the loop does not run and the result is empty.
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (!w->objectName().isEmpty()) {
            return w->objectName();
        }
    }
    return {};
}

}  // namespace

// Qt Test runs the private slots as tests, feeding each one the rows of the slot with the same
// name plus _data where there is one. init() and cleanup() run around every row, so each row gets
// its own line, serial control and window, and no typed text, selected motor or open port carries
// over to the next.
class TestMonitorfrm : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void wrappedCaptions_data();
    void wrappedCaptions();
    void linesAndIndicators();
    void hiddenControlsStayHidden();
    void theWindow();
    void keyboardOrder();
    void loadResults();
    void centring_data();
    void centring();
    void startPlace_data();
    void startPlace();
    void qtTextsInChinese();
    void motorSelection_data();
    void motorSelection();
    void motorSelectionWhileTyping();
    void comboKeepsTypedText();
    void clickIntoLogClearsIt();
    void controlsByName();
    void everyNameInUseExists();
    void portTooltip();
    void darkThemeKeepsTheLayoutColours();

private:
    // Gives the form as a plain QWidget, enough for the geometry, visibility and grab checks. It
    // dereferences m_window, so it may be used only between a successful init() and cleanup().
    QWidget& window() { return *m_window; }
    // Looks a control up in the current window. Tests that replace m_window, as the dark theme one
    // does, get the controls of the new window from then on.
    QWidget* named(Control name) { return control(*m_window, name); }

    // Declared in the order they depend on each other: the window is built on the serial control,
    // whose port map leads to the line. Members are destroyed in reverse order, which matches the
    // explicit order in cleanup().
    std::unique_ptr<TestLine> m_line;
    std::unique_ptr<SerialControl> m_comm;
    std::unique_ptr<Monitorfrm> m_window;
};

void TestMonitorfrm::init() {
    // Every button is clicked somewhere here: number 1 reaches the test's line, never a real
    // adapter that may be plugged into the machine.
    m_line = TestLine::make();
    // QVERIFY returns from init() when it fails, which leaves m_comm and m_window null. Qt Test
    // then does not run the test function for that row.
    QVERIFY(m_line->ok());
    PortMap ports;
    // Number 1 is also the text Text2 starts with, so a click on Command1 with the field untouched
    // opens this line.
    m_line->addTo(ports, 1);
    // A second entry for portTooltip(), which looks for this number and path in the tip of Text2.
    // No test here opens it.
    ports.setDevice(3, QStringLiteral("/dev/pts/kerv-test"));
    m_comm = std::make_unique<SerialControl>(ports);
    m_window = std::make_unique<Monitorfrm>(*m_comm);
}

// Takes the objects down against the order of init(): the window was given a reference to the
// serial control, so it has to go first, and the line goes last because the control may still have
// it open. reset() on a null pointer does nothing, so a failed init() is covered too.
void TestMonitorfrm::cleanup() {
    m_window.reset();
    m_comm.reset();
    m_line.reset();
}

// The layout tables, in pixels (twips / 15), relative to the frame that holds a control.
void TestMonitorfrm::layout_data() {
    // The columns must stand in the order in which the row helper streams its values, and their
    // types must match the QFETCH lines in layout(). Qt Test checks the types at run time, not
    // when compiling.
    QTest::addColumn<Control>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QRect>("place");
    // back and fore hold raw numbers that layout() turns into colours with bgr(). The exception is
    // kSystem in back, for which it takes the Base colour of the application palette.
    QTest::addColumn<quint32>("back");
    QTest::addColumn<quint32>("fore");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("points");  // 0: the window's default font
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("centred");

    // Adds one table row, tagged with the control's name so that a failure says which control is
    // wrong. An empty frame stands for the window itself, whose object name is then expected as
    // the parent's. The defaults at the end describe the common case: not bold, not centred,
    // black.
    const auto row = [](Control name, const char* kind, std::optional<Control> frame, QRect place,
                        quint32 back, const char* text, double points, bool bold = false,
                        bool centred = false, quint32 fore = kBlack) {
        QTest::newRow(controlName(name).data())
            << name << QString::fromLatin1(kind)
            << (frame ? QString(controlName(*frame)) : QStringLiteral("Monitorfrm")) << place
            << back << fore << QString::fromUtf8(text) << points << bold << centred;
    };
    // Never given a value, so every row that passes it describes a control placed directly on the
    // window.
    const std::optional<Control> win;
    const bool B = true;   // bold
    const bool C = true;   // centred
    const bool n = false;  // not bold

    row(Control::Label10, "QLabel", win, {8, 16, 57, 17}, 0x00FFC0C0, "串口号：", 10.5);
    // The starting text is the port number that Command1 uses, and init() maps that number to the
    // test's line.
    row(Control::Text2, "QLineEdit", win, {64, 8, 49, 33}, 0x00FFFF00, "1", 14.25, B, C);
    row(Control::Command1, "QPushButton", win, {128, 8, 65, 33}, 0x0000FF00, "连 接", 10.5);
    row(Control::Label16, "QLabel", win, {240, 16, 73, 17}, 0x00FFC0C0, "设备ID号", 10.5, B);
    // kSystem means that the field should follow the palette's Base colour instead of a fixed one
    // from the table.
    row(Control::Text9, "QLineEdit", win, {304, 8, 57, 33}, kSystem, "1", 21.75, n, C);
    row(Control::Command24, "QPushButton", win, {368, 8, 65, 33}, 0x00FFFFC0, "设定ID", 10.5);
    row(Control::Command25, "QPushButton", win, {448, 8, 65, 33}, 0x00FFFFC0, "读取ID", 10.5);
    row(Control::Label15, "QLabel", win, {8, 48, 337, 17}, 0x00FFC0C0,
        "打开软件后，首先输入串口号，然后点击一次连接按钮！", 9, B);
    row(Control::Label27, "QLabel", win, {368, 48, 137, 65}, 0x00FF0000,
        "电机选择:  1表示电机1   2表示电机2", 14.25, B);
    row(Control::Text17, "QLineEdit", win, {408, 120, 65, 33}, 0x00FFFF00, "1", 10.5, B, C);

    row(Control::Frame2, "QGroupBox", win, {8, 72, 353, 81}, 0x00FFC0C0, "2个LED灯单独控制", 10.5);
    // Places of controls in a frame count from the frame's corner. Frame2 stands at (8, 72), so
    // this button at (48, 24) appears at (56, 96) in the window.
    row(Control::Command11, "QPushButton", Control::Frame2, {48, 24, 81, 33}, 0x00FF00FF, "点 亮",
        12);
    row(Control::Command10, "QPushButton", Control::Frame2, {200, 24, 81, 33}, 0x00FFC0FF, "熄 灭",
        12);

    row(Control::Frame3, "QGroupBox", win, {520, 8, 321, 145}, 0x00FFC0C0, "步进电机参数设定", 12);
    row(Control::Label1, "QLabel", Control::Frame3, {8, 24, 57, 25}, 0x00FFC0C0, "步进角：", 10.5);
    row(Control::Text1, "QLineEdit", Control::Frame3, {72, 24, 57, 25}, 0x00FFFF00, "1.8", 10.5, B,
        C);
    row(Control::Label7, "QLabel", Control::Frame3, {8, 56, 57, 25}, 0x00FFC0C0, "细分数：", 10.5);
    row(Control::Text3, "QLineEdit", Control::Frame3, {72, 56, 57, 25}, 0x00FFFF00, "8", 10.5, B,
        C);
    row(Control::Command16, "QPushButton", Control::Frame3, {72, 88, 65, 33}, 0x0000FF00, "确 定",
        10.5);
    row(Control::Label17, "QLabel", Control::Frame3, {168, 24, 73, 25}, 0x00FFC0C0, "启动频率：",
        10.5);
    row(Control::Text10, "QLineEdit", Control::Frame3, {240, 24, 57, 25}, 0x00FFFF00, "50", 10.5, B,
        C);
    row(Control::Label18, "QLabel", Control::Frame3, {168, 56, 73, 25}, 0x00FFC0C0, "运行方向：",
        10.5);
    // Empty until load; load shows its entry 1.
    row(Control::Combo5, "QComboBox", Control::Frame3, {240, 56, 65, 22}, 0x00FFFF00, "正向", 10.5,
        B);
    row(Control::Command26, "QPushButton", Control::Frame3, {232, 88, 65, 33}, 0x0000FF00, "确 定",
        10.5);

    row(Control::Frame1, "QGroupBox", win, {8, 160, 529, 121}, 0x00FFC0C0,
        "说明：正转运行直到IN3输入有效，反转运行直到IN4有效才停。", 12);
    row(Control::Command22, "QPushButton", Control::Frame1, {104, 24, 57, 33}, 0x0000FF00, "正转",
        12);
    row(Control::Command23, "QPushButton", Control::Frame1, {176, 24, 57, 33}, 0x0000FF00, "反转",
        12);
    row(Control::Label8, "QLabel", Control::Frame1, {256, 32, 161, 25}, 0x00FF0000,
        "运行距离（脉冲个数）", 12);
    row(Control::Text6, "QLineEdit", Control::Frame1, {424, 32, 97, 25}, 0x00FFFF00, "1600", 10.5,
        B, C);
    row(Control::Command8, "QPushButton", Control::Frame1, {448, 64, 65, 49}, 0x0000FF00, "确 定",
        12);
    row(Control::Label4, "QLabel", Control::Frame1, {8, 72, 89, 41}, 0x0000FFFF, "步进电机测试——",
        14.25);
    row(Control::Command6, "QPushButton", Control::Frame1, {104, 72, 57, 33}, 0x0000FF00, "运 行",
        12);
    row(Control::Command7, "QPushButton", Control::Frame1, {176, 72, 57, 33}, 0x0000FF00, "停 止",
        12);
    // Points of 0 expect the size of the window's own font. The family is still checked, as in
    // every other row.
    row(Control::Command34, "QPushButton", Control::Frame1, {248, 72, 81, 33}, 0x0000FF00,
        "数据保存", 0);
    row(Control::Command36, "QPushButton", Control::Frame1, {344, 72, 81, 33}, 0x0000FF00,
        "数据读取", 0);

    // The title is empty, so layout() checks the face colour but skips the search for text drawn
    // in the fore colour.
    row(Control::Frame7, "QGroupBox", win, {544, 160, 297, 121}, 0x00FFC0C0, "", 10.5);
    row(Control::Label5, "QLabel", Control::Frame7, {8, 24, 73, 25}, 0x00FFC0C0, "加减频率：",
        10.5);
    // Bold without the centred flag: layout() then expects the text at the left edge, unlike most
    // of the other number fields.
    row(Control::Text11, "QLineEdit", Control::Frame7, {88, 16, 89, 33}, 0x00FFFF00, "20", 10.5, B);
    row(Control::Label20, "QLabel", Control::Frame7, {184, 24, 33, 25}, 0x00FFC0C0, "HZ", 10.5);
    row(Control::Label19, "QLabel", Control::Frame7, {8, 64, 73, 25}, 0x00FFC0C0, "运行速度：",
        10.5);
    row(Control::Text7, "QLineEdit", Control::Frame7, {88, 56, 89, 33}, 0x00FFFF00, "200", 10.5, B);
    row(Control::Label21, "QLabel", Control::Frame7, {184, 64, 41, 25}, 0x00FFC0C0, "RPM", 10.5);
    row(Control::Command15, "QPushButton", Control::Frame7, {216, 32, 65, 57}, 0x0000FF00, "确 定",
        10.5);

    row(Control::Label6, "QLabel", win, {16, 296, 89, 41}, 0x0000FFFF, "输入输出测试——", 14.25);
    row(Control::Command9, "QPushButton", win, {128, 296, 113, 33}, 0x0000FF00, "OC1_ON", 10.5);
    row(Control::Command12, "QPushButton", win, {272, 296, 113, 33}, 0x0000FF00, "OC1_OFF", 10.5);
    // The arguments are positional, so bold and centred have to be written out before the text
    // colour can be given.
    row(Control::Label11, "QLabel", win, {184, 344, 217, 25}, 0x00FFC0C0,
        "说明：读取后变红色说明有效！", 10.5, B, false, 0x000000FF);
    row(Control::Label14, "QLabel", win, {616, 344, 217, 17}, 0x00FFC0C0,
        "说明：读取后变红色说明有效！", 10.5, B, false, 0x000000FF);
    row(Control::Command35, "QPushButton", win, {16, 360, 113, 41}, 0x00FF0000, "读取IN1\\IN2",
        10.5);
    row(Control::Label29, "QLabel", win, {144, 376, 33, 25}, 0x00FFC0C0, "IN1：", 10.5);
    row(Control::Label28, "QLabel", win, {288, 376, 33, 25}, 0x00FFC0C0, "IN2：", 10.5);
    row(Control::Command19, "QPushButton", win, {464, 360, 113, 41}, 0x00FF0000, "读取IN3\\IN4",
        10.5);
    row(Control::Label12, "QLabel", win, {600, 376, 33, 25}, 0x00FFC0C0, "IN3：", 10.5);
    row(Control::Label13, "QLabel", win, {744, 376, 33, 25}, 0x00FFC0C0, "IN4：", 10.5);

    row(Control::Command27, "QPushButton", win, {16, 424, 113, 33}, 0x00FF8080, "回零设定", 12);
    row(Control::Text12, "QLineEdit", win, {40, 464, 65, 25}, 0x00FFFF00, "0", 10.5, B, C);
    row(Control::Label22, "QLabel", win, {24, 496, 121, 17}, 0x00FFC0C0, "0上电不回零 1回零", 0);
    row(Control::Command29, "QPushButton", win, {168, 424, 113, 33}, 0x00FF8080, "运行模式设定",
        12);
    row(Control::Text13, "QLineEdit", win, {176, 464, 65, 25}, 0x00FFFF00, "0", 10.5, B, C);
    // The runs of blanks belong to the expected text and are compared exactly. How the caption
    // breaks at them is checked in wrappedCaptions().
    row(Control::Label25, "QLabel", win, {248, 464, 97, 65}, 0x00FFC0C0,
        "0-模式1      1-模式2       2-模式3        3-模式4       4-模式5", 0);
    row(Control::Command28, "QPushButton", win, {344, 424, 113, 33}, 0x00FF8080, "停止模式设定",
        12);
    row(Control::Text14, "QLineEdit", win, {368, 464, 65, 25}, 0x00FFFF00, "1", 10.5, B, C);
    row(Control::Label23, "QLabel", win, {360, 496, 97, 17}, 0x00FFC0C0, "1缓慢停 2立即停", 0);
    row(Control::Command30, "QPushButton", win, {512, 424, 113, 33}, 0x00FF8080, "模式5设定", 12);
    row(Control::Text15, "QLineEdit", win, {536, 464, 65, 25}, 0x00FFFF00, "0", 10.5, B, C);
    row(Control::Label24, "QLabel", win, {528, 496, 89, 25}, 0x00FFC0C0,
        "0正反触发方式  1正反点动方式", 0);

    row(Control::Label26, "QLabel", win, {8, 536, 377, 17}, 0x0000FFFF,
        "接收数据显示：(点击上面的控制按钮，有数据显示则说明通信正常！)", 0);
    row(Control::Text16, "LogView", win, {8, 560, 689, 49}, kSystem, "", 0);
    row(Control::Command32, "QPushButton", win, {712, 576, 129, 33}, 0x000000FF, "读是否运行到位",
        12);
}

void TestMonitorfrm::layout() {
    // The names and types fetched here must match the columns of layout_data(). A mismatch aborts
    // the test at run time.
    QFETCH(Control, name);
    QFETCH(QString, kind);
    QFETCH(QString, frame);
    QFETCH(QRect, place);
    QFETCH(quint32, back);
    QFETCH(quint32, fore);
    QFETCH(QString, text);
    QFETCH(double, points);
    QFETCH(bool, bold);
    QFETCH(bool, centred);

    QWidget* w = control(window(), name);
    QVERIFY(w);
    // Compares by class name and accepts subclasses, so a control may be a specialised button or
    // label. On failure the message shows the class the control really has.
    QVERIFY2(w->inherits(kind.toLatin1()), w->metaObject()->className());
    QCOMPARE(w->parentWidget()->objectName(), frame);
    QCOMPARE(w->geometry(), place);
    // The window has not been shown at this point, so isVisible() would be false for every
    // control. isVisibleTo() asks instead whether the control would appear once the window does.
    QVERIFY(w->isVisibleTo(&window()));
    QVERIFY(w->isEnabled());
    QCOMPARE(textOf(w), text);

    const QFont font = w->font();
    // QFont::family() returns the family that was asked for, even on a machine without that font.
    // The face that is really used comes from QFontInfo below, so both checks are needed.
    QCOMPARE(font.family(), QStringLiteral("宋体"));
    QCOMPARE(font.pointSizeF(), points > 0 ? points : window().font().pointSizeF());
    QCOMPARE(font.bold(), bold);
    // "宋体" must reach a CJK face, or the Chinese texts show as boxes.
    const QString face = QFontInfo(font).family();
    // The accepted faces are named one by one, so the test needs a machine where the requested
    // family resolves to one of these two. The message shows the face found instead.
    QVERIFY2(
        face == QStringLiteral("AR PL UMing CN") || face == QStringLiteral("Noto Serif CJK SC"),
        qPrintable(face));

    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        // The alignment also carries vertical bits, so it is masked down to the horizontal part
        // before the comparison.
        QCOMPARE(edit->alignment() & Qt::AlignHorizontal_Mask,
                 centred ? Qt::AlignHCenter : Qt::AlignLeft);
        // QLineEdit stops at 32767 characters by default, so this passes only if the window lifts
        // the limit itself.
        QCOMPARE(edit->maxLength(), std::numeric_limits<int>::max());
        QVERIFY(!edit->isReadOnly());
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QVERIFY(combo->isEditable());
        QCOMPARE(combo->lineEdit()->maxLength(), std::numeric_limits<int>::max());
        // Its text shows in its own font, not in the application's.
        window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        QCOMPARE(combo->lineEdit()->font(), font);
    }
    // A label's whole text shows: wrapped over as many lines as its height holds.
    if (auto* label = qobject_cast<QLabel*>(w); label && label->hasHeightForWidth()) {
        // Reached only for labels whose height depends on their width, meaning those that wrap.
        // The height the text needs at the fixed width must not exceed the height the table gives,
        // or its last line would be cut off. The message shows the height needed.
        QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                 qPrintable(QString::number(label->heightForWidth(label->width()))));
    }

    // grab() paints the control into an image even while the window is not on screen, so the
    // colours can be read without showing it.
    const QImage painted = w->grab().toImage();
    const QColor expectedBack =
        back == kSystem ? QApplication::palette().color(QPalette::Base) : bgr(back);
    // One pixel at facePoint() has to show the background, so that point must lie clear of text
    // and border for every kind of control in the table.
    QCOMPARE(rgbText(painted.pixelColor(facePoint(*w))), rgbText(expectedBack));
    // Without text there is nothing drawn in the fore colour to search for. This concerns Frame7
    // and the log, whose texts are empty.
    if (!text.isEmpty()) {
        QVERIFY2(showsColour(painted, bgr(fore), expectedBack),
                 "the text is not drawn in its colour");
    }
}

// The captions that do not fit on one line break at their blanks, so that no entry is torn
// apart; a word wider than the label breaks where it must.
void TestMonitorfrm::wrappedCaptions_data() {
    QTest::addColumn<Control>("name");
    QTest::addColumn<QStringList>("lines");
    const auto row = [](Control name, const QStringList& lines) {
        QTest::newRow(controlName(name).data()) << name << lines;
    };
    // The text has one run of three blanks and one of two. Each run becomes a line break and
    // leaves no blanks at the start or end of a line.
    row(Control::Label27, {"电机选择:", "1表示电机1", "2表示电机2"});
    row(Control::Label25, {"0-模式1", "1-模式2", "2-模式3", "3-模式4", "4-模式5"});
    row(Control::Label24, {"0正反触发方式", "1正反点动方式"});
    // This caption has no blanks, so it has to break inside the word. At 96 dpi 14.25 points are
    // 19 pixels: four full-width characters take 76 of the label's 89 pixels, while a fifth would
    // need 95.
    row(Control::Label4, {"步进电机", "测试——"});
    row(Control::Label6, {"输入输出", "测试——"});
}

void TestMonitorfrm::wrappedCaptions() {
    QFETCH(Control, name);
    QFETCH(QStringList, lines);
    auto* label = qobject_cast<QLabel*>(named(name));
    // Calls the wrapping function with the label's real font and width, so the expected lines
    // depend on both. Changing either in the window can move a break even though the text stays
    // the same.
    QCOMPARE(wrapAtBlanks(label->text(), QFontMetrics(label->font()), label->width()), lines);
    // The lines may be right and still not fit, so the label's own height calculation is checked
    // as well.
    QVERIFY(label->heightForWidth(label->width()) <= label->height());
}

void TestMonitorfrm::linesAndIndicators() {
    for (const Control name : {Control::Line1, Control::Line2}) {
        auto* line = qobject_cast<QFrame*>(named(name));
        QVERIFY(line);
        QCOMPARE(line->frameShape(), QFrame::HLine);
        QVERIFY(line->isVisibleTo(&window()));
    }
    // Both run across the window, 0 to 12720 twips.
    QCOMPARE(named(Control::Line1)->geometry().left(), 0);
    // 12720 twips at 15 to the pixel are 848 pixels, the width expected of both lines.
    QCOMPARE(named(Control::Line1)->geometry().width(), 848);
    QCOMPARE(named(Control::Line1)->geometry().top(), 416);
    QCOMPARE(named(Control::Line2)->geometry().top(), 528);
    QCOMPARE(named(Control::Line2)->geometry().width(), 848);

    const struct {
        Control name;
        QRect place;
    } shapes[] = {{Control::Shape4, {184, 368, 57, 33}},
                  {Control::Shape3, {328, 368, 57, 33}},
                  {Control::Shape1, {640, 368, 57, 33}},
                  {Control::Shape2, {784, 368, 57, 33}}};
    // Holds the palette's Base colour, not its Window colour. An indicator shows it until a test
    // or an answer from the line sets another one.
    const QColor systemWindow = QApplication::palette().color(QPalette::Base);
    for (const auto& shape : shapes) {
        QWidget* w = named(shape.name);
        // The null test comes first in the condition, so a control that is missing fails with its
        // name and inherits() is not called on a null pointer.
        QVERIFY2(w && w->inherits("Shape"), controlName(shape.name).data());
        QCOMPARE(w->geometry(), shape.place);
        QVERIFY(w->isVisibleTo(&window()));
        const QImage painted = w->grab().toImage();
        // The middle pixel shows the fill. The pixel halfway down the left edge, checked next, has
        // to be the black border.
        QCOMPARE(rgbText(painted.pixelColor(w->width() / 2, w->height() / 2)),
                 rgbText(systemWindow));
        // Opaque, with a border.
        QCOMPARE(rgbText(painted.pixelColor(0, w->height() / 2)), rgbText(Qt::black));
    }
}

void TestMonitorfrm::hiddenControlsStayHidden() {
    const Control hidden[] = {
        Control::Command2,  Control::Command3,  Control::Command4,  Control::Command5,
        Control::Command20, Control::Command21, Control::Label2,    Control::Label3,
        Control::Label9,    Control::Command13, Control::Command14, Control::Command17,
        Control::Command18, Control::Command31, Control::Command33, Control::Text4,
        Control::Text5,     Control::Text8,     Control::Combo1,    Control::Combo2,
        Control::Combo3,    Control::Combo4};
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    // findChildren() also returns hidden buttons, and click() works on a hidden button as long as
    // it is enabled. The visibility test therefore keeps the clicks to buttons a user could reach.
    // The hidden controls are checked only afterwards, so a click handler that reveals one makes
    // the test fail.
    for (QPushButton* button : window().findChildren<QPushButton*>()) {
        if (button->isVisible()) {
            button->click();
        }
    }
    for (const Control name : hidden) {
        QWidget* w = named(name);
        QVERIFY2(w, controlName(name).data());
        QVERIFY2(!w->isVisible(), controlName(name).data());
    }
    // Hidden and also disabled, so that even a click() made from code has no effect on these two.
    QVERIFY(!named(Control::Command31)->isEnabled());
    QVERIFY(!named(Control::Command33)->isEnabled());
    // Hidden controls still exist and keep their texts, which code can go on reading through their
    // names. These lines fix some of those texts after the clicks above.
    QCOMPARE(qobject_cast<QLineEdit*>(named(Control::Text4))->text(), QStringLiteral("800"));
    QCOMPARE(qobject_cast<QPushButton*>(named(Control::Command14))->text(),
             QStringLiteral("OC2_OF"));
    QCOMPARE(qobject_cast<QPushButton*>(named(Control::Command31))->text(),
             QStringLiteral("读是否反向到位"));
    QCOMPARE(qobject_cast<QLabel*>(named(Control::Label9))->text(), QStringLiteral("步进电机四："));
}

void TestMonitorfrm::theWindow() {
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    // The form's 849 x 616 and the status bar below it.
    const QSize whole(849, 616 + LinkStatusBar::kHeight);
    // Size, minimum and maximum must be equal, which is what makes the window impossible to
    // resize. If the status bar's height changes, the expected size follows through kHeight.
    QCOMPARE(window().size(), whole);
    QCOMPARE(window().minimumSize(), whole);
    QCOMPARE(window().maximumSize(), whole);
    QCOMPARE(window().windowTitle(), QStringLiteral("KERV-RS485上位机调试软件"));
    const Qt::WindowFlags flags = window().windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(window().windowIcon().availableSizes().contains(QSize(48, 48)));
    // The topmost and leftmost controls start 8 pixels from the edges, so the pixel at (2, 2)
    // shows the window's own background.
    QCOMPARE(rgbText(window().grab().toImage().pixelColor(2, 2)), rgbText(bgr(0x00FFC0C0)));
}

void TestMonitorfrm::keyboardOrder() {
    // The list begins and ends with Text2, so the 39 Tab presses also prove that the focus returns
    // to the start. Controls that are hidden must not appear between two entries, as Tab would
    // then stop at them.
    const QList<Control> order = {
        Control::Text2,     Control::Command1,  Control::Command10, Control::Command11,
        Control::Text1,     Control::Text3,     Control::Command16, Control::Command7,
        Control::Command6,  Control::Text6,     Control::Command8,  Control::Text7,
        Control::Command15, Control::Command9,  Control::Command12, Control::Command19,
        Control::Command22, Control::Command23, Control::Text9,     Control::Command24,
        Control::Command25, Control::Combo5,    Control::Text10,    Control::Command26,
        Control::Text11,    Control::Command27, Control::Command28, Control::Command29,
        Control::Command30, Control::Command32, Control::Text12,    Control::Text13,
        Control::Text14,    Control::Text15,    Control::Text16,    Control::Command34,
        Control::Command35, Control::Text17,    Control::Command36, Control::Text2};
    window().show();
    // Waits for the window to be active, not merely exposed: QApplication::focusWidget() stays
    // null until then, and the first Tab would have no target.
    QVERIFY(QTest::qWaitForWindowActive(&window()));
    QCOMPARE(focusName(), QString(controlName(order.first())));
    for (qsizetype i = 1; i < order.size(); ++i) {
        // The key goes to whichever widget has the focus at that moment, as a real key press
        // would. Tab has to move on from the log, Text16, as well, and not be taken as input
        // there.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focusName(), QString(controlName(order[i])));
    }
}

void TestMonitorfrm::loadResults() {
    // Everything here is checked straight after construction, without showing the window, so the
    // constructor has to do the whole loading.
    QCOMPARE(qobject_cast<QLineEdit*>(named(Control::Text17))->text(), QStringLiteral("1"));
    // Motor 1 answers to channel 3 and motor 2 to channel 4; motorSelection() covers the changes
    // between them.
    QCOMPARE(m_window->motorChannel(), qint16(3));
    auto* combo = qobject_cast<QComboBox*>(named(Control::Combo5));
    // The order matters, because code refers to the entries by index: entry 1 is the one shown
    // after loading.
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), QStringLiteral("反向"));
    QCOMPARE(combo->itemText(1), QStringLiteral("正向"));
    QCOMPARE(combo->currentText(), QStringLiteral("正向"));
    // Building the window configures the port but must not open it. That is left to Command1.
    QVERIFY(!m_comm->PortOpen());
    QCOMPARE(m_comm->Settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(m_comm->InputLen(), 0);
    QCOMPARE(m_comm->RThreshold(), 7);

    // Centred on the primary screen before it is first shown; a screen smaller than the
    // window (as the offscreen one is) keeps its top-left corner on it.
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const QSize outer = window().frameGeometry().size();
    // Works the position out again in twips, apart from the code under test. It rounds the half
    // difference to whole twips first and then to pixels, and nearbyint() takes ties to the even
    // number by default. An 800 pixel screen and an 851 pixel window give -382.5, then -382 twips,
    // then -25 pixels, which max() lifts to 0.
    const auto expected = [](int screenPx, int windowPx) {
        const double twips = std::nearbyint((screenPx * 15.0 - windowPx * 15.0) / 2);
        return std::max(0, int(std::nearbyint(twips / 15)));
    };
    QCOMPARE(window().pos(), QPoint(expected(screen.width(), outer.width()),
                                    expected(screen.height(), outer.height())));
}

void TestMonitorfrm::centring_data() {
    QTest::addColumn<double>("screen");
    QTest::addColumn<double>("window");
    QTest::addColumn<int>("left");
    // The results are whole twips, with ties going to the even number: 7.5 becomes 8 while 8.5 in
    // the next row also becomes 8. Rounding halves up would give 9 there.
    QTest::newRow("15 wider: 7.5 to 8") << 12750.0 << 12735.0 << 8;
    QTest::newRow("17 wider: 8.5 to 8") << 12752.0 << 12735.0 << 8;
    QTest::newRow("19 wider: 9.5 to 10") << 12754.0 << 12735.0 << 10;
    QTest::newRow("1280 px screen") << 19200.0 << 12765.0 << 3218;
    // 19200.5 goes to the even 19200; minus 12765 that leaves 6435, half of it is 3217.5, and this
    // goes to 3218.
    QTest::newRow("screen twips rounded first, to even") << 19200.5 << 12765.0 << 3218;
    // 19201.5 goes to the even 19202; minus 12765 that leaves 6437, half of it is 3218.5, and this
    // goes down to the even 3218.
    QTest::newRow("screen twips rounded up") << 19201.5 << 12765.0 << 3218;
    // Negative results are kept at this stage: -735 halves to -367.5, and the even neighbour is
    // -368. Keeping the corner on the screen is left to startPosition().
    QTest::newRow("narrower screen: negative") << 12000.0 << 12735.0 << -368;
    QTest::newRow("equal") << 12735.0 << 12735.0 << 0;
}

void TestMonitorfrm::centring() {
    QFETCH(double, screen);
    // This local hides the member function window() for the rest of the test.
    QFETCH(double, window);
    QFETCH(int, left);
    QCOMPARE(centredTwips(screen, window), left);
}

// Centred on the whole screen, kept within the part that panels leave free, and never with
// its top-left corner off it.
void TestMonitorfrm::startPlace_data() {
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<QPoint>("place");
    const QRect large(0, 0, 1280, 1024);
    // 1280 - 851 = 429 px = 6435 twips, half 3217.5 to 3218, 214.53 px to 215.
    QTest::newRow("framed, fits") << large << large << QSize(851, 661) << QPoint(215, 181);
    // 431 spare pixels are 6465 twips, half 3232.5 to 3232, 215.47 px to 215. The height leaves
    // 384 pixels and so exactly 192.
    QTest::newRow("unframed") << large << large << QSize(849, 640) << QPoint(215, 192);
    // The centred place already clears the panel: 181 lies below 40, and the lower edge at 842 is
    // above 1024. The available area therefore changes nothing.
    QTest::newRow("panel at the top, room enough")
        << large << QRect(0, 40, 1280, 984) << QSize(851, 661) << QPoint(215, 181);
    // Centring on the full 700 pixels gives a top of 19 and a lower edge of 680, which is 10 past
    // the available 670. The window moves up to 670 - 661 = 9.
    QTest::newRow("panel at the bottom pushes it up")
        << QRect(0, 0, 1024, 700) << QRect(0, 0, 1024, 670) << QSize(851, 661) << QPoint(87, 9);
    // The same centred top of 19 would lie under the panel, so it becomes 30. The lower edge is
    // then at 691, still within 700.
    QTest::newRow("panel at the top pushes it down")
        << QRect(0, 0, 1024, 700) << QRect(0, 30, 1024, 670) << QSize(851, 661) << QPoint(87, 30);
    QTest::newRow("screen too small: top-left on it")
        << QRect(0, 0, 640, 512) << QRect(0, 0, 640, 512) << QSize(851, 661) << QPoint(0, 0);
    // When the window cannot fit, the top-left corner of the available area wins, so the top is 24
    // and not 0.
    QTest::newRow("too small, under a top panel")
        << QRect(0, 0, 640, 480) << QRect(0, 24, 640, 456) << QSize(851, 661) << QPoint(0, 24);
    // The screen's own offset is added to the centred place: 1280 + 215 = 1495.
    QTest::newRow("second screen to the right")
        << QRect(1280, 0, 1280, 1024) << QRect(1280, 0, 1280, 1024) << QSize(851, 661)
        << QPoint(1495, 181);
}

void TestMonitorfrm::startPlace() {
    QFETCH(QRect, screen);
    QFETCH(QRect, available);
    QFETCH(QSize, outer);
    QFETCH(QPoint, place);
    QCOMPARE(startPosition(screen, available, outer), place);
}

// Qt's own texts, as the console loads them: a message box's button, a text field's menu.
void TestMonitorfrm::qtTextsInChinese() {
    // Has to come before the message box and the menu are created, because they fetch their texts
    // at that moment.
    QVERIFY(installQtTranslations(*QCoreApplication::instance()));
    // The box is never shown. Its buttons exist and have their texts as soon as it is constructed.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("m"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
    // createStandardContextMenu() hands the menu over to the caller, so the pointer owns it and
    // deletes it at the end of the test.
    std::unique_ptr<QMenu> menu(
        qobject_cast<QLineEdit*>(named(Control::Text6))->createStandardContextMenu());
    QStringList entries;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            // The shortcut after the tab is the key's name: "Ctrl+C".
            entries << action->text().section(u'\t', 0, 0);
        }
    }
    QVERIFY2(
        entries.contains(QStringLiteral("复制(&C)")) && entries.contains(QStringLiteral("全选")),
        qPrintable(entries.join(u'|')));
    // Two Latin letters in a row give away an entry that was left in English. A single one is
    // allowed, since a translated entry can carry its access key, as in "复制(&C)".
    for (const QString& entry : entries) {
        QVERIFY2(!entry.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2}"))),
                 qPrintable(entry));
    }
}

void TestMonitorfrm::motorSelection_data() {
    // Each row first sets one text and then another. Where the second must change nothing, before
    // selects the motor that has to survive, and channel is that motor's number.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("channel");
    QTest::newRow("'2' selects motor 2") << "1"
                                         << "2" << 4;
    QTest::newRow("'1' selects motor 1") << "2"
                                         << "1" << 3;
    QTest::newRow("'1.0' counts as 1") << "2"
                                       << "1.0" << 3;
    QTest::newRow("' 1 ' counts as 1") << "2"
                                       << " 1 " << 3;
    // Together with the next row this shows that "12" is neither read by its first digit nor by
    // its last: whichever motor was selected stays.
    QTest::newRow("'12' leaves motor 2") << "2"
                                         << "12" << 4;
    QTest::newRow("'12' leaves motor 1") << "1"
                                         << "12" << 3;
    QTest::newRow("'3' leaves it") << "2"
                                   << "3" << 4;
    QTest::newRow("'0' leaves it") << "2"
                                   << "0" << 4;
    QTest::newRow("'1.5' leaves it") << "2"
                                     << "1.5" << 4;
    QTest::newRow("empty leaves it") << "2"
                                     << "" << 4;
    QTest::newRow("'abc' leaves it") << "1"
                                     << "abc" << 3;
}

void TestMonitorfrm::motorSelection() {
    QFETCH(QString, before);
    QFETCH(QString, text);
    QFETCH(int, channel);
    auto* text17 = qobject_cast<QLineEdit*>(named(Control::Text17));
    // Setting "1" on the fresh window changes nothing, and channel 3 is then simply the one
    // selected on loading.
    text17->setText(before);
    // setText() emits textChanged but not textEdited, so the window has to follow changes made
    // from code as well as typed ones.
    text17->setText(text);
    QCOMPARE(m_window->motorChannel(), qint16(channel));
}

void TestMonitorfrm::motorSelectionWhileTyping() {
    window().show();
    QVERIFY(QTest::qWaitForWindowActive(&window()));
    auto* text17 = qobject_cast<QLineEdit*>(named(Control::Text17));
    text17->setFocus();
    // Without the selection the digit would be added to the "1" already there. The field would
    // then read "12", which leaves the motor unchanged.
    text17->selectAll();
    QTest::keyClick(text17, Qt::Key_2);
    QCOMPARE(m_window->motorChannel(), qint16(4));
    // Clearing the field on the way to a new digit keeps motor 2 until the digit comes.
    QTest::keyClick(text17, Qt::Key_Backspace);
    QCOMPARE(text17->text(), QString());
    QCOMPARE(m_window->motorChannel(), qint16(4));
    QTest::keyClick(text17, Qt::Key_1);
    QCOMPARE(m_window->motorChannel(), qint16(3));
}

void TestMonitorfrm::comboKeepsTypedText() {
    window().show();
    QVERIFY(QTest::qWaitForWindowActive(&window()));
    auto* combo = qobject_cast<QComboBox*>(named(Control::Combo5));
    combo->setFocus();
    // The text committed below replaces the selection, so the shown entry "正向" has to be selected
    // as a whole first.
    combo->lineEdit()->selectAll();
    // "反" begins the entry "反向": nothing may complete it. Chinese text comes through
    // the input method.
    QInputMethodEvent typed;
    typed.setCommitString(QStringLiteral("反"));
    QApplication::sendEvent(combo->lineEdit(), &typed);
    // By default Return in an editable QComboBox adds the typed text to the list. The count of 2
    // checked below shows that this does not happen here.
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    QCOMPARE(combo->currentText(), QStringLiteral("反"));
    QCOMPARE(combo->count(), 2);
    // Code that reads the combo box through Controls must get the typed text too, not the nearest
    // list entry.
    QCOMPARE(m_window->controls().text(Control::Combo5), QStringLiteral("反"));
}

void TestMonitorfrm::clickIntoLogClearsIt() {
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    auto* log = qobject_cast<LogView*>(named(Control::Text16));
    // One point near the top-left corner and one at the right edge halfway down: a click has to
    // work over the whole log, not just on its text. The log is filled again for each point,
    // because the click before emptied it.
    for (const QPoint at : {QPoint(5, 5), QPoint(log->width() - 5, log->height() / 2)}) {
        m_window->controls().appendText(Control::Text16, QStringLiteral("FF EF 1 3 "),
                                        Receive::kLogCapacity);
        QCOMPARE(log->text(), QStringLiteral("FF EF 1 3 "));
        QTest::mouseClick(log, Qt::LeftButton, {}, at);
        QCOMPARE(log->text(), QString());
    }
}

void TestMonitorfrm::controlsByName() {
    Controls& controls = m_window->controls();
    controls.setText(Control::Text9, QStringLiteral("17"));
    QCOMPARE(qobject_cast<QLineEdit*>(named(Control::Text9))->text(), QStringLiteral("17"));
    QCOMPARE(controls.text(Control::Text9), QStringLiteral("17"));
    controls.setText(Control::Combo5, QStringLiteral("反向"));
    QCOMPARE(qobject_cast<QComboBox*>(named(Control::Combo5))->currentText(),
             QStringLiteral("反向"));
    QCOMPARE(controls.listEntry(Control::Combo5, 0), QStringLiteral("反向"));
    // The valid indexes are 0 and 1. An index past the end gives an empty string.
    QCOMPARE(controls.listEntry(Control::Combo5, 2), QString());

    controls.setBackColor(Control::Command8, IndicatorRed);
    QCOMPARE(rgbText(paintedFace(*named(Control::Command8))), rgbText(QColor(255, 0, 0)));
    controls.setBackColor(Control::Shape4, IndicatorRed);
    QCOMPARE(rgbText(paintedFace(*named(Control::Shape4))), rgbText(QColor(255, 0, 0)));
    // Setting a second colour has to replace the first, so an indicator can go back from red to
    // white.
    controls.setBackColor(Control::Shape4, IndicatorWhite);
    QCOMPARE(rgbText(paintedFace(*named(Control::Shape4))), rgbText(QColor(255, 255, 255)));
    // The caption never changes.
    QCOMPARE(qobject_cast<QPushButton*>(named(Control::Command8))->text(), QStringLiteral("确 定"));

    // Each append is one change of the log, whole oldest entries dropped past the capacity.
    auto* log = qobject_cast<LogView*>(named(Control::Text16));
    // The spy records signals from its creation on, so it has to exist before the first append.
    QSignalSpy changes(log, &LogView::textChanged);
    controls.appendText(Control::Text16, QStringLiteral("FF EF "), 9);
    controls.appendText(Control::Text16, QStringLiteral("1 3 "), 9);
    QCOMPARE(changes.size(), 2);
    // 6 characters plus 4 make 10, one more than the capacity of 9. Dropping the whole oldest
    // entry "FF " leaves 7 characters, where cutting a single character would have left half a
    // byte at the front.
    QCOMPARE(controls.text(Control::Text16), QStringLiteral("EF 1 3 "));
}

// The compiler keeps the names the senders, the rules and the handlers use among the declared
// ones; each declared name is one control of the window under that object name, and the
// window holds no control of such a name besides. Then every button and every kind of answer
// reaches its controls.
void TestMonitorfrm::everyNameInUseExists() {
    QSet<QString> declared;
    // The loop turns plain indexes into Control values, so the enumeration has to run from 0 to
    // kControlCount - 1 without gaps.
    for (std::size_t i = 0; i < kControlCount; ++i) {
        const QString name = controlName(Control(i));
        // A count of 1 rules out both a declared name with no control and two controls that share
        // a name, where a lookup by name could find the wrong one.
        QCOMPARE(window().findChildren<QWidget*>(name).size(), 1);
        declared << name;
    }
    const QRegularExpression designName(
        QStringLiteral("^(Command|Text|Combo|Shape|Label|Frame|Line)[0-9]+$"));
    for (const QWidget* w : window().findChildren<QWidget*>()) {
        // Passes when the name does not look like a control's name, or when it is declared. Helper
        // widgets inside the controls are thereby left out.
        QVERIFY2(
            !designName.match(w->objectName()).hasMatch() || declared.contains(w->objectName()),
            qPrintable(w->objectName()));
    }

    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    // Opens the port first, so that the clicks that follow find an open connection to send on.
    clickButton(window(), Control::Command1);
    QVERIFY(m_comm->PortOpen());
    // Command1 is among these buttons and gets a second click. The answers below can reach the log
    // only if the port is still open after it.
    for (QPushButton* button : window().findChildren<QPushButton*>()) {
        if (button->isVisible()) {
            QTest::mouseClick(button, Qt::LeftButton);
        }
    }
    QByteArray readout = QByteArray::fromHex("ffef01030f0000");
    // Fills the readout up to its full size with bytes of value 5, which gives every value taken
    // from this part a known result.
    readout += QByteArray(Wire::kReadoutSize - readout.size(), '\x05');
    // 数据读取 was among the buttons: the readout is awaited first.
    const QList<QByteArray> answers{readout,
                                    QByteArray::fromHex("ffef0103030000"),
                                    QByteArray::fromHex("ffef01030e0000"),
                                    QByteArray::fromHex("ffef01000c08ff"),
                                    QByteArray::fromHex("ffef01000c09ff"),
                                    QByteArray::fromHex("ffefbe07000000")};
    auto* log = qobject_cast<LogView*>(named(Control::Text16));
    for (const QByteArray& answer : answers) {
        // Emptied before each answer, so the blanks counted below come from this answer alone.
        log->setText(QString());
        QVERIFY(m_line->write(answer));
        // The log writes one blank after each byte, so the number of blanks equals the number of
        // bytes shown: 7 for each short answer. QTRY_COMPARE keeps the event loop running while it
        // waits, which the arriving data needs.
        QTRY_COMPARE(log->text().count(u' '), answer.size());
    }
    // The value is taken from two of the filler bytes: 5 * 256 + 5 = 1285. It also has to survive
    // the shorter answers that came after the readout.
    QCOMPARE(qobject_cast<QLineEdit*>(named(Control::Text3))->text(), QStringLiteral("1285"));
}

void TestMonitorfrm::portTooltip() {
    QWidget* text2 = named(Control::Text2);
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), text2->mapToGlobal(QPoint(5, 5)));
    // sendEvent() returns after the event has been handled, so the tip is read once the window has
    // had its chance to fill it in.
    QApplication::sendEvent(text2, &help);
    const QString tip = text2->toolTip();
    QVERIFY2(tip.contains(QStringLiteral("3 → /dev/pts/kerv-test")), qPrintable(tip));
    QVERIFY2(tip.contains(QStringLiteral("串口")), qPrintable(tip));
}

void TestMonitorfrm::darkThemeKeepsTheLayoutColours() {
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
        dark.setColor(role, QColor(40, 40, 40));
    }
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        dark.setColor(role, QColor(250, 250, 250));
    }
    QApplication::setPalette(dark);
    // The new window is complete before the assignment deletes the old one, so for a moment both
    // use the same serial control.
    m_window = std::make_unique<Monitorfrm>(*m_comm);
    // The application palette is shared by all tests. It is put back before the first check,
    // because a failing check leaves the function at once and would otherwise pass the dark
    // colours on to later tests.
    QApplication::setPalette(light);

    const QColor black(0, 0, 0);
    const struct {
        Control name;
        quint32 back;
    } controls[] = {{Control::Label10, 0x00FFC0C0},  {Control::Text2, 0x00FFFF00},
                    {Control::Command1, 0x0000FF00}, {Control::Frame3, 0x00FFC0C0},
                    {Control::Combo5, 0x00FFFF00},   {Control::Label27, 0x00FF0000},
                    {Control::Label25, 0x00FFC0C0},  {Control::Command35, 0x00FF0000}};
    for (const auto& c : controls) {
        QWidget* w = named(c.name);
        const QImage painted = w->grab().toImage();
        QCOMPARE(rgbText(painted.pixelColor(facePoint(*w))), rgbText(bgr(c.back)));
        // The text has to be black as well: a control that took its text colour from the dark
        // palette would show nearly white on these backgrounds.
        QVERIFY2(showsColour(painted, black, bgr(c.back)), controlName(c.name).data());
    }
}

// Supplies main(), which creates the QApplication the widgets need and runs the tests. The moc
// output is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestMonitorfrm)
#include "tst_monitorfrm.moc"
