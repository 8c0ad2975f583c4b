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
#include <QSignalSpy>
#include <QTest>
#include <memory>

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
constexpr quint32 kBlack = 0x00000000;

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
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (!w->objectName().isEmpty()) {
            return w->objectName();
        }
    }
    return {};
}

}  // namespace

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
    QWidget& window() { return *m_window; }
    QWidget* named(const char* name) { return control(*m_window, QString::fromLatin1(name)); }

    std::unique_ptr<TestLine> m_line;
    std::unique_ptr<SerialControl> m_comm;
    std::unique_ptr<Monitorfrm> m_window;
};

void TestMonitorfrm::init() {
    // Every button is clicked somewhere here: number 1 reaches the test's line, never a real
    // adapter that may be plugged into the machine.
    m_line = TestLine::make();
    QVERIFY(m_line->ok());
    PortMap ports;
    ports.setDevice(1, m_line->device());
    ports.setDevice(3, QStringLiteral("/dev/pts/kerv-test"));
    m_comm = std::make_unique<SerialControl>(ports);
    m_window = std::make_unique<Monitorfrm>(*m_comm);
}

void TestMonitorfrm::cleanup() {
    m_window.reset();
    m_comm.reset();
    m_line.reset();
}

// The layout tables, in pixels (twips / 15), relative to the frame that holds a control.
void TestMonitorfrm::layout_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<quint32>("back");
    QTest::addColumn<quint32>("fore");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("points");  // 0: the window's default font
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("centred");

    const auto row = [](const char* name, const char* kind, const char* frame, QRect place,
                        quint32 back, const char* text, double points, bool bold = false,
                        bool centred = false, quint32 fore = kBlack) {
        QTest::newRow(name) << QString::fromLatin1(kind) << QString::fromLatin1(frame) << place
                            << back << fore << QString::fromUtf8(text) << points << bold << centred;
    };
    const char* win = "Monitorfrm";
    const bool B = true;   // bold
    const bool C = true;   // centred
    const bool n = false;  // not bold

    row("Label10", "QLabel", win, {8, 16, 57, 17}, 0x00FFC0C0, "串口号：", 10.5);
    row("Text2", "QLineEdit", win, {64, 8, 49, 33}, 0x00FFFF00, "1", 14.25, B, C);
    row("Command1", "QPushButton", win, {128, 8, 65, 33}, 0x0000FF00, "连 接", 10.5);
    row("Label16", "QLabel", win, {240, 16, 73, 17}, 0x00FFC0C0, "设备ID号", 10.5, B);
    row("Text9", "QLineEdit", win, {304, 8, 57, 33}, kSystem, "1", 21.75, n, C);
    row("Command24", "QPushButton", win, {368, 8, 65, 33}, 0x00FFFFC0, "设定ID", 10.5);
    row("Command25", "QPushButton", win, {448, 8, 65, 33}, 0x00FFFFC0, "读取ID", 10.5);
    row("Label15", "QLabel", win, {8, 48, 337, 17}, 0x00FFC0C0,
        "打开软件后，首先输入串口号，然后点击一次连接按钮！", 9, B);
    row("Label27", "QLabel", win, {368, 48, 137, 65}, 0x00FF0000,
        "电机选择:  1表示电机1   2表示电机2", 14.25, B);
    row("Text17", "QLineEdit", win, {408, 120, 65, 33}, 0x00FFFF00, "1", 10.5, B, C);

    row("Frame2", "QGroupBox", win, {8, 72, 353, 81}, 0x00FFC0C0, "2个LED灯单独控制", 10.5);
    row("Command11", "QPushButton", "Frame2", {48, 24, 81, 33}, 0x00FF00FF, "点 亮", 12);
    row("Command10", "QPushButton", "Frame2", {200, 24, 81, 33}, 0x00FFC0FF, "熄 灭", 12);

    row("Frame3", "QGroupBox", win, {520, 8, 321, 145}, 0x00FFC0C0, "步进电机参数设定", 12);
    row("Label1", "QLabel", "Frame3", {8, 24, 57, 25}, 0x00FFC0C0, "步进角：", 10.5);
    row("Text1", "QLineEdit", "Frame3", {72, 24, 57, 25}, 0x00FFFF00, "1.8", 10.5, B, C);
    row("Label7", "QLabel", "Frame3", {8, 56, 57, 25}, 0x00FFC0C0, "细分数：", 10.5);
    row("Text3", "QLineEdit", "Frame3", {72, 56, 57, 25}, 0x00FFFF00, "8", 10.5, B, C);
    row("Command16", "QPushButton", "Frame3", {72, 88, 65, 33}, 0x0000FF00, "确 定", 10.5);
    row("Label17", "QLabel", "Frame3", {168, 24, 73, 25}, 0x00FFC0C0, "启动频率：", 10.5);
    row("Text10", "QLineEdit", "Frame3", {240, 24, 57, 25}, 0x00FFFF00, "50", 10.5, B, C);
    row("Label18", "QLabel", "Frame3", {168, 56, 73, 25}, 0x00FFC0C0, "运行方向：", 10.5);
    // Empty until load; load shows its entry 1.
    row("Combo5", "QComboBox", "Frame3", {240, 56, 65, 22}, 0x00FFFF00, "正向", 10.5, B);
    row("Command26", "QPushButton", "Frame3", {232, 88, 65, 33}, 0x0000FF00, "确 定", 10.5);

    row("Frame1", "QGroupBox", win, {8, 160, 529, 121}, 0x00FFC0C0,
        "说明：正转运行直到IN3输入有效，反转运行直到IN4有效才停。", 12);
    row("Command22", "QPushButton", "Frame1", {104, 24, 57, 33}, 0x0000FF00, "正转", 12);
    row("Command23", "QPushButton", "Frame1", {176, 24, 57, 33}, 0x0000FF00, "反转", 12);
    row("Label8", "QLabel", "Frame1", {256, 32, 161, 25}, 0x00FF0000, "运行距离（脉冲个数）", 12);
    row("Text6", "QLineEdit", "Frame1", {424, 32, 97, 25}, 0x00FFFF00, "1600", 10.5, B, C);
    row("Command8", "QPushButton", "Frame1", {448, 64, 65, 49}, 0x0000FF00, "确 定", 12);
    row("Label4", "QLabel", "Frame1", {8, 72, 89, 41}, 0x0000FFFF, "步进电机测试——", 14.25);
    row("Command6", "QPushButton", "Frame1", {104, 72, 57, 33}, 0x0000FF00, "运 行", 12);
    row("Command7", "QPushButton", "Frame1", {176, 72, 57, 33}, 0x0000FF00, "停 止", 12);
    row("Command34", "QPushButton", "Frame1", {248, 72, 81, 33}, 0x0000FF00, "数据保存", 0);
    row("Command36", "QPushButton", "Frame1", {344, 72, 81, 33}, 0x0000FF00, "数据读取", 0);

    row("Frame7", "QGroupBox", win, {544, 160, 297, 121}, 0x00FFC0C0, "", 10.5);
    row("Label5", "QLabel", "Frame7", {8, 24, 73, 25}, 0x00FFC0C0, "加减频率：", 10.5);
    row("Text11", "QLineEdit", "Frame7", {88, 16, 89, 33}, 0x00FFFF00, "20", 10.5, B);
    row("Label20", "QLabel", "Frame7", {184, 24, 33, 25}, 0x00FFC0C0, "HZ", 10.5);
    row("Label19", "QLabel", "Frame7", {8, 64, 73, 25}, 0x00FFC0C0, "运行速度：", 10.5);
    row("Text7", "QLineEdit", "Frame7", {88, 56, 89, 33}, 0x00FFFF00, "200", 10.5, B);
    row("Label21", "QLabel", "Frame7", {184, 64, 41, 25}, 0x00FFC0C0, "RPM", 10.5);
    row("Command15", "QPushButton", "Frame7", {216, 32, 65, 57}, 0x0000FF00, "确 定", 10.5);

    row("Label6", "QLabel", win, {16, 296, 89, 41}, 0x0000FFFF, "输入输出测试——", 14.25);
    row("Command9", "QPushButton", win, {128, 296, 113, 33}, 0x0000FF00, "OC1_ON", 10.5);
    row("Command12", "QPushButton", win, {272, 296, 113, 33}, 0x0000FF00, "OC1_OFF", 10.5);
    row("Label11", "QLabel", win, {184, 344, 217, 25}, 0x00FFC0C0, "说明：读取后变红色说明有效！",
        10.5, B, false, 0x000000FF);
    row("Label14", "QLabel", win, {616, 344, 217, 17}, 0x00FFC0C0, "说明：读取后变红色说明有效！",
        10.5, B, false, 0x000000FF);
    row("Command35", "QPushButton", win, {16, 360, 113, 41}, 0x00FF0000, "读取IN1\\IN2", 10.5);
    row("Label29", "QLabel", win, {144, 376, 33, 25}, 0x00FFC0C0, "IN1：", 10.5);
    row("Label28", "QLabel", win, {288, 376, 33, 25}, 0x00FFC0C0, "IN2：", 10.5);
    row("Command19", "QPushButton", win, {464, 360, 113, 41}, 0x00FF0000, "读取IN3\\IN4", 10.5);
    row("Label12", "QLabel", win, {600, 376, 33, 25}, 0x00FFC0C0, "IN3：", 10.5);
    row("Label13", "QLabel", win, {744, 376, 33, 25}, 0x00FFC0C0, "IN4：", 10.5);

    row("Command27", "QPushButton", win, {16, 424, 113, 33}, 0x00FF8080, "回零设定", 12);
    row("Text12", "QLineEdit", win, {40, 464, 65, 25}, 0x00FFFF00, "0", 10.5, B, C);
    row("Label22", "QLabel", win, {24, 496, 121, 17}, 0x00FFC0C0, "0上电不回零 1回零", 0);
    row("Command29", "QPushButton", win, {168, 424, 113, 33}, 0x00FF8080, "运行模式设定", 12);
    row("Text13", "QLineEdit", win, {176, 464, 65, 25}, 0x00FFFF00, "0", 10.5, B, C);
    row("Label25", "QLabel", win, {248, 464, 97, 65}, 0x00FFC0C0,
        "0-模式1      1-模式2       2-模式3        3-模式4       4-模式5", 0);
    row("Command28", "QPushButton", win, {344, 424, 113, 33}, 0x00FF8080, "停止模式设定", 12);
    row("Text14", "QLineEdit", win, {368, 464, 65, 25}, 0x00FFFF00, "1", 10.5, B, C);
    row("Label23", "QLabel", win, {360, 496, 97, 17}, 0x00FFC0C0, "1缓慢停 2立即停", 0);
    row("Command30", "QPushButton", win, {512, 424, 113, 33}, 0x00FF8080, "模式5设定", 12);
    row("Text15", "QLineEdit", win, {536, 464, 65, 25}, 0x00FFFF00, "0", 10.5, B, C);
    row("Label24", "QLabel", win, {528, 496, 89, 25}, 0x00FFC0C0, "0正反触发方式  1正反点动方式",
        0);

    row("Label26", "QLabel", win, {8, 536, 377, 17}, 0x0000FFFF,
        "接收数据显示：(点击上面的控制按钮，有数据显示则说明通信正常！)", 0);
    row("Text16", "LogView", win, {8, 560, 689, 49}, kSystem, "", 0);
    row("Command32", "QPushButton", win, {712, 576, 129, 33}, 0x000000FF, "读是否运行到位", 12);
}

void TestMonitorfrm::layout() {
    QFETCH(QString, kind);
    QFETCH(QString, frame);
    QFETCH(QRect, place);
    QFETCH(quint32, back);
    QFETCH(quint32, fore);
    QFETCH(QString, text);
    QFETCH(double, points);
    QFETCH(bool, bold);
    QFETCH(bool, centred);

    QWidget* w = control(window(), QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(w);
    QVERIFY2(w->inherits(kind.toLatin1()), w->metaObject()->className());
    QCOMPARE(w->parentWidget()->objectName(), frame);
    QCOMPARE(w->geometry(), place);
    QVERIFY(w->isVisibleTo(&window()));
    QVERIFY(w->isEnabled());
    QCOMPARE(textOf(w), text);

    const QFont font = w->font();
    QCOMPARE(font.family(), QStringLiteral("宋体"));
    QCOMPARE(font.pointSizeF(), points > 0 ? points : window().font().pointSizeF());
    QCOMPARE(font.bold(), bold);
    // "宋体" must reach a CJK face, or the Chinese texts show as boxes.
    const QString face = QFontInfo(font).family();
    QVERIFY2(
        face == QStringLiteral("AR PL UMing CN") || face == QStringLiteral("Noto Serif CJK SC"),
        qPrintable(face));

    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        QCOMPARE(edit->alignment() & Qt::AlignHorizontal_Mask,
                 centred ? Qt::AlignHCenter : Qt::AlignLeft);
        QCOMPARE(edit->maxLength(), std::numeric_limits<int>::max());
        QVERIFY(!edit->isReadOnly());
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QVERIFY(combo->isEditable());
        QCOMPARE(combo->lineEdit()->maxLength(), std::numeric_limits<int>::max());
    }
    // A label's whole text shows: wrapped over as many lines as its height holds.
    if (auto* label = qobject_cast<QLabel*>(w); label && label->hasHeightForWidth()) {
        QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                 qPrintable(QString::number(label->heightForWidth(label->width()))));
    }

    const QImage painted = w->grab().toImage();
    const QColor expectedBack =
        back == kSystem ? QApplication::palette().color(QPalette::Base) : bgr(back);
    QCOMPARE(rgbText(painted.pixelColor(facePoint(*w))), rgbText(expectedBack));
    if (!text.isEmpty()) {
        QVERIFY2(showsColour(painted, bgr(fore), expectedBack),
                 "the text is not drawn in its colour");
    }
}

// The captions that do not fit on one line break at their blanks, so that no entry is torn
// apart; a word wider than the label breaks where it must.
void TestMonitorfrm::wrappedCaptions_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("Label27") << QStringList{"电机选择:", "1表示电机1", "2表示电机2"};
    QTest::newRow("Label25") << QStringList{"0-模式1", "1-模式2", "2-模式3", "3-模式4", "4-模式5"};
    QTest::newRow("Label24") << QStringList{"0正反触发方式", "1正反点动方式"};
    QTest::newRow("Label4") << QStringList{"步进电机", "测试——"};
    QTest::newRow("Label6") << QStringList{"输入输出", "测试——"};
}

void TestMonitorfrm::wrappedCaptions() {
    QFETCH(QStringList, lines);
    auto* label = qobject_cast<QLabel*>(named(QTest::currentDataTag()));
    QCOMPARE(wrapAtBlanks(label->text(), QFontMetrics(label->font()), label->width()), lines);
    QVERIFY(label->heightForWidth(label->width()) <= label->height());
}

void TestMonitorfrm::linesAndIndicators() {
    for (const char* name : {"Line1", "Line2"}) {
        auto* line = qobject_cast<QFrame*>(named(name));
        QVERIFY(line);
        QCOMPARE(line->frameShape(), QFrame::HLine);
        QVERIFY(line->isVisibleTo(&window()));
    }
    // Both run across the window, 0 to 12720 twips.
    QCOMPARE(named("Line1")->geometry().left(), 0);
    QCOMPARE(named("Line1")->geometry().width(), 848);
    QCOMPARE(named("Line1")->geometry().top(), 416);
    QCOMPARE(named("Line2")->geometry().top(), 528);
    QCOMPARE(named("Line2")->geometry().width(), 848);

    const struct {
        const char* name;
        QRect place;
    } shapes[] = {{"Shape4", {184, 368, 57, 33}},
                  {"Shape3", {328, 368, 57, 33}},
                  {"Shape1", {640, 368, 57, 33}},
                  {"Shape2", {784, 368, 57, 33}}};
    const QColor systemWindow = QApplication::palette().color(QPalette::Base);
    for (const auto& shape : shapes) {
        QWidget* w = named(shape.name);
        QVERIFY2(w && w->inherits("Shape"), shape.name);
        QCOMPARE(w->geometry(), shape.place);
        QVERIFY(w->isVisibleTo(&window()));
        const QImage painted = w->grab().toImage();
        QCOMPARE(rgbText(painted.pixelColor(w->width() / 2, w->height() / 2)),
                 rgbText(systemWindow));
        // Opaque, with a border.
        QCOMPARE(rgbText(painted.pixelColor(0, w->height() / 2)), rgbText(Qt::black));
    }
}

void TestMonitorfrm::hiddenControlsStayHidden() {
    const char* hidden[] = {"Command2",  "Command3",  "Command4",  "Command5",  "Command20",
                            "Command21", "Label2",    "Label3",    "Label9",    "Command13",
                            "Command14", "Command17", "Command18", "Command31", "Command33",
                            "Text4",     "Text5",     "Text8",     "Combo1",    "Combo2",
                            "Combo3",    "Combo4"};
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    for (QPushButton* button : window().findChildren<QPushButton*>()) {
        if (button->isVisible()) {
            button->click();
        }
    }
    for (const char* name : hidden) {
        QWidget* w = named(name);
        QVERIFY2(w, name);
        QVERIFY2(!w->isVisible(), name);
    }
    QVERIFY(!named("Command31")->isEnabled());
    QVERIFY(!named("Command33")->isEnabled());
    QCOMPARE(qobject_cast<QLineEdit*>(named("Text4"))->text(), QStringLiteral("800"));
    QCOMPARE(qobject_cast<QPushButton*>(named("Command14"))->text(), QStringLiteral("OC2_OF"));
    QCOMPARE(qobject_cast<QPushButton*>(named("Command31"))->text(),
             QStringLiteral("读是否反向到位"));
    QCOMPARE(qobject_cast<QLabel*>(named("Label9"))->text(), QStringLiteral("步进电机四："));
}

void TestMonitorfrm::theWindow() {
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    // The form's 849 x 616 and the status bar below it.
    const QSize whole(849, 616 + LinkStatusBar::kHeight);
    QCOMPARE(window().size(), whole);
    QCOMPARE(window().minimumSize(), whole);
    QCOMPARE(window().maximumSize(), whole);
    QCOMPARE(window().windowTitle(), QStringLiteral("KERV-RS485上位机调试软件"));
    const Qt::WindowFlags flags = window().windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(window().windowIcon().availableSizes().contains(QSize(48, 48)));
    QCOMPARE(rgbText(window().grab().toImage().pixelColor(2, 2)), rgbText(bgr(0x00FFC0C0)));
}

void TestMonitorfrm::keyboardOrder() {
    const QStringList order = {
        "Text2",     "Command1",  "Command10", "Command11", "Text1",     "Text3",     "Command16",
        "Command7",  "Command6",  "Text6",     "Command8",  "Text7",     "Command15", "Command9",
        "Command12", "Command19", "Command22", "Command23", "Text9",     "Command24", "Command25",
        "Combo5",    "Text10",    "Command26", "Text11",    "Command27", "Command28", "Command29",
        "Command30", "Command32", "Text12",    "Text13",    "Text14",    "Text15",    "Text16",
        "Command34", "Command35", "Text17",    "Command36", "Text2"};
    window().show();
    QVERIFY(QTest::qWaitForWindowActive(&window()));
    QCOMPARE(focusName(), order.first());
    for (qsizetype i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focusName(), order[i]);
    }
}

void TestMonitorfrm::loadResults() {
    QCOMPARE(qobject_cast<QLineEdit*>(named("Text17"))->text(), QStringLiteral("1"));
    QCOMPARE(m_window->motorChannel(), qint16(3));
    auto* combo = qobject_cast<QComboBox*>(named("Combo5"));
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), QStringLiteral("反向"));
    QCOMPARE(combo->itemText(1), QStringLiteral("正向"));
    QCOMPARE(combo->currentText(), QStringLiteral("正向"));
    QVERIFY(!m_comm->PortOpen());
    QCOMPARE(m_comm->Settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(m_comm->InputMode(), 1);
    QCOMPARE(m_comm->InputLen(), 0);
    QCOMPARE(m_comm->RThreshold(), 7);

    // Centred on the primary screen before it is first shown; a screen smaller than the
    // window (as the offscreen one is) keeps its top-left corner on it.
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const QSize outer = window().frameGeometry().size();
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
    QTest::newRow("15 wider: 7.5 to 8") << 12750.0 << 12735.0 << 8;
    QTest::newRow("17 wider: 8.5 to 8") << 12752.0 << 12735.0 << 8;
    QTest::newRow("19 wider: 9.5 to 10") << 12754.0 << 12735.0 << 10;
    QTest::newRow("1280 px screen") << 19200.0 << 12765.0 << 3218;
    QTest::newRow("screen twips rounded first, to even") << 19200.5 << 12765.0 << 3218;
    QTest::newRow("screen twips rounded up") << 19201.5 << 12765.0 << 3218;
    QTest::newRow("narrower screen: negative") << 12000.0 << 12735.0 << -368;
    QTest::newRow("equal") << 12735.0 << 12735.0 << 0;
}

void TestMonitorfrm::centring() {
    QFETCH(double, screen);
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
    QTest::newRow("unframed") << large << large << QSize(849, 640) << QPoint(215, 192);
    QTest::newRow("panel at the top, room enough")
        << large << QRect(0, 40, 1280, 984) << QSize(851, 661) << QPoint(215, 181);
    QTest::newRow("panel at the bottom pushes it up")
        << QRect(0, 0, 1024, 700) << QRect(0, 0, 1024, 670) << QSize(851, 661) << QPoint(87, 9);
    QTest::newRow("panel at the top pushes it down")
        << QRect(0, 0, 1024, 700) << QRect(0, 30, 1024, 670) << QSize(851, 661) << QPoint(87, 30);
    QTest::newRow("screen too small: top-left on it")
        << QRect(0, 0, 640, 512) << QRect(0, 0, 640, 512) << QSize(851, 661) << QPoint(0, 0);
    QTest::newRow("too small, under a top panel")
        << QRect(0, 0, 640, 480) << QRect(0, 24, 640, 456) << QSize(851, 661) << QPoint(0, 24);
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
    QVERIFY(installQtTranslations(*QCoreApplication::instance()));
    QMessageBox box(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("m"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
    std::unique_ptr<QMenu> menu(
        qobject_cast<QLineEdit*>(named("Text6"))->createStandardContextMenu());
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
    for (const QString& entry : entries) {
        QVERIFY2(!entry.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2}"))),
                 qPrintable(entry));
    }
}

void TestMonitorfrm::motorSelection_data() {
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
    auto* text17 = qobject_cast<QLineEdit*>(named("Text17"));
    text17->setText(before);
    text17->setText(text);
    QCOMPARE(m_window->motorChannel(), qint16(channel));
}

void TestMonitorfrm::motorSelectionWhileTyping() {
    window().show();
    QVERIFY(QTest::qWaitForWindowActive(&window()));
    auto* text17 = qobject_cast<QLineEdit*>(named("Text17"));
    text17->setFocus();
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
    auto* combo = qobject_cast<QComboBox*>(named("Combo5"));
    combo->setFocus();
    combo->lineEdit()->selectAll();
    // "反" begins the entry "反向": nothing may complete it. Chinese text comes through
    // the input method.
    QInputMethodEvent typed;
    typed.setCommitString(QStringLiteral("反"));
    QApplication::sendEvent(combo->lineEdit(), &typed);
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    QCOMPARE(combo->currentText(), QStringLiteral("反"));
    QCOMPARE(combo->count(), 2);
    QCOMPARE(m_window->controls().text(QStringLiteral("Combo5")), QStringLiteral("反"));
}

void TestMonitorfrm::clickIntoLogClearsIt() {
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    auto* log = qobject_cast<LogView*>(named("Text16"));
    for (const QPoint at : {QPoint(5, 5), QPoint(log->width() - 5, log->height() / 2)}) {
        m_window->controls().appendText(QStringLiteral("Text16"), QStringLiteral("FF EF 1 3 "),
                                        Receive::kLogCapacity);
        QCOMPARE(log->text(), QStringLiteral("FF EF 1 3 "));
        QTest::mouseClick(log, Qt::LeftButton, {}, at);
        QCOMPARE(log->text(), QString());
    }
}

void TestMonitorfrm::controlsByName() {
    Controls& controls = m_window->controls();
    controls.setText(QStringLiteral("Text9"), QStringLiteral("17"));
    QCOMPARE(qobject_cast<QLineEdit*>(named("Text9"))->text(), QStringLiteral("17"));
    QCOMPARE(controls.text(QStringLiteral("Text9")), QStringLiteral("17"));
    controls.setText(QStringLiteral("Combo5"), QStringLiteral("反向"));
    QCOMPARE(qobject_cast<QComboBox*>(named("Combo5"))->currentText(), QStringLiteral("反向"));
    QCOMPARE(controls.listEntry(QStringLiteral("Combo5"), 0), QStringLiteral("反向"));
    QCOMPARE(controls.listEntry(QStringLiteral("Combo5"), 2), QString());

    controls.setBackColor(QStringLiteral("Command8"), IndicatorRed);
    QCOMPARE(rgbText(paintedFace(*named("Command8"))), rgbText(QColor(255, 0, 0)));
    controls.setBackColor(QStringLiteral("Shape4"), IndicatorRed);
    QCOMPARE(rgbText(paintedFace(*named("Shape4"))), rgbText(QColor(255, 0, 0)));
    controls.setBackColor(QStringLiteral("Shape4"), IndicatorWhite);
    QCOMPARE(rgbText(paintedFace(*named("Shape4"))), rgbText(QColor(255, 255, 255)));
    // The caption never changes.
    QCOMPARE(qobject_cast<QPushButton*>(named("Command8"))->text(), QStringLiteral("确 定"));

    // Each append is one change of the log, whole oldest entries dropped past the capacity.
    auto* log = qobject_cast<LogView*>(named("Text16"));
    QSignalSpy changes(log, &LogView::textChanged);
    controls.appendText(QStringLiteral("Text16"), QStringLiteral("FF EF "), 9);
    controls.appendText(QStringLiteral("Text16"), QStringLiteral("1 3 "), 9);
    QCOMPARE(changes.size(), 2);
    QCOMPARE(controls.text(QStringLiteral("Text16")), QStringLiteral("EF 1 3 "));
}

// Every control that the senders, the rules and the handlers reach by name exists: a name
// the window does not hold would leave its change undone with nothing but a warning.
void TestMonitorfrm::everyNameInUseExists() {
    static QStringList unknown;
    unknown.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            if (message.contains(QStringLiteral("no control named"))) {
                unknown << message;
            }
        });
    m_window->controls().setText(QStringLiteral("Text99"), QStringLiteral("1"));
    QCOMPARE(unknown.size(), 1);
    unknown.clear();

    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    clickButton(window(), QStringLiteral("Command1"));
    QVERIFY(m_comm->PortOpen());
    for (QPushButton* button : window().findChildren<QPushButton*>()) {
        if (button->isVisible()) {
            QTest::mouseClick(button, Qt::LeftButton);
        }
    }
    QByteArray readout = QByteArray::fromHex("ffef01030f0000");
    readout += QByteArray(Wire::kReadoutSize - readout.size(), '\x05');
    // 数据读取 was among the buttons: the readout is awaited first.
    const QList<QByteArray> answers{readout,
                                    QByteArray::fromHex("ffef0103030000"),
                                    QByteArray::fromHex("ffef01030e0000"),
                                    QByteArray::fromHex("ffef01000c08ff"),
                                    QByteArray::fromHex("ffef01000c09ff"),
                                    QByteArray::fromHex("ffefbe07000000")};
    auto* log = qobject_cast<LogView*>(named("Text16"));
    for (const QByteArray& answer : answers) {
        log->setText(QString());
        QVERIFY(m_line->write(answer));
        QTRY_COMPARE(log->text().count(u' '), answer.size());
    }
    QCOMPARE(qobject_cast<QLineEdit*>(named("Text3"))->text(), QStringLiteral("1285"));
    qInstallMessageHandler(previous);
    QVERIFY2(unknown.isEmpty(), qPrintable(unknown.join(u'\n')));
}

void TestMonitorfrm::portTooltip() {
    QWidget* text2 = named("Text2");
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), text2->mapToGlobal(QPoint(5, 5)));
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
    m_window = std::make_unique<Monitorfrm>(*m_comm);
    QApplication::setPalette(light);

    const QColor black(0, 0, 0);
    const struct {
        const char* name;
        quint32 back;
    } controls[] = {{"Label10", 0x00FFC0C0}, {"Text2", 0x00FFFF00},    {"Command1", 0x0000FF00},
                    {"Frame3", 0x00FFC0C0},  {"Combo5", 0x00FFFF00},   {"Label27", 0x00FF0000},
                    {"Label25", 0x00FFC0C0}, {"Command35", 0x00FF0000}};
    for (const auto& c : controls) {
        QWidget* w = named(c.name);
        const QImage painted = w->grab().toImage();
        QCOMPARE(rgbText(painted.pixelColor(facePoint(*w))), rgbText(bgr(c.back)));
        QVERIFY2(showsColour(painted, black, bgr(c.back)), c.name);
    }
}

QTEST_MAIN(TestMonitorfrm)
#include "tst_monitorfrm.moc"
