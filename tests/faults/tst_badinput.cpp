// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <memory>

#include "checksum.h"
#include "console/monitorfrm.h"
#include "link/serialcontrol.h"
#include "receive/receive.h"
#include "testline.h"
#include "windowprobe.h"

namespace {

const QByteArray ReadIdFrame = QByteArray::fromHex("ffaabe00000000000067");
const QColor Red(255, 0, 0);

// Every field the console converts: the button that converts it, the frame bytes in front
// of the field's own bytes and after them (the other fields at their start texts), and the
// words the refusal must name the field by.
struct Field {
    const char* tag;  // nullptr: the field's name
    Control name;
    Control button;
    const char* before;
    const char* after;
    const char* label;
};

const Field Fields[] = {
    {"Text9 address", Control::Text9, Control::Command32, "ffaa", "030200000000", "设备ID号"},
    {"Text9 new ID", Control::Text9, Control::Command24, "ffaabd", "0000000000", "设备ID号"},
    {nullptr, Control::Text1, Control::Command16, "ffaa0103010800", "00", "步进角"},
    {nullptr, Control::Text3, Control::Command16, "ffaa010301", "b400", "细分数"},
    {nullptr, Control::Text6, Control::Command8, "ffaa010303", "00", "运行距离"},
    {nullptr, Control::Text7, Control::Command15, "ffaa0103051400", "", "运行速度"},
    {nullptr, Control::Text10, Control::Command26, "ffaa01030401", "00", "启动频率"},
    {nullptr, Control::Text11, Control::Command15, "ffaa010305", "c800", "加减频率"},
    {nullptr, Control::Text12, Control::Command27, "ffaa01030c", "000000", "回零"},
    {nullptr, Control::Text13, Control::Command29, "ffaa01030a", "000000", "运行模式"},
    {nullptr, Control::Text14, Control::Command28, "ffaa01030b", "000000", "停止模式"},
    {nullptr, Control::Text15, Control::Command30, "ffaa01030d", "000000", "模式5"},
    // The motor selection: its bytes are the channel of a run command.
    {nullptr, Control::Text17, Control::Command6, "ffaa01", "0900000000", "电机选择只能是 1 或 2"},
    // The port number: "01" is port 1 opened, nothing a refusal.
    {nullptr, Control::Text2, Control::Command1, "", "", "串口号"},
};

// The tooltip on show, if any.
QWidget* shownTip() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

}  // namespace

// Whatever the operator types into a field that the console converts: its frame, byte for
// byte, or a refusal that names the field and sends nothing.
class TestBadInput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void field_data();
    void field();
    void refused_data();
    void refused();
    void motorSelection_data();
    void motorSelection();

private:
    void click(Control name);
    QMessageBox* warning();
    // The port open on the line, and Text17 naming motor 2, as before an operator's mistake.
    void openWithMotor2();
    // A refusal at `field` saying `message`, with nothing sent and no colour changed: the next
    // frame on the line is that of the next click.
    void checkRefused(Control field, const QString& message);

    QTemporaryDir m_dir;
    std::unique_ptr<TestLine> m_line;
    std::unique_ptr<SerialControl> m_comm;
    std::unique_ptr<Monitorfrm> m_window;
};

void TestBadInput::initTestCase() {
    QVERIFY(m_dir.isValid());
}

void TestBadInput::init() {
    // A tooltip of the row before would pass for this row's refusal.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel")) {
            widget->hide();
        }
    }
    QVERIFY(!QToolTip::isVisible());
    m_line = TestLine::make();
    QVERIFY(m_line->ok());
    PortMap ports;
    m_line->addTo(ports, 1);
    // Every other number that a text may round to names a device that is not there.
    for (const int number : {2, 12, 32767}) {
        ports.setDevice(number, m_dir.filePath(QStringLiteral("ttyNone%1").arg(number)));
    }
    m_comm = std::make_unique<SerialControl>(ports);
    m_window = std::make_unique<Monitorfrm>(*m_comm);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestBadInput::cleanup() {
    m_window.reset();
    m_comm.reset();
    m_line.reset();
}

void TestBadInput::click(Control name) {
    clickButton(*m_window, name);
}

QMessageBox* TestBadInput::warning() {
    return linkWarning(*m_window);
}

void TestBadInput::field_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    // The field's bytes in the frame, in hexadecimal; empty for a refusal.
    QTest::addColumn<QByteArray>("bytes");

    // What each field makes of a text that reads as 0, of those too large for any field, of
    // '&HFFFFFFFF' (-1), of '&O777777' (262143) and of a long text that reads as 12; then the
    // field's own limits. Texts that hold no number are refusals in every field (the table
    // refused() below).
    struct Expectations {
        const char* zero;
        const char* minusOne;
        const char* octal;
        const char* twelve;
        std::initializer_list<std::pair<const char*, const char*>> limits;
    };
    const Expectations byteField{"00",
                                 "",
                                 "",
                                 "0c",
                                 {{"255", "ff"},
                                  {"255.4", "ff"},
                                  {"255.5", ""},
                                  {"256", ""},
                                  {"2.5", "02"},
                                  {"3.5", "04"},
                                  {"-0.5", "00"},
                                  {"-0.6", ""}}};
    const Expectations int16Field{"0000",
                                  "",
                                  "",
                                  "0c00",
                                  {{"32767", "ff7f"},
                                   {"32767.4", "ff7f"},
                                   {"32767.5", ""},
                                   {"32768", ""},
                                   {"-1", ""},
                                   {"-0.5", "0000"},
                                   {"255.5", "0001"},
                                   {"-32768", ""}}};
    const Expectations expectations[] = {
        {"00",
         "",
         "",
         "0c",
         {{"255", "ff"},
          {"255.4", "ff"},
          {"255.5", ""},
          {"256", ""},
          {" 1 2", "0c"},
          {"-0.6", ""}}},
        {"00", "", "", "0c", {{"255", "ff"}, {"255.5", ""}, {"256", ""}, {"5", "05"}, {"-1", ""}}},
        {"00",
         "",
         "",
         "",
         {{"2.55", "ff"},
          {".5", "32"},
          {"2.555", ""},
          {"2.56", ""},
          {"0.005", "00"},
          {"1.15", "73"},
          {"-0.005", "00"},
          {"-0.006", ""},
          {"1E307", ""},
          {"1.7976931348623157E308", ""}}},
        int16Field,
        {"000000",
         "",
         "ffff03",
         "0c0000",
         {{"16777215", "ffffff"},
          {"16777216", ""},
          {"16777215.5", ""},
          {"1600.5", "400600"},
          {"100000", "a08601"},
          {" 1 600", "400600"},
          {"+1600", "400600"},
          {"1.6E3", "400600"},
          {"&H640", "400600"},
          {".5E4", "881300"},
          {"255.5", ""},
          {"-1", ""},
          {"-0.4", ""}}},
        {"0000",
         "",
         "",
         "0c00",
         {{"32767", "ff7f"},
          {"32767.4", "ff7f"},
          {"32767.5", ""},
          {"32768", ""},
          {"200.5", "c800"},
          {"201.5", "ca00"},
          {"255.5", ""},
          {"-1", ""},
          {"-0.4", ""}}},
        int16Field,
        int16Field,
        byteField,
        byteField,
        byteField,
        byteField,
        // Motor selection, set to 2 before: a number equal to 1 or 2 selects the motor, any other
        // text refuses the command.
        {"",
         "",
         "",
         "",
         {{"1", "03"},
          {" 1", "03"},
          {"01", "03"},
          {"1.0", "03"},
          {"1e0", "03"},
          {"1.5", ""},
          {" 2 ", "04"},
          {"0", ""},
          {"3", ""}}},
        {"",
         "",
         "",
         "",
         {{"1", "01"},
          {" 1 ", "01"},
          {"1.4", "01"},
          {"&H1", "01"},
          {"0.5", ""},
          {"1.5", ""},
          {"32767", ""},
          {"32768", ""},
          {"-32768", ""},
          {"-32769", ""}}},
    };
    static_assert(std::size(expectations) == std::size(Fields));

    const QString longNumber(10000, QLatin1Char('9'));
    const QString longTwelve = QString(9998, QLatin1Char(' ')) + QStringLiteral("12");
    for (int f = 0; f < int(std::size(Fields)); ++f) {
        const Expectations& e = expectations[f];
        const auto row = [&](const QString& tag, const QString& text, const char* bytes) {
            QTest::addRow("%s '%s'",
                          Fields[f].tag ? Fields[f].tag : controlName(Fields[f].name).data(),
                          qPrintable(tag))
                << f << text << QByteArray::fromHex(bytes);
        };
        row(QStringLiteral("1E-400"), QStringLiteral("1E-400"), e.zero);
        for (const char* huge : {"1E400", "-1E400"}) {
            row(QString::fromLatin1(huge), QString::fromLatin1(huge), "");
        }
        row(QStringLiteral("10000 nines"), longNumber, "");
        row(QStringLiteral("&HFFFFFFFF"), QStringLiteral("&HFFFFFFFF"), e.minusOne);
        row(QStringLiteral("&O777777"), QStringLiteral("&O777777"), e.octal);
        row(QStringLiteral("9998 blanks and 12"), longTwelve, e.twelve);
        for (const auto& [text, bytes] : e.limits) {
            row(QString::fromLatin1(text), QString::fromLatin1(text), bytes);
        }
    }
}

void TestBadInput::field() {
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const Field& f = Fields[field];
    const Control name = f.name;
    Controls& controls = m_window->controls();

    if (name == Control::Text2) {
        controls.setText(name, text);
        click(Control::Command1);
        if (!bytes.isEmpty()) {
            QVERIFY(m_comm->PortOpen());
            QVERIFY(!warning());
            click(Control::Command25);
            QCOMPARE(m_line->read(10), ReadIdFrame);
            return;
        }
        QVERIFY(!m_comm->PortOpen());
        // A number that names no device is told in a box, one that is no number at the field.
        if (QMessageBox* box = warning()) {
            QVERIFY2(box->text().contains(QStringLiteral("串口")), qPrintable(box->text()));
            box->accept();
        } else {
            QVERIFY(QToolTip::isVisible());
            QVERIFY2(QToolTip::text().contains(QString::fromUtf8(f.label)),
                     qPrintable(QToolTip::text()));
        }
        return;
    }

    controls.setText(Control::Text2, QStringLiteral("1"));
    click(Control::Command1);
    QVERIFY(m_comm->PortOpen());
    if (name == Control::Text17) {
        controls.setText(name, QStringLiteral("2"));
    }
    controls.setText(name, text);
    // The pointer rests where the operator pressed the button.
    auto* button = control(*m_window, f.button);
    QVERIFY(button);
    const QPoint pointer = button->mapToGlobal(button->rect().center());
    QCursor::setPos(pointer);
    click(f.button);

    if (!bytes.isEmpty()) {
        const QByteArray frame =
            withChecksum(QByteArray::fromHex(f.before) + bytes + QByteArray::fromHex(f.after));
        QCOMPARE(m_line->read(10).toHex(' '), frame.toHex(' '));
    } else {
        auto* edit = m_window->findChild<QLineEdit*>(controlName(name));
        QVERIFY(edit);
        QCOMPARE(QApplication::focusWidget(), edit);
        QVERIFY(QToolTip::isVisible());
        QVERIFY2(QToolTip::text().contains(QString::fromUtf8(f.label)),
                 qPrintable(QToolTip::text()));
        // A tip that comes up under the pointer makes the window system tell the button that
        // the pointer left it, and Qt hides every tooltip on that: the refusal would be gone
        // before it is read.
        QWidget* tip = shownTip();
        QVERIFY(tip);
        QVERIFY2(!tip->geometry().contains(pointer),
                 qPrintable(QStringLiteral("tip at %1,%2 %3x%4 covers the pointer at %5,%6")
                                .arg(tip->x())
                                .arg(tip->y())
                                .arg(tip->width())
                                .arg(tip->height())
                                .arg(pointer.x())
                                .arg(pointer.y())));
        QVERIFY(!warning());
    }
    QCOMPARE(paintedFace(*control(*m_window, Control::Command8)) == Red,
             name == Control::Text6 && !bytes.isEmpty());
    // Nothing else went out: the next frame on the line is the one of the next click.
    click(Control::Command25);
    QCOMPARE(m_line->read(10).toHex(' '), ReadIdFrame.toHex(' '));
}

// Every button that reads a field: the address in Text9 is read by every button but read ID.
struct Reader {
    Control field;
    std::initializer_list<Control> buttons;
    const char* accepts;
};

const Reader Readers[] = {
    {Control::Text9,
     {Control::Command11, Control::Command10, Control::Command16, Control::Command26,
      Control::Command22, Control::Command23, Control::Command6,  Control::Command7,
      Control::Command8,  Control::Command34, Control::Command36, Control::Command15,
      Control::Command9,  Control::Command12, Control::Command35, Control::Command19,
      Control::Command27, Control::Command29, Control::Command28, Control::Command30,
      Control::Command32, Control::Command24},
     "设备ID号：请输入 0 到 255 之间的数"},
    {Control::Text3, {Control::Command16}, "细分数：请输入 0 到 32767 之间的数"},
    {Control::Text1, {Control::Command16}, "步进角：请输入 0 到 2.55 之间的数"},
    {Control::Text10, {Control::Command26}, "启动频率：请输入 0 到 32767 之间的数"},
    {Control::Text6, {Control::Command8}, "运行距离（脉冲个数）：请输入 0 到 16777215 之间的数"},
    {Control::Text7, {Control::Command15}, "运行速度：请输入 0 到 32767 之间的数"},
    {Control::Text11, {Control::Command15}, "加减频率：请输入 0 到 32767 之间的数"},
    {Control::Text12, {Control::Command27}, "回零设定：请输入 0 到 255 之间的数"},
    {Control::Text13, {Control::Command29}, "运行模式：请输入 0 到 255 之间的数"},
    {Control::Text14, {Control::Command28}, "停止模式：请输入 0 到 255 之间的数"},
    {Control::Text15, {Control::Command30}, "模式5触发方式：请输入 0 到 255 之间的数"},
    {Control::Text2, {Control::Command1}, "串口号：请输入 1 到 32767 之间的数"},
};

// The commands that carry the selected motor's channel.
const Control MotorCommands[] = {Control::Command16, Control::Command26, Control::Command22,
                                 Control::Command23, Control::Command6,  Control::Command7,
                                 Control::Command8,  Control::Command34, Control::Command36,
                                 Control::Command15, Control::Command27, Control::Command29,
                                 Control::Command28, Control::Command30, Control::Command32};

void TestBadInput::openWithMotor2() {
    Controls& controls = m_window->controls();
    controls.setText(Control::Text2, QStringLiteral("1"));
    click(Control::Command1);
    QVERIFY(m_comm->PortOpen());
    controls.setText(Control::Text17, QStringLiteral("2"));
    for (const Control shape :
         {Control::Shape4, Control::Shape3, Control::Shape1, Control::Shape2}) {
        controls.setBackColor(shape, IndicatorRed);
    }
}

void TestBadInput::checkRefused(Control field, const QString& message) {
    auto* edit = m_window->findChild<QLineEdit*>(controlName(field));
    QVERIFY(edit);
    QCOMPARE(QApplication::focusWidget(), edit);
    QCOMPARE(edit->selectedText(), edit->text());
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), message);
    QVERIFY(!warning());
    QVERIFY(m_comm->PortOpen());
    for (const Control button : {Control::Command8, Control::Command34}) {
        QCOMPARE(paintedFace(*control(*m_window, button)), QColor(0, 255, 0));
    }
    for (const Control shape :
         {Control::Shape4, Control::Shape3, Control::Shape1, Control::Shape2}) {
        QCOMPARE(paintedFace(*control(*m_window, shape)), Red);
    }
    click(Control::Command25);
    QCOMPARE(m_line->read(10).toHex(' '), ReadIdFrame.toHex(' '));
}

// Texts that hold no number, or a number with anything after it, in every field the console
// sends, pressed on every button that reads the field: refused, as a number out of range is.
void TestBadInput::refused_data() {
    QTest::addColumn<Control>("field");
    QTest::addColumn<Control>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    const char* const texts[] = {"",      "abc",    "-",  ".",    "12abc", "1,600", "1.2.3",
                                 "1.8.1", "12 abc", "&H", "&HFG", "1E",    "1e+",   "COM3"};
    for (const Reader& reader : Readers) {
        const QString accepts = QString::fromUtf8(reader.accepts);
        for (const Control button : reader.buttons) {
            const auto row = [&](const QString& text, bool fullWidth = false) {
                const QString message =
                    text.isEmpty() ? accepts
                    : fullWidth ? QStringLiteral("“%1”用的是全角字符，请用半角数字输入。%2")
                                      .arg(text, accepts)
                                : QStringLiteral("“%1”不是数字。%2").arg(text, accepts);
                QTest::addRow("%s %s '%s'", controlName(reader.field).data(),
                              controlName(button).data(), qPrintable(text))
                    << reader.field << button << text << message;
            };
            for (const char* text : texts) {
                row(QString::fromLatin1(text));
            }
            // Digits typed with a Chinese input method are numbers in the wrong width.
            row(QStringLiteral("１２"), true);
            row(QStringLiteral("12。"), true);
            row(QStringLiteral("ＣＯＭ３"));
        }
    }
    // A pasted text is quoted by its beginning.
    QTest::newRow("Text6 a pasted page")
        << Control::Text6 << Control::Command8
        << QStringLiteral("1600 pulses, then stop and wait for the operator")
        << QStringLiteral(
               "“1600 pulses, then stop a…”不是数字。"
               "运行距离（脉冲个数）：请输入 0 到 16777215 之间的数");
}

void TestBadInput::refused() {
    QFETCH(Control, field);
    QFETCH(Control, button);
    QFETCH(QString, text);
    QFETCH(QString, message);
    openWithMotor2();
    m_window->controls().setText(field, text);
    click(button);
    checkRefused(field, message);
}

// A motor command while the motor selection names neither motor goes nowhere, not to the motor
// selected before; the commands that carry no channel go out whatever it holds.
void TestBadInput::motorSelection_data() {
    QTest::addColumn<Control>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("frame");  // empty: refused
    for (const Control button : MotorCommands) {
        for (const char* text : {"", "3", "0", "-1", "1.5", "12", "abc", "1,0", "2x", "&H2"}) {
            QTest::addRow("%s '%s'", controlName(button).data(), text)
                << button << QString::fromLatin1(text) << QByteArray();
        }
    }
    QTest::newRow("LED on, '3'") << Control::Command11 << "3"
                                 << QByteArray::fromHex("ffaa01000c05010000bc");
    QTest::newRow("read IN1 IN2, ''")
        << Control::Command35 << "" << QByteArray::fromHex("ffaa01000c05090000c4");
    QTest::newRow("set ID, 'abc'")
        << Control::Command24 << "abc" << QByteArray::fromHex("ffaabd01000000000067");
    QTest::newRow("run, ' 1 '") << Control::Command6 << " 1 "
                                << QByteArray::fromHex("ffaa01030900000000b6");
    QTest::newRow("run, '2.0'") << Control::Command6 << "2.0"
                                << QByteArray::fromHex("ffaa01040900000000b7");
}

void TestBadInput::motorSelection() {
    QFETCH(Control, button);
    QFETCH(QString, text);
    QFETCH(QByteArray, frame);
    openWithMotor2();
    m_window->controls().setText(Control::Text17, text);
    click(button);
    if (frame.isEmpty()) {
        checkRefused(Control::Text17, QStringLiteral("电机选择只能是 1 或 2"));
    } else {
        QCOMPARE(m_line->read(10).toHex(' '), frame.toHex(' '));
        QVERIFY(!warning());
    }
}

QTEST_MAIN(TestBadInput)
#include "tst_badinput.moc"
