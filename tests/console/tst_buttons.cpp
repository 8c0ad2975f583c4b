// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QToolTip>
#include <memory>

#include "console/monitorfrm.h"
#include "link/linkerror.h"
#include "link/serialcontrol.h"
#include "receive/receive.h"
#include "testline.h"
#include "windowprobe.h"

namespace {

// The three colours in the text form that face() gives back, so expected and painted colours
// compare as strings and a mismatch prints readably.
const QString kRed = rgbText(QColor(255, 0, 0));
const QString kGreen = rgbText(QColor(0, 255, 0));
const QString kWhite = rgbText(QColor(255, 255, 255));
// The frame of 读取ID, used as a probe by several tests: between the marker be and the checksum it
// holds only zeros. The checksum is the low byte of the sum of the bytes before it: ff + aa + be =
// 267, so 67.
const QByteArray kReadIdFrame = QByteArray::fromHex("ffaabe00000000000067");

// Edits, each setting a field's text before the click.
struct Edit {
    Control field;
    QString text;
};
using Edits = QList<Edit>;

}  // namespace

// The buttons of the real window, over the real serial control, with the test as the board
// on the far side of the line.
class TestButtons : public QObject {
    Q_OBJECT

private slots:
    // QTest runs init() and cleanup() around each data row as well as each plain test, so every
    // row starts with new lines, a closed port and a window holding its initial texts.
    void init();
    void cleanup();

    // A slot ending in _data fills the table for the slot of the same name without the suffix,
    // which then runs once for each row. The two names must stay in step, or QFETCH finds no data.
    void sendsItsFrame_data();
    void sendsItsFrame();
    void coloursAfterSendAndAnswer_data();
    void coloursAfterSendAndAnswer();
    void failedConversionSendsNothing_data();
    void failedConversionSendsNothing();
    void pressedWhileClosed_data();
    void pressedWhileClosed();
    void connectFailures_data();
    void connectFailures();
    void portNumberRounding_data();
    void portNumberRounding();
    void connectWhileOpen();
    void deviceLost();
    void secondWindowComesAndGoes();
    void twoWindowsTwoMotors();
    void keysPressAFocusedButton_data();
    void keysPressAFocusedButton();

private:
    // Connects through the window as a user does: the number goes into Text2 and Command1 is
    // clicked.
    void open(int number = 1);
    void click(Control name);
    void edit(const Edits& edits);
    QString face(Control name);
    QMessageBox* warning();
    QString statusText();

    // The board's ends of the lines behind port 1 and port 2 of m_comm. They are declared ahead of
    // the control and the window, so they are also destroyed after them.
    std::unique_ptr<TestLine> m_line;
    std::unique_ptr<TestLine> m_otherLine;
    // The window holds on to this control by reference, so it has to outlive m_window.
    std::unique_ptr<SerialControl> m_comm;
    std::unique_ptr<Monitorfrm> m_window;
};

// Port 1 reaches m_line and port 2 reaches m_otherLine; port 9 names a device that does not exist,
// for the row of connectFailures that needs an open to fail. The map is filled before the control
// is made from it.
void TestButtons::init() {
    m_line = TestLine::make();
    m_otherLine = TestLine::make();
    QVERIFY(m_line->ok() && m_otherLine->ok());
    PortMap ports;
    m_line->addTo(ports, 1);
    m_otherLine->addTo(ports, 2);
    // Never a real adapter that may be plugged into the machine.
    ports.setDevice(9, QStringLiteral("/dev/kerv-test-no-such-device"));
    m_comm = std::make_unique<SerialControl>(ports);
    m_window = std::make_unique<Monitorfrm>(*m_comm);
    m_window->show();
    // Active, not merely exposed: the tests that compare QApplication::focusWidget() get null
    // while no window of the program is active.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

// Takes things down from the user's side to the board's: first the window, which refers to the
// control, then the control, which may have the port open, and last the lines. With the lines gone
// first, an open port would see its device vanish, as in deviceLost().
void TestButtons::cleanup() {
    m_window.reset();
    m_comm.reset();
    m_line.reset();
    m_otherLine.reset();
}

void TestButtons::open(int number) {
    edit({{Control::Text2, QString::number(number)}});
    click(Control::Command1);
    // A failed QVERIFY here marks the test as failed but returns from open() alone; the calling
    // test runs on with the port closed, so its later failures may only follow from this one.
    QVERIFY(m_comm->PortOpen());
}

void TestButtons::click(Control name) {
    clickButton(*m_window, name);
}

void TestButtons::edit(const Edits& edits) {
    // Sets the texts through the window's controls, not by key strokes, so a text that could not
    // easily be typed can be tested too.
    for (const Edit& e : edits) {
        m_window->controls().setText(e.field, e.text);
    }
}

// The colour is taken from what the widget paints, not from a stored property, so a colour that
// was set but not drawn counts as wrong.
QString TestButtons::face(Control name) {
    return rgbText(paintedFace(*control(*m_window, name)));
}

QMessageBox* TestButtons::warning() {
    return linkWarning(*m_window);
}

// The label is found by its object name. If there is none the result is empty, and a check for how
// the text ends then fails instead of reading through null.
QString TestButtons::statusText() {
    auto* label = m_window->findChild<QLabel*>(QStringLiteral("linkState"));
    return label ? label->text() : QString();
}

// The board's frames for the initial texts (device ID 1, motor 1) and a few edited ones.
void TestButtons::sendsItsFrame_data() {
    QTest::addColumn<Control>("button");
    QTest::addColumn<Edits>("edits");
    QTest::addColumn<QByteArray>("frame");
    // Apart from the ID rows, the ten bytes are ff aa, the device ID, a channel (03 for motor 1,
    // 04 for motor 2, 00 in the LED, OC1 and input rows), the command's code, four data bytes and
    // the low byte of the sum of the nine before. For run: ff + aa + 01 + 03 + 09 = 1b6, so b6.
    const auto row = [](const char* tag, Control button, const char* hex, const Edits& edits = {}) {
        QTest::newRow(tag) << button << edits << QByteArray::fromHex(hex);
    };
    // The ID frames have their marker, bd to set or be to read, where other frames have the device
    // ID. The new ID comes in the next byte: for 5 the sum is ff + aa + bd + 05 = 26b, so 6b.
    row("set ID", Control::Command24, "ffaabd01000000000067");
    row("set ID 5", Control::Command24, "ffaabd0500000000006b", {{Control::Text9, "5"}});
    row("read ID", Control::Command25, "ffaabe00000000000067");
    row("LED on", Control::Command11, "ffaa01000c05010000bc");
    row("LED off", Control::Command10, "ffaa01000c05000000bb");
    // The step angle goes out in hundredths: b4 is 180, for 1.8. Hence the limit of 2.55 in
    // failedConversionSendsNothing_data(), 255 being the most a byte holds.
    row("step angle", Control::Command16, "ffaa0103010800b4006a");
    row("start frequency forward", Control::Command26, "ffaa01030401320000e4");
    row("start frequency reverse", Control::Command26, "ffaa01030400320000e3",
        {{Control::Combo5, "反向"}});
    // The direction is compared as it stands, with no trimming: the leading space makes this text
    // differ from 反向, so the data begins with 01 for forward, not 00.
    row("typed ' 反向' is forward", Control::Command26, "ffaa01030401320000e4",
        {{Control::Combo5, " 反向"}});
    row("forward", Control::Command22, "ffaa01030700000000b4");
    row("reverse", Control::Command23, "ffaa01030800000000b5");
    row("run", Control::Command6, "ffaa01030900000000b6");
    row("stop", Control::Command7, "ffaa01030600000000b3");
    row("run motor 2", Control::Command6, "ffaa01040900000000b7", {{Control::Text17, "2"}});
    row("distance", Control::Command8, "ffaa01030340060000f6");
    // The distance is sent low byte first in three bytes: 100000 is 0186a0, so a0 86 01. Three
    // bytes also set the limit of 16777215.
    row("distance 100000", Control::Command8, "ffaa010303a0860100d7", {{Control::Text6, "100000"}});
    row("save", Control::Command34, "ffaa01030e00000000bb");
    row("read data", Control::Command36, "ffaa01030f00000000bc");
    row("speed", Control::Command15, "ffaa0103051400c8008e");
    // The acceleration frequency comes first and the speed second, each low byte first: 300 is
    // 012c, sent as 2c 01, and 1000 is 03e8, sent as e8 03. The numbers differ in both bytes, so
    // swapped fields or swapped bytes would show.
    row("speed motor 2", Control::Command15, "ffaa0104052c01e803cb",
        {{Control::Text17, "2"}, {Control::Text7, "1000"}, {Control::Text11, "300"}});
    row("OC1 on", Control::Command9, "ffaa01000c05020000bd");
    row("OC1 off", Control::Command12, "ffaa01000c05030000be");
    row("read IN1 IN2", Control::Command35, "ffaa01000c05090000c4");
    row("read IN3 IN4", Control::Command19, "ffaa01000c05080000c3");
    row("homing", Control::Command27, "ffaa01030c00000000b9");
    row("run mode", Control::Command29, "ffaa01030a00000000b7");
    row("stop mode", Control::Command28, "ffaa01030b01000000b9");
    row("mode 5 type", Control::Command30, "ffaa01030d00000000ba");
    row("read arrived", Control::Command32, "ffaa01030200000000af");
}

void TestButtons::sendsItsFrame() {
    QFETCH(Control, button);
    QFETCH(Edits, edits);
    QFETCH(QByteArray, frame);
    open();
    // The fields change after connecting and before the click, so the frame has to be built from
    // the texts at the time of the press.
    edit(edits);
    click(button);
    // read() stops at ten bytes, so this checks the first frame and would not notice one after it;
    // the tests that care about that follow with drain().
    QCOMPARE(m_line->read(10).toHex(' '), frame.toHex(' '));
    QVERIFY(!warning());
}

void TestButtons::coloursAfterSendAndAnswer_data() {
    QTest::addColumn<Control>("button");
    QTest::addColumn<QByteArray>("answer");
    // The two lists of colours run parallel to this one: entry i of each belongs to control i, so
    // a row needs as many colours in each as it has controls.
    QTest::addColumn<QList<Control>>("controls");
    QTest::addColumn<QStringList>("afterSend");
    QTest::addColumn<QStringList>("afterAnswer");
    // The answer repeats the code of the frame it answers, 03 here and 0e for save, and that turns
    // the button from red back to green.
    QTest::newRow("distance") << Control::Command8 << QByteArray::fromHex("ffef0103030000")
                              << QList<Control>{Control::Command8} << QStringList{kRed}
                              << QStringList{kGreen};
    QTest::newRow("save") << Control::Command34 << QByteArray::fromHex("ffef01030e0000")
                          << QList<Control>{Control::Command34} << QStringList{kRed}
                          << QStringList{kGreen};
    // The last byte tells the two inputs of a pair apart: 0f turns the first one's indicator red
    // and f0, in the next row, the second one's. Both indicators are listed, so a colour landing
    // on the wrong one is caught.
    QTest::newRow("IN1 active") << Control::Command35 << QByteArray::fromHex("ffef01000c090f")
                                << QList<Control>{Control::Shape4, Control::Shape3}
                                << QStringList{kWhite, kWhite} << QStringList{kRed, kWhite};
    QTest::newRow("IN4 active") << Control::Command19 << QByteArray::fromHex("ffef01000c08f0")
                                << QList<Control>{Control::Shape1, Control::Shape2}
                                << QStringList{kWhite, kWhite} << QStringList{kWhite, kRed};
}

void TestButtons::coloursAfterSendAndAnswer() {
    QFETCH(Control, button);
    QFETCH(QByteArray, answer);
    QFETCH(QList<Control>, controls);
    QFETCH(QStringList, afterSend);
    QFETCH(QStringList, afterAnswer);
    open();
    // Indicators red from an earlier read, so that the white of the new read shows.
    for (const Control name : controls) {
        // The button rows pass through here untouched: their buttons are not of class Shape and
        // keep their starting colour until the click.
        if (control(*m_window, name)->inherits("Shape")) {
            m_window->controls().setBackColor(name, IndicatorRed);
        }
    }
    click(button);
    // Straight after the click, before any answer can be handled.
    for (qsizetype i = 0; i < controls.size(); ++i) {
        QCOMPARE(face(controls[i]), afterSend[i]);
    }
    // Waiting for the frame lets the event loop send it, so the answer arrives after the question,
    // as a board's would.
    QCOMPARE(m_line->read(10).size(), 10);
    QVERIFY(m_line->write(answer));
    for (qsizetype i = 0; i < controls.size(); ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(face(controls[i]), afterAnswer[i], 3000);
    }
}

void TestButtons::failedConversionSendsNothing_data() {
    QTest::addColumn<Control>("button");
    QTest::addColumn<Edits>("edits");
    // The field that must end up with the focus and its text selected. It is listed apart from the
    // edits because the test compares against it directly.
    QTest::addColumn<Control>("field");
    QTest::addColumn<QString>("message");
    const auto row = [](const char* tag, Control button, const Edits& edits, Control field,
                        const char* message) {
        QTest::newRow(tag) << button << edits << field << QString::fromUtf8(message);
    };
    const char* id = "设备ID号：请输入 0 到 255 之间的数";
    // 16777216 is 2 to the power 24, one more than the three distance bytes can hold.
    row("distance too far", Control::Command8, {{Control::Text6, "16777216"}}, Control::Text6,
        "运行距离（脉冲个数）：请输入 0 到 16777215 之间的数");
    row("distance negative", Control::Command8, {{Control::Text6, "-1"}}, Control::Text6,
        "运行距离（脉冲个数）：请输入 0 到 16777215 之间的数");
    row("distance, bad address", Control::Command8, {{Control::Text9, "256"}}, Control::Text9, id);
    row("save, bad address", Control::Command34, {{Control::Text9, "-1"}}, Control::Text9, id);
    // Rounding comes before the range check: 255.5 becomes 256, which no longer fits the one byte
    // of the device ID.
    row("read IN1, bad address", Control::Command35, {{Control::Text9, "255.5"}}, Control::Text9,
        id);
    row("read IN3, bad address", Control::Command19, {{Control::Text9, "300"}}, Control::Text9, id);
    row("new ID", Control::Command24, {{Control::Text9, "255.5"}}, Control::Text9, id);
    row("speed", Control::Command15, {{Control::Text7, "32768"}}, Control::Text7,
        "运行速度：请输入 0 到 32767 之间的数");
    row("acc. frequency", Control::Command15, {{Control::Text11, "-1"}}, Control::Text11,
        "加减频率：请输入 0 到 32767 之间的数");
    row("microsteps", Control::Command16, {{Control::Text3, "32768"}}, Control::Text3,
        "细分数：请输入 0 到 32767 之间的数");
    // In hundredths this is 256, one past the byte's limit.
    row("step angle", Control::Command16, {{Control::Text1, "2.56"}}, Control::Text1,
        "步进角：请输入 0 到 2.55 之间的数");
    row("start frequency", Control::Command26, {{Control::Text10, "70000"}}, Control::Text10,
        "启动频率：请输入 0 到 32767 之间的数");
    row("homing", Control::Command27, {{Control::Text12, "256"}}, Control::Text12,
        "回零设定：请输入 0 到 255 之间的数");
    row("run mode", Control::Command29, {{Control::Text13, "256"}}, Control::Text13,
        "运行模式：请输入 0 到 255 之间的数");
    row("stop mode", Control::Command28, {{Control::Text14, "-1"}}, Control::Text14,
        "停止模式：请输入 0 到 255 之间的数");
    // The exponent is understood, so the text counts as the number 1000 and gets the message about
    // the range, not the one about text that is no number.
    row("mode 5 type", Control::Command30, {{Control::Text15, "1E3"}}, Control::Text15,
        "模式5触发方式：请输入 0 到 255 之间的数");
    // The board takes a frame to 189 or 190 for a device-ID frame: 停 止 would renumber it.
    const char* toSetId =
        "189 是设定ID帧的标记：板子会把发往设备 189 的帧当作设定ID。"
        "设备ID号：请输入 0 到 255 之间的数，189 和 190 除外";
    // 189 is bd and 190 is be, the markers that stand in the device ID's place in the ID frames.
    row("stop at 189", Control::Command7, {{Control::Text9, "189"}}, Control::Text9, toSetId);
    // The check sees the rounded value: 188.6 becomes 189. The next row reaches 190 through
    // hexadecimal, be being 11 * 16 + 14.
    row("save at 188.6", Control::Command34, {{Control::Text9, "188.6"}}, Control::Text9, toSetId);
    row("read IN1 at 190", Control::Command35, {{Control::Text9, "&HBE"}}, Control::Text9,
        "190 是读取ID帧的标记：板子会把发往设备 190 的帧当作读取ID。"
        "设备ID号：请输入 0 到 255 之间的数，189 和 190 除外");
    // With this button the field holds the ID to be given to the board, not the address of a
    // frame, so the message explains a different consequence from that of the stop row.
    row("new ID 189", Control::Command24, {{Control::Text9, "189"}}, Control::Text9,
        "189 是设定ID帧的标记：ID 为 189 的板子会把发给它的每一帧都当作设定ID。"
        "设备ID号：请输入 0 到 255 之间的数，189 和 190 除外");
    row("new ID 190", Control::Command24, {{Control::Text9, "190"}}, Control::Text9,
        "190 是读取ID帧的标记：ID 为 190 的板子会把发给它的每一帧都当作读取ID。"
        "设备ID号：请输入 0 到 255 之间的数，189 和 190 除外");
    // Digits typed with a Chinese input method.
    row("full-width distance", Control::Command8, {{Control::Text6, "１６００"}}, Control::Text6,
        "“１６００”用的是全角字符，请用半角数字输入。运行距离（脉冲个数）：请输入 0 到 16777215 "
        "之间的数");
    row("full stop after the speed", Control::Command15, {{Control::Text7, "1600。"}},
        Control::Text7,
        "“1600。”用的是全角字符，请用半角数字输入。运行速度：请输入 0 到 32767 之间的数");
}

void TestButtons::failedConversionSendsNothing() {
    QFETCH(Control, button);
    QFETCH(Edits, edits);
    QFETCH(Control, field);
    QFETCH(QString, message);
    open();
    // Red beforehand, because a read that goes out turns its indicators white: still red after the
    // click means the press was refused before it touched any colour.
    for (const Control shape :
         {Control::Shape4, Control::Shape3, Control::Shape1, Control::Shape2}) {
        m_window->controls().setBackColor(shape, IndicatorRed);
    }
    edit(edits);
    click(button);

    // These two turn red when their frame is sent, so green shows that a refused press did not
    // mark them as waiting for an answer.
    for (const Control name : {Control::Command8, Control::Command34}) {
        QCOMPARE(face(name), kGreen);
    }
    for (const Control shape :
         {Control::Shape4, Control::Shape3, Control::Shape1, Control::Shape2}) {
        QCOMPARE(face(shape), kRed);
    }
    // From here on the name edit means this pointer and hides the method edit(), so the text below
    // is set on the widget itself.
    auto* edit = qobject_cast<QLineEdit*>(control(*m_window, field));
    QCOMPARE(QApplication::focusWidget(), edit);
    // The whole text is selected, so the next key typed replaces the refused value.
    QCOMPARE(edit->selectedText(), edit->text());
    QCOMPARE(QToolTip::text(), message);
    QVERIFY(!warning());

    // The next frame on the line is the one sent after: nothing went out before it.
    edit->setText(QStringLiteral("1"));
    click(Control::Command25);
    QCOMPARE(m_line->read(10).toHex(' '), kReadIdFrame.toHex(' '));
}

void TestButtons::pressedWhileClosed_data() {
    QTest::addColumn<Control>("button");
    QTest::newRow("distance") << Control::Command8;
    QTest::newRow("save") << Control::Command34;
    QTest::newRow("read IN1 IN2") << Control::Command35;
    QTest::newRow("run") << Control::Command6;
}

void TestButtons::pressedWhileClosed() {
    QFETCH(Control, button);
    m_window->controls().setBackColor(Control::Shape4, IndicatorRed);
    click(button);
    QMessageBox* box = warning();
    QVERIFY(box);
    // The expected text comes from describeLinkOutcome() itself. The test therefore pins the
    // outcome, port 1 not open on the device of m_line, and leaves the wording free to change.
    LinkOutcome notOpen;
    notOpen.error = LinkError::NotOpen;
    notOpen.number = 1;
    notOpen.device = m_line->device();
    QCOMPARE(box->text(), describeLinkOutcome(notOpen, m_comm->ports()));
    QCOMPARE(face(Control::Command8), kGreen);
    QCOMPARE(face(Control::Command34), kGreen);
    QCOMPARE(face(Control::Shape4), kRed);
    box->close();

    // The first bytes after connecting belong to the new click, so the press made while the port
    // was closed was not kept and sent late.
    open();
    click(Control::Command25);
    QCOMPARE(m_line->read(10).toHex(' '), kReadIdFrame.toHex(' '));
}

// Every way the port field can fail to open a port, with port 1 open before: the box says
// why, the status bar says the same at once, and the port is closed afterwards whatever the
// cause. A text that is no number the port field accepts is refused as any field's is, quoted
// when it holds no number, and the link stays as it was.
void TestButtons::connectFailures_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("says");  // the box's words, or the tooltip at Text2
    QTest::addColumn<QString>("status");
    const auto row = [](const char* tag, const char* port, const char* says, const char* status) {
        QTest::newRow(tag) << QString::fromUtf8(port) << QString::fromUtf8(says)
                           << QString::fromUtf8(status);
    };
    // 0 and -2 do convert to numbers, so they get as far as connecting and end in a box and a
    // closed port. 70000 does not convert, so it is refused at the field and port 1 stays open.
    row("zero", "0", "串口号 0 不对应任何串口，无法打开。串口号：请输入 1 到 32767 之间的数",
        "串口号 0：未连接（请输入 1 到 32767 之间的数）");
    row("negative", "-2", "串口号 -2 不对应任何串口",
        "串口号 -2：未连接（请输入 1 到 32767 之间的数）");
    row("no such device", "9", "无法打开串口 9 → /dev/kerv-test-no-such-device：找不到该设备",
        "串口 9 → /dev/kerv-test-no-such-device：未连接（找不到该设备）");
    // This status does double duty: connectFailures() takes a row that has it for a refusal at the
    // field and checks the tooltip, and any other row for a failed connection with a box.
    const char* refused = "已连接";
    row("'70000' does not convert", "70000", "串口号：请输入 1 到 32767 之间的数", refused);
    row("letters", "abc", "“abc”不是数字。串口号：请输入 1 到 32767 之间的数", refused);
    row("a port's name", "COM3", "“COM3”不是数字。串口号：请输入 1 到 32767 之间的数", refused);
    row("a number, then letters", "3abc", "“3abc”不是数字。串口号：请输入 1 到 32767 之间的数",
        refused);
    row("empty", "", "串口号：请输入 1 到 32767 之间的数", refused);
    row("full-width", "２",
        "“２”用的是全角字符，请用半角数字输入。串口号：请输入 1 到 32767 之间的数", refused);
}

void TestButtons::connectFailures() {
    QFETCH(QString, port);
    QFETCH(QString, says);
    QFETCH(QString, status);
    open();
    edit({{Control::Text2, port}});
    click(Control::Command1);
    // Compared by its end alone, as the text of a live link begins with its port. It is read
    // straight after the click, with no waiting, since the status has to change together with the
    // box.
    QVERIFY2(statusText().endsWith(status), qPrintable(statusText()));
    QMessageBox* box = warning();
    if (status == QStringLiteral("已连接")) {
        QVERIFY(m_comm->PortOpen());
        // A refused text must not cost the user the link: the same device is still open.
        QCOMPARE(m_comm->openDevice(), m_line->device());
        QVERIFY(!box);
        QCOMPARE(QApplication::focusWidget(), control(*m_window, Control::Text2));
        QCOMPARE(QToolTip::text(), says);
        return;
    }
    QVERIFY(!m_comm->PortOpen());
    QVERIFY(box);
    QVERIFY2(box->text().contains(says), qPrintable(box->text()));
    // The console stays usable: the box blocks nothing, and connect works once corrected.
    box->close();
    // open() writes 1 over the bad text before it connects, which is the user's correction.
    open();
    QVERIFY(statusText().endsWith(QStringLiteral("已连接")));
}

// A half goes to the even neighbour: 2.5 and 1.5 both give 2, and 0.5 gives 0. Rounding halves up
// would open port 3 and port 1 instead.
void TestButtons::portNumberRounding_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");
    QTest::newRow("'2.5' is port 2") << "2.5" << 2;
    QTest::newRow("'1.5' is port 2") << "1.5" << 2;
    QTest::newRow("'0.5' is port 0") << "0.5" << 0;
    QTest::newRow("' 1' is port 1") << " 1" << 1;
}

void TestButtons::portNumberRounding() {
    QFETCH(QString, text);
    QFETCH(int, line);
    edit({{Control::Text2, text}});
    click(Control::Command1);
    const QString expected = line == 1   ? m_line->device()
                             : line == 2 ? m_otherLine->device()
                                         : QString();
    QCOMPARE(m_comm->openDevice(), expected);
}

void TestButtons::connectWhileOpen() {
    open(1);
    // Connecting to the port that is already open must leave a working link and raise no box; the
    // read ID frame after it shows that the line still carries data.
    open(1);
    click(Control::Command25);
    QCOMPARE(m_line->read(10).toHex(' '), kReadIdFrame.toHex(' '));
    QVERIFY(!warning());

    // With port 1 still open, connecting to port 2 moves the link: the next frame is read from the
    // other line.
    open(2);
    QCOMPARE(m_comm->openDevice(), m_otherLine->device());
    click(Control::Command25);
    QCOMPARE(m_otherLine->read(10).toHex(' '), kReadIdFrame.toHex(' '));
}

void TestButtons::deviceLost() {
    open();
    m_line->hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(warning(), 3000);
    QVERIFY2(warning()->text().contains(QStringLiteral("断开")), qPrintable(warning()->text()));
    // Losing the device may be noticed in more than one way, but the user is to get a single box.
    QCOMPARE(m_window->findChildren<QMessageBox*>().size(), 1);
    QVERIFY(!m_comm->PortOpen());
    warning()->close();

    // A press after the loss is handled as on a port that was never opened: a box again, and the
    // button stays green because nothing was sent.
    click(Control::Command8);
    QVERIFY(warning());
    QCOMPARE(face(Control::Command8), kGreen);
}

// A second window on a serial control of its own: each window's buttons send over its own
// port, and once the second is gone the first's still do.
void TestButtons::secondWindowComesAndGoes() {
    open();
    PortMap ports;
    // Number 1 here leads to the other line, while in m_comm it leads to m_line: each control goes
    // by its own map, so equal numbers in two windows do not collide.
    m_otherLine->addTo(ports, 1);
    auto secondComm = std::make_unique<SerialControl>(ports);
    auto second = std::make_unique<Monitorfrm>(*secondComm);
    second->show();
    QVERIFY(QTest::qWaitForWindowExposed(second.get()));
    second->controls().setText(Control::Text2, QStringLiteral("1"));
    clickButton(*second, Control::Command1);
    QVERIFY(secondComm->PortOpen());

    click(Control::Command25);
    QCOMPARE(m_line->read(10), kReadIdFrame);
    clickButton(*second, Control::Command25);
    QCOMPARE(m_otherLine->read(10), kReadIdFrame);
    // The second window's click must put nothing on the first line; the short drain would catch a
    // stray frame there.
    QVERIFY(m_line->drain(50).isEmpty());

    // The window goes before the control it refers to, as in cleanup().
    second.reset();
    secondComm.reset();
    click(Control::Command25);
    QVERIFY(!warning());
    QCOMPARE(m_line->read(10), kReadIdFrame);
    QVERIFY(m_otherLine->drain(50).isEmpty());
}

// Two windows on two lines: what one window's fields hold never reaches the other's frames.
// The second selecting motor 2 and another device ID leaves the first's 运 行 on motor 1 of
// device 1, and the second's own frames carry its own motor and ID.
void TestButtons::twoWindowsTwoMotors() {
    open();
    PortMap ports;
    m_otherLine->addTo(ports, 1);
    // Declared before the window that refers to it, so it is destroyed after it when the test
    // ends.
    SerialControl secondComm(ports);
    Monitorfrm second(secondComm);
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    second.controls().setText(Control::Text2, QStringLiteral("1"));
    clickButton(second, Control::Command1);
    QVERIFY(secondComm.PortOpen());

    // These fields change before the first window's click, so a motor or an ID shared between the
    // windows would show in the first one's frame as 05 04 in place of 01 03.
    second.controls().setText(Control::Text17, QStringLiteral("2"));
    second.controls().setText(Control::Text9, QStringLiteral("5"));
    click(Control::Command6);
    QCOMPARE(m_line->read(10).toHex(' '), QByteArray("ff aa 01 03 09 00 00 00 00 b6"));
    clickButton(second, Control::Command6);
    QCOMPARE(m_otherLine->read(10).toHex(' '), QByteArray("ff aa 05 04 09 00 00 00 00 bb"));
    click(Control::Command36);
    QCOMPARE(m_line->read(10).toHex(' '), QByteArray("ff aa 01 03 0f 00 00 00 00 bc"));
    // The windows take turns, so a value carried over from the last press in the other window
    // would show as well.
    clickButton(second, Control::Command32);
    QCOMPARE(m_otherLine->read(10).toHex(' '), QByteArray("ff aa 05 04 02 00 00 00 00 b4"));
    QVERIFY(m_line->drain(50).isEmpty());
    QVERIFY(m_otherLine->drain(50).isEmpty());
}

// Enter, the keypad's Enter and Space press the button that has the focus; the frame goes
// out once the key is let go, as a click's goes out on the release.
void TestButtons::keysPressAFocusedButton_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
    // Qt reports the keypad's Enter as a key of its own together with the keypad modifier, so the
    // row gives both.
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
}

void TestButtons::keysPressAFocusedButton() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    open();
    QWidget* command8 = control(*m_window, Control::Command8);
    command8->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), command8);
    QTest::keyPress(command8, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // The drain runs the event loop for 100 ms with the key still down: a frame sent on the press
    // would turn up here.
    QVERIFY(m_line->drain(100).isEmpty());
    QTest::keyRelease(command8, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(m_line->read(10).toHex(' '), QByteArray("ff aa 01 03 03 40 06 00 00 f6"));
    QCOMPARE(face(Control::Command8), kRed);
    // Held down, the key repeats: still one frame, on the release.
    QTest::keyPress(command8, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // The last argument marks the event as an auto-repeat, which is how a held key differs from a
    // second press.
    QKeyEvent repeat(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), QString(), true);
    QApplication::sendEvent(command8, &repeat);
    QTest::keyRelease(command8, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Exactly ten bytes and then silence: the press, the repeat and the release together made one
    // frame.
    QCOMPARE(m_line->read(10).size(), 10);
    QVERIFY(m_line->drain(100).isEmpty());
}

// Makes the QApplication that widgets need, then runs the private slots as tests.
QTEST_MAIN(TestButtons)
#include "tst_buttons.moc"
