// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <QProcess>
#endif

#include "console/layout.h"
#include "console/monitorfrm.h"
#include "console/statusbar.h"
#include "inprocess/inprocessboard.h"
#include "link/serialcontrol.h"
#include "protocol/describe.h"
#include "receive/record.h"
#include "testline.h"
#include "windowprobe.h"

namespace {

// The virtual board the window is shown on. Where there are pseudo-terminals, kerv-board, the
// board as a program of its own on one it names; else (and with KERV_TEST_LINE=in-process)
// the board on an in-process line, as --demo serves it there.
class Board {
public:
    // `in1`: the board reports IN1 active.
    explicit Board(bool silent = false, bool in1 = false) {
        if (TestLine::inProcess()) {
            static int boards = 0;
            m_device = QStringLiteral("程序内的板 %1").arg(++boards);
            BoardOptions options;
            options.silent = silent;
            m_inProcess = std::make_unique<InProcessBoard>(m_device, options);
            m_inProcess->board().board().setInput(1, in1);
            if (!m_inProcess->start(nullptr)) {
                m_device.clear();
            }
            return;
        }
#ifdef Q_OS_UNIX
        QStringList arguments;
        if (silent) {
            arguments << QStringLiteral("--silent");
        }
        if (in1) {
            arguments << QStringLiteral("--inputs") << QStringLiteral("in1=on");
        }
        m_process.start(QStringLiteral(KERV_BOARD_PATH), arguments);
        if (!m_process.waitForStarted(10000)) {
            return;
        }
        if (!m_process.canReadLine()) {
            m_process.waitForReadyRead(10000);
        }
        const QByteArray ready = m_process.readLine().trimmed();
        if (ready.startsWith("ready ")) {
            m_device = QString::fromLocal8Bit(ready.mid(6));
        }
#endif
    }
    ~Board() {
#ifdef Q_OS_UNIX
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
#endif
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // The board's device once it serves; empty when it does not within 10 s.
    QString device() const {
        return m_device;
    }
    // Makes the board's device reach it in `ports` where it is served inside the program.
    void addTo(PortMap& ports) {
        if (m_inProcess) {
            m_inProcess->addTo(ports);
        }
    }
    // Gone as a board that is unplugged: no goodbye on the line.
    void kill() {
        if (m_inProcess) {
            m_inProcess->hangUp();
            return;
        }
#ifdef Q_OS_UNIX
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
#endif
    }

private:
    QString m_device;
    std::unique_ptr<InProcessBoard> m_inProcess;
#ifdef Q_OS_UNIX
    QProcess m_process;
#endif
};

}  // namespace

// The status bar of the real window over the real serial control, on the virtual board: the
// link's state, the traffic, the meaning of the board's answers and its silence.
class TestStatusBar : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void belowTheForm();
    void linkStates();
    void trafficAndMeanings();
    void answersInTheRecordsWords_data();
    void answersInTheRecordsWords();
    void answerNobodyAskedFor();
    void inputsAsTheIndicatorsShow_data();
    void inputsAsTheIndicatorsShow();
    void widestTextsFit();
    void longDeviceNameKeepsTheState();
    void failedConnectForgetsThePort();
    void demoBoardNamed();
    void demoRetryAtItsAddress();
    void readoutCutByALoss();
    void answerAfterACutReadout();
    void silentBoard();
    void answerAges_data();
    void answerAges();

private:
    void startWindow(const QString& portOne, const QString& portTwo = {}, bool demo = false);
    void connectTo(int number);
    QString shown(const char* section);
    QLabel* section(const char* name);
    // The last row of the traffic record that came from the board.
    QString lastAnswerInRecord();
    void closeWarning();

    QTemporaryDir m_dir;
    // The devices served inside the program that the window's ports reach.
    PortMap m_ports;
    std::unique_ptr<SerialControl> m_comm;
    std::unique_ptr<Monitorfrm> m_window;
};

void TestStatusBar::cleanup() {
    m_window.reset();
    m_comm.reset();
    m_ports = PortMap();
}

void TestStatusBar::startWindow(const QString& portOne, const QString& portTwo, bool demo) {
    PortMap ports = m_ports;
    if (demo) {
        ports.setDemoDevice(1, portOne);
    } else {
        ports.setDevice(1, portOne);
    }
    ports.setDevice(2, portTwo.isEmpty() ? m_dir.filePath(QStringLiteral("ttyNone")) : portTwo);
    m_comm = std::make_unique<SerialControl>(ports);
    m_window = std::make_unique<Monitorfrm>(*m_comm);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestStatusBar::connectTo(int number) {
    m_window->controls().setText(Control::Text2, QString::number(number));
    clickButton(*m_window, Control::Command1);
}

QString TestStatusBar::shown(const char* name) {
    QLabel* label = section(name);
    return label ? label->text() : QStringLiteral("(no section %1)").arg(name);
}

QLabel* TestStatusBar::section(const char* name) {
    return m_window->findChild<QLabel*>(QString::fromLatin1(name));
}

QString TestStatusBar::lastAnswerInRecord() {
    Receive::TrafficRecord& record = m_window->record();
    record.publish();
    for (int row = record.rowCount() - 1; row >= 0; --row) {
        const auto at = [&](int column) {
            return record.data(record.index(row, column), Qt::DisplayRole).toString();
        };
        if (at(Receive::TrafficRecord::DirectionColumn) == QStringLiteral("接收")) {
            return at(Receive::TrafficRecord::MeaningColumn);
        }
    }
    return QStringLiteral("(no answer in the record)");
}

namespace {

// The width the label's whole text takes in its own font, and the room it has.
bool fitsWhole(const QLabel& label) {
    return label.fontMetrics().horizontalAdvance(label.text()) <= label.contentsRect().width();
}

QString roomOf(const QLabel& label) {
    return QStringLiteral("“%1” takes %2 px, has %3")
        .arg(label.text())
        .arg(label.fontMetrics().horizontalAdvance(label.text()))
        .arg(label.contentsRect().width());
}

}  // namespace

void TestStatusBar::closeWarning() {
    if (QMessageBox* box = linkWarning(*m_window)) {
        box->close();
    }
}

// The form keeps its client area; the bar adds its own height below it, and the window
// stays fixed-size.
void TestStatusBar::belowTheForm() {
    startWindow(m_dir.filePath(QStringLiteral("ttyNone")));
    auto* bar = m_window->findChild<LinkStatusBar*>();
    QVERIFY(bar);
    QCOMPARE(bar->geometry(), QRect(QPoint(0, kFormSize.height()),
                                    QSize(kFormSize.width(), LinkStatusBar::kHeight)));
    QVERIFY(bar->isVisible());
    const QSize whole = kFormSize + QSize(0, LinkStatusBar::kHeight);
    QCOMPARE(m_window->size(), whole);
    QCOMPARE(m_window->minimumSize(), whole);
    QCOMPARE(m_window->maximumSize(), whole);
    for (QWidget* child : m_window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child != bar && child->isVisibleTo(m_window.get()) && !child->isWindow()) {
            QVERIFY2(QRect(QPoint(0, 0), kFormSize).contains(child->geometry()),
                     qPrintable(child->objectName()));
        }
    }
    // Everything below the form within 40 px, and every line of the bar whole in height.
    QVERIFY(LinkStatusBar::kHeight <= 40);
    for (QWidget* part : bar->findChildren<QWidget*>()) {
        QVERIFY2(bar->rect().contains(part->geometry()), qPrintable(part->objectName()));
        if (auto* label = qobject_cast<QLabel*>(part)) {
            QVERIFY2(label->contentsRect().height() >= label->fontMetrics().height(),
                     qPrintable(label->objectName()));
        }
    }
    QVERIFY(section("linkState")->geometry().bottom() < section("traffic")->geometry().top());
}

// Every change of the link shows the moment it happens: open, lost device, failed open,
// and the old port closed when another number is opened.
void TestStatusBar::linkStates() {
    Board board;
    board.addTo(m_ports);
    Board second;
    second.addTo(m_ports);
    const QString device = board.device();
    const QString secondDevice = second.device();
    QVERIFY(!device.isEmpty() && !secondDevice.isEmpty());
    startWindow(device, secondDevice);
    QCOMPARE(shown("linkState"), QStringLiteral("未连接：输入串口号后点击“连 接”"));

    connectTo(1);
    QCOMPARE(shown("linkState"), QStringLiteral("串口 1 → %1：已连接").arg(device));
    connectTo(2);
    QCOMPARE(shown("linkState"), QStringLiteral("串口 2 → %1：已连接").arg(secondDevice));
    QVERIFY(!linkWarning(*m_window));

    second.kill();
    QTRY_COMPARE_WITH_TIMEOUT(
        shown("linkState"),
        QStringLiteral("串口 2 → %1：连接已断开（设备被拔出或对方已关闭）%2")
            .arg(secondDevice,
                 // A pseudo-terminal named by itself is not waited for: its number, once freed,
                 // is anyone's.
                 TestLine::inProcess() ? QStringLiteral("，等待设备重新接入") : QString()),
        5000);
    closeWarning();

    connectTo(1);
    QCOMPARE(shown("linkState"), QStringLiteral("串口 1 → %1：已连接").arg(device));
    m_window->controls().setText(Control::Text2, QStringLiteral("-3"));
    clickButton(*m_window, Control::Command1);
    QCOMPARE(shown("linkState"), QStringLiteral("串口号 -3：未连接（请输入 1 到 32767 之间的数）"));
    QVERIFY(!m_comm->PortOpen());
}

// Frames sent and answers received since the port opened, and each answer in words where the
// protocol defines it, as its bytes where it does not.
void TestStatusBar::trafficAndMeanings() {
    Board board;
    board.addTo(m_ports);
    const QString device = board.device();
    QVERIFY(!device.isEmpty());
    startWindow(device);
    connectTo(1);
    QCOMPARE(shown("traffic"), QStringLiteral("发送 0 帧，应答 0 个"));

    // Every answer in words, the words the traffic record gives it, and whole.
    const struct {
        Control button;
        const char* meaning;
    } clicks[] = {
        {Control::Command8, "确认：运行距离设定"},
        {Control::Command34, "确认：数据保存"},
        {Control::Command35, "IN1 无效，IN2 无效"},
        {Control::Command19, "IN3 无效，IN4 无效"},
        {Control::Command25, "设备ID：1"},
        {Control::Command6, "应答：运行"},
        {Control::Command11, "应答：LED点亮"},
        {Control::Command10, "应答：LED熄灭"},
        {Control::Command16, "应答：步进角和细分数设定"},
        {Control::Command26, "应答：运行方向和启动频率设定"},
        {Control::Command15, "应答：加减频率和运行速度设定"},
        {Control::Command29, "应答：运行模式设定"},
        {Control::Command28, "应答：停止模式设定"},
        {Control::Command27, "应答：回零设定"},
        {Control::Command30, "应答：模式5设定"},
        {Control::Command32, "应答：读是否运行到位"},
    };
    int sent = 0;
    for (const auto& click : clicks) {
        clickButton(*m_window, click.button);
        ++sent;
        QTRY_COMPARE_WITH_TIMEOUT(shown("notice"), QString::fromUtf8(click.meaning), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(
            shown("traffic"), QStringLiteral("发送 %1 帧，应答 %1 个，上次应答 0 秒前").arg(sent),
            5000);
        QCOMPARE(lastAnswerInRecord(), shown("notice"));
        QVERIFY2(fitsWhole(*section("notice")), qPrintable(roomOf(*section("notice"))));
    }
    // The readout, summarised per motor.
    clickButton(*m_window, Control::Command36);
    QTRY_VERIFY_WITH_TIMEOUT(
        shown("notice").startsWith(QStringLiteral("参数读出：电机1 细分数 8，")), 5000);
    QVERIFY2(shown("notice").contains(QStringLiteral("；电机2 细分数 8，")),
             qPrintable(shown("notice")));
    // No line of the window's width holds it: it alone ends in "…", whole in its tooltip.
    QCOMPARE(lastAnswerInRecord(), shown("notice"));
    QVERIFY(section("notice")->toolTip().startsWith(shown("notice") + QLatin1Char('\n')));

    // A new open starts the counts afresh.
    connectTo(2);
    connectTo(1);
    QCOMPARE(shown("traffic"), QStringLiteral("发送 0 帧，应答 0 个"));
    QCOMPARE(shown("notice"), QString());
}

// Answers that only a scripted board gives, each in the record's words and whole: the test
// plays the board on the line.
void TestStatusBar::answersInTheRecordsWords_data() {
    QTest::addColumn<Control>("button");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("meaning");
    const auto row = [](const char* tag, Control button, const char* hex, const char* meaning) {
        QTest::newRow(tag) << button << QByteArray::fromHex(hex) << QString::fromUtf8(meaning);
    };
    row("run", Control::Command6, "ffef0103090000", "应答：运行");
    row("arrived", Control::Command32, "ffef0103020000", "应答：读是否运行到位");
    row("two kinds at once", Control::Command25, "ffefbe05030000", "确认：运行距离设定；设备ID：5");
    row("input state of no meaning", Control::Command35, "ffef01000c0955",
        "IN1/IN2 状态 55（不是约定的值）");
}

void TestStatusBar::answersInTheRecordsWords() {
    QFETCH(Control, button);
    QFETCH(QByteArray, answer);
    QFETCH(QString, meaning);
    const std::unique_ptr<TestLine> line = TestLine::make();
    QVERIFY(line->ok());
    line->addTo(m_ports, 1);
    startWindow(line->device());
    connectTo(1);
    clickButton(*m_window, button);
    QCOMPARE(line->read(10).size(), 10);
    QVERIFY(line->write(answer));
    QTRY_COMPARE_WITH_TIMEOUT(shown("notice"), meaning, 5000);
    QCOMPARE(lastAnswerInRecord(), meaning);
    QVERIFY2(fitsWhole(*section("notice")), qPrintable(roomOf(*section("notice"))));
    // The bytes stay at hand.
    QCOMPARE(section("notice")->toolTip(), meaning + QLatin1Char('\n') + Wire::hexBytes(answer));
}

// An answer no request awaits (another board's, or one of no known code) is in the record;
// the status bar counts it in the age of the last answer, but says it only where the rules
// painted something for it: another board's chatter would hide 无应答. An unasked input state
// paints the indicators, and the bar says what they show and that nobody asked for it; a late
// answer, that it came late. The request is answered only once it has timed out, so its time
// is the shortest the receive side allows.
void TestStatusBar::answerNobodyAskedFor() {
    const std::unique_ptr<TestLine> line = TestLine::make();
    QVERIFY(line->ok());
    line->addTo(m_ports, 1);
    startWindow(line->device());
    m_window->setAnswerTimeout(Receive::Tracker::kMinAnswerTimeoutMs);
    connectTo(1);
    QVERIFY(line->write(QByteArray::fromHex("ffef0103550000")));
    QTRY_COMPARE(lastAnswerInRecord(), QStringLiteral("未识别的应答"));
    QTRY_COMPARE(shown("traffic"), QStringLiteral("发送 0 帧，应答 0 个，上次应答 0 秒前"));
    QCOMPARE(shown("notice"), QString());

    const QString red = rgbText(QColor(255, 0, 0));
    const QString white = rgbText(QColor(255, 255, 255));
    const auto face = [this](Control shape) {
        return rgbText(paintedFace(*control(*m_window, shape)));
    };
    QVERIFY(line->write(QByteArray::fromHex("ffef01000c090f")));
    QTRY_COMPARE_WITH_TIMEOUT(shown("notice"), QStringLiteral("无人等待的应答：IN1 有效，IN2 无效"),
                              5000);
    QCOMPARE(face(Control::Shape4), red);
    QCOMPARE(face(Control::Shape3), white);
    QCOMPARE(shown("traffic"), QStringLiteral("发送 0 帧，应答 0 个，上次应答 0 秒前"));

    // Asked, timed out, then answered: the indicators and the bar say the late answer.
    clickButton(*m_window, Control::Command19);
    QCOMPARE(line->read(10).size(), 10);
    QTRY_COMPARE_WITH_TIMEOUT(shown("notice"), QStringLiteral("无应答：读取IN3\\IN4"), 5000);
    QVERIFY(line->write(QByteArray::fromHex("ffef01000c08f0")));
    QTRY_VERIFY2_WITH_TIMEOUT(
        shown("notice").startsWith(QStringLiteral("迟到的应答（“读取IN3\\IN4”已等了 ")),
        qPrintable(shown("notice")), 5000);
    QVERIFY2(shown("notice").endsWith(QStringLiteral("：IN3 无效，IN4 有效")),
             qPrintable(shown("notice")));
    QCOMPARE(lastAnswerInRecord(), shown("notice"));
    QCOMPARE(face(Control::Shape1), white);
    QCOMPARE(face(Control::Shape2), red);
    QCOMPARE(shown("traffic"), QStringLiteral("发送 1 帧，应答 0 个，上次应答 0 秒前"));
}

// Two reads of a pair of inputs in a row: whatever the first answer painted, the indicators
// show what the status bar says of the second.
void TestStatusBar::inputsAsTheIndicatorsShow_data() {
    QTest::addColumn<Control>("button");
    QTest::addColumn<QList<Control>>("shapes");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QString>("meaning");
    QTest::addColumn<QStringList>("faces");
    const QString red = rgbText(QColor(255, 0, 0));
    const QString white = rgbText(QColor(255, 255, 255));
    const QList<Control> in12{Control::Shape4, Control::Shape3};
    const QList<Control> in34{Control::Shape1, Control::Shape2};
    const auto hex = [](const char* text) { return QByteArray::fromHex(text); };
    QTest::newRow("IN2 active, then IN1")
        << Control::Command35 << in12 << hex("ffef01000c09f0") << hex("ffef01000c090f")
        << "IN1 有效，IN2 无效" << QStringList{red, white};
    QTest::newRow("IN1 active, then IN2")
        << Control::Command35 << in12 << hex("ffef01000c090f") << hex("ffef01000c09f0")
        << "IN1 无效，IN2 有效" << QStringList{white, red};
    QTest::newRow("both, then none")
        << Control::Command35 << in12 << hex("ffef01000c09ff") << hex("ffef01000c0900")
        << "IN1 无效，IN2 无效" << QStringList{white, white};
    QTest::newRow("IN4 active, then IN3")
        << Control::Command19 << in34 << hex("ffef01000c08f0") << hex("ffef01000c080f")
        << "IN3 有效，IN4 无效" << QStringList{red, white};
    QTest::newRow("IN3 active, then both")
        << Control::Command19 << in34 << hex("ffef01000c080f") << hex("ffef01000c08ff")
        << "IN3 有效，IN4 有效" << QStringList{red, red};
}

void TestStatusBar::inputsAsTheIndicatorsShow() {
    QFETCH(Control, button);
    QFETCH(QList<Control>, shapes);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QString, meaning);
    QFETCH(QStringList, faces);
    const std::unique_ptr<TestLine> line = TestLine::make();
    QVERIFY(line->ok());
    line->addTo(m_ports, 1);
    startWindow(line->device());
    connectTo(1);
    clickButton(*m_window, button);
    clickButton(*m_window, button);
    QCOMPARE(line->read(20).size(), 20);
    QVERIFY(line->write(first + second));
    QTRY_COMPARE_WITH_TIMEOUT(shown("notice"), meaning, 5000);
    for (qsizetype i = 0; i < shapes.size(); ++i) {
        QCOMPARE(rgbText(paintedFace(*control(*m_window, shapes[i]))), faces[i]);
    }
}

// The widest texts in the window's own font, against the room the bar gives them: every
// connect failure and loss for the largest port number and its device, the traffic with
// three-digit counts (and room for six), the board's longest words (above).
void TestStatusBar::widestTextsFit() {
    const std::unique_ptr<TestLine> line = TestLine::make();
    QVERIFY(line->ok());
    line->addTo(m_ports, 1);
    startWindow(line->device());
    QLabel& link = *section("linkState");
    for (const LinkError error :
         {LinkError::NoPort, LinkError::NotFound, LinkError::PermissionDenied, LinkError::Busy,
          LinkError::StaleLock, LinkError::NotSerial, LinkError::NotOpen, LinkError::WriteFailed,
          LinkError::LinkLost, LinkError::Other}) {
        LinkOutcome outcome;
        outcome.error = error;
        outcome.number = 32767;
        outcome.device = PortMap().device(32767);
        outcome.detail = QStringLiteral("Permission error while locking the device");
        emit m_comm->openFailed(outcome);
        QVERIFY2(fitsWhole(link), qPrintable(roomOf(link)));
        emit m_comm->linkLost(outcome);
        QVERIFY2(fitsWhole(link), qPrintable(roomOf(link)));
        closeWarning();
    }

    QLabel& traffic = *section("traffic");
    QVERIFY2(widestTraffic(traffic.fontMetrics(), 6) <= traffic.contentsRect().width(),
             qPrintable(QString::number(traffic.contentsRect().width())));
    connectTo(1);
    const QByteArray answer = QByteArray::fromHex("ffefbe01000000");
    for (int i = 0; i < 100; ++i) {
        clickButton(*m_window, Control::Command25);
        QCOMPARE(line->read(10).size(), 10);
        QVERIFY(line->write(answer));
    }
    QTRY_COMPARE_WITH_TIMEOUT(traffic.text(),
                              QStringLiteral("发送 100 帧，应答 100 个，上次应答 0 秒前"), 5000);
    QVERIFY2(fitsWhole(traffic), qPrintable(roomOf(traffic)));
    QVERIFY2(fitsWhole(link), qPrintable(roomOf(link)));
}

// A failed connect leaves the port closed, and the bar keeps nothing of the port that was
// open before it.
// An adapter's /dev/serial/by-id/ name is longer than the bar: the name is shortened in its
// middle, and the state after it stays whole.
void TestStatusBar::longDeviceNameKeepsTheState() {
    if (TestLine::inProcess()) {
        QSKIP("a device name of the file system: not on an in-process line");
    }
    const std::unique_ptr<TestLine> line = TestLine::make();
    QVERIFY(line->ok());
    const QString link = m_dir.filePath(
        QStringLiteral("usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_"
                       "6a1f9c0e7d2b4a58b3e1f0c9d8a7b6e5f4d3c2b1a0998877-if00-port0"));
    QVERIFY(QFile::link(line->device(), link));
    startWindow(link);
    connectTo(1);
    auto* state = qobject_cast<ElidingLabel*>(section("linkState"));
    QVERIFY(state);
    QVERIFY2(state->fontMetrics().horizontalAdvance(state->text()) > state->contentsRect().width(),
             qPrintable(roomOf(*state)));
    const auto stateWords = [state] { return state->text().mid(state->text().indexOf(u'：')); };
    QCOMPARE(stateWords(), QStringLiteral("：已连接"));
    QVERIFY2(state->shownText().endsWith(stateWords()), qPrintable(state->shownText()));
    QVERIFY2(state->shownText().contains(QStringLiteral("…")), qPrintable(state->shownText()));
    QVERIFY2(state->shownText().startsWith(QStringLiteral("串口 1 → ")),
             qPrintable(state->shownText()));

    line->hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(stateWords().startsWith(QStringLiteral("：连接已断开")), 5000);
    closeWarning();
    QVERIFY2(state->shownText().endsWith(stateWords()), qPrintable(state->shownText()));
    QVERIFY2(
        state->fontMetrics().horizontalAdvance(state->shownText()) <= state->contentsRect().width(),
        qPrintable(state->shownText()));
}

void TestStatusBar::failedConnectForgetsThePort() {
    Board board;
    board.addTo(m_ports);
    const QString device = board.device();
    QVERIFY(!device.isEmpty());
    startWindow(device);
    connectTo(1);
    clickButton(*m_window, Control::Command25);
    QTRY_COMPARE_WITH_TIMEOUT(shown("notice"), QStringLiteral("设备ID：1"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(shown("traffic"),
                              QStringLiteral("发送 1 帧，应答 1 个，上次应答 0 秒前"), 5000);
    connectTo(2);
    closeWarning();
    QVERIFY(!m_comm->PortOpen());
    QCOMPARE(shown("linkState"), QStringLiteral("串口 2 → %1：未连接（找不到该设备）")
                                     .arg(m_dir.filePath(QStringLiteral("ttyNone"))));
    QCOMPARE(shown("traffic"), QStringLiteral("发送 0 帧，应答 0 个"));
    QCOMPARE(shown("notice"), QString());
    // An answer on its way when the open failed is no word of the new port's either.
    QTest::qWait(2 * LinkStatusBar::kRefreshMs);
    QCOMPARE(shown("notice"), QString());
}

// The demo's board goes by that name, in the bar, in the record and in the port's tooltip,
// not as a device given on the command line.
void TestStatusBar::demoBoardNamed() {
    Board board;
    board.addTo(m_ports);
    const QString device = board.device();
    QVERIFY(!device.isEmpty());
    startWindow(device, {}, true);
    connectTo(1);
    const QString named = QStringLiteral("串口 1 → 演示板（%1）").arg(device);
    QCOMPARE(shown("linkState"), named + QStringLiteral("：已连接"));
    m_window->record().publish();
    QVERIFY2(m_window->record().text().contains(QStringLiteral("已连接：") + named),
             qPrintable(m_window->record().text()));

    auto* port = m_window->findChild<QLineEdit*>(controlName(Control::Text2));
    QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), port->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(port, &help);
    const QString tip = port->toolTip();
    QVERIFY2(tip.contains(QStringLiteral("演示模式：\n  1 → 演示板（%1）").arg(device)),
             qPrintable(tip));
    // Number 2, given as any other device, is still said to come from the command line.
    QVERIFY2(tip.contains(QStringLiteral("命令行指定：\n  2 → ")), qPrintable(tip));
    QVERIFY2(!tip.contains(QStringLiteral("1 → ") + device), qPrintable(tip));
}

// The demo's board asked at a wrong address and, soon after, at its own: its answer, which comes
// at once, is the new request's, and the indicators, the status bar and the record all say what
// it says, for as long as they show it.
void TestStatusBar::demoRetryAtItsAddress() {
    Board board(false, true);
    board.addTo(m_ports);
    const QString device = board.device();
    QVERIFY(!device.isEmpty());
    startWindow(device, {}, true);
    connectTo(1);
    m_window->controls().setText(Control::Text9, QStringLiteral("9"));
    clickButton(*m_window, Control::Command35);
    const QString unanswered = QStringLiteral("无应答：读取IN1\\IN2");
    QTRY_COMPARE_WITH_TIMEOUT(shown("notice"), unanswered, 3000);
    m_window->controls().setText(Control::Text9, QStringLiteral("1"));
    clickButton(*m_window, Control::Command35);
    const QString answer = QStringLiteral("IN1 有效，IN2 无效");
    QTRY_COMPARE_WITH_TIMEOUT(shown("notice"), answer, 3000);
    QCOMPARE(rgbText(paintedFace(*control(*m_window, Control::Shape4))),
             rgbText(QColor(255, 0, 0)));
    QCOMPARE(rgbText(paintedFace(*control(*m_window, Control::Shape3))),
             rgbText(QColor(255, 255, 255)));
    // Past the time the new request would have had: nothing calls it unanswered.
    QTest::qWait(int(Receive::Tracker::kAnswerTimeoutMs) + 300);
    QCOMPARE(shown("notice"), answer);
    QCOMPARE(lastAnswerInRecord(), answer);
    m_window->record().publish();
    const QString text = m_window->record().text();
    QCOMPARE(text.count(QStringLiteral("无应答")), 1);
    QVERIFY2(!text.contains(QStringLiteral("迟到")), qPrintable(text));
}

// A readout cut short by the loss of the line: the bytes that came are in the record, before
// the loss, the test playing the board on the line.
void TestStatusBar::readoutCutByALoss() {
    const std::unique_ptr<TestLine> line = TestLine::make();
    QVERIFY(line->ok());
    line->addTo(m_ports, 1);
    startWindow(line->device());
    connectTo(1);
    clickButton(*m_window, Control::Command36);
    QCOMPARE(line->read(10).size(), 10);
    QByteArray readout(30, '\0');
    readout.replace(0, 7, QByteArray::fromHex("ffef01030f0000"));
    QVERIFY(line->write(readout));
    // Below the readout's receive threshold: the bytes wait in the port when it is lost.
    QTest::qWait(100);
    line->hangUp();
    Receive::TrafficRecord& record = m_window->record();
    int dropped = -1;
    int lost = -1;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            record.publish();
            for (int row = 0; row < record.rowCount(); ++row) {
                const QString meaning = record.row(row).meaning();
                if (meaning.startsWith(QStringLiteral("不完整的应答，已丢弃：30 字节"))) {
                    dropped = row;
                } else if (meaning.contains(QStringLiteral("连接已断开"))) {
                    lost = row;
                }
            }
            return dropped >= 0 && lost >= 0;
        }(),
        5000);
    QVERIFY2(dropped < lost, qPrintable(record.text()));
    QCOMPARE(record.row(dropped).bytes, readout);
    closeWarning();
}

// A readout cut short, then a request answered at once: the answer is the new request's in its
// time, never first taken as unanswered, and the cut readout's bytes are in the record.
void TestStatusBar::answerAfterACutReadout() {
    const std::unique_ptr<TestLine> line = TestLine::make();
    QVERIFY(line->ok());
    line->addTo(m_ports, 1);
    startWindow(line->device());
    connectTo(1);
    clickButton(*m_window, Control::Command36);
    QCOMPARE(line->read(10).size(), 10);
    QByteArray readout(30, '\0');
    readout.replace(0, 7, QByteArray::fromHex("ffef01030f0000"));
    QVERIFY(line->write(readout));
    QTRY_COMPARE_WITH_TIMEOUT(shown("notice"), QStringLiteral("无应答：数据读取"), 3000);
    clickButton(*m_window, Control::Command35);
    QCOMPARE(line->read(10).size(), 10);
    QVERIFY(line->write(QByteArray::fromHex("ffef01000c0900")));
    const QString answer = QStringLiteral("IN1 无效，IN2 无效");
    QTRY_COMPARE_WITH_TIMEOUT(shown("notice"), answer, 3000);
    // Past the time the request had: it stays answered.
    QTest::qWait(int(Receive::Tracker::kAnswerTimeoutMs) + 300);
    QCOMPARE(shown("notice"), answer);
    Receive::TrafficRecord& record = m_window->record();
    record.publish();
    QVERIFY2(!record.text().contains(QStringLiteral("无应答：读取IN1")), qPrintable(record.text()));
    QVERIFY2(record.text().contains(QStringLiteral("不完整的应答，已丢弃：30 字节")),
             qPrintable(record.text()));
}

// A board that takes frames and never answers: every request whose answer the protocol
// defines is named once its time is up; the others, which no board answers for certain,
// are not. Nothing is answered, so each request has the shortest time the receive side allows.
void TestStatusBar::silentBoard() {
    Board board(true);
    board.addTo(m_ports);
    const QString device = board.device();
    QVERIFY(!device.isEmpty());
    startWindow(device);
    m_window->setAnswerTimeout(Receive::Tracker::kMinAnswerTimeoutMs);
    connectTo(1);

    const struct {
        Control button;
        const char* name;
    } requests[] = {
        {Control::Command8, "运行距离设定"},  {Control::Command34, "数据保存"},
        {Control::Command35, "读取IN1\\IN2"}, {Control::Command19, "读取IN3\\IN4"},
        {Control::Command25, "读取ID"},       {Control::Command36, "数据读取"},
    };
    for (const auto& request : requests) {
        clickButton(*m_window, request.button);
        QTRY_COMPARE_WITH_TIMEOUT(shown("notice"), QStringLiteral("无应答：%1").arg(request.name),
                                  3000);
        // Nothing else is owed: the notice stays until something new happens.
        m_window->findChild<QLabel*>(QStringLiteral("notice"))->clear();
    }
    for (const Control button : {Control::Command6, Control::Command7, Control::Command11,
                                 Control::Command16, Control::Command32}) {
        clickButton(*m_window, button);
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_window->receiver().tracker().pending().empty(), 3000);
    // The bar shows what it counted at its next refresh.
    QTRY_COMPARE_WITH_TIMEOUT(shown("traffic"), QStringLiteral("发送 11 帧，应答 0 个"), 3000);
    QCOMPARE(shown("notice"), QString());
}

void TestStatusBar::answerAges_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("age");
    QTest::addColumn<qint64>("next");
    QTest::newRow("at once") << qint64(0) << "0 秒前" << qint64(1000);
    QTest::newRow("within a second") << qint64(999) << "0 秒前" << qint64(1);
    QTest::newRow("59.5 s") << qint64(59500) << "59 秒前" << qint64(500);
    QTest::newRow("a minute") << qint64(60000) << "1 分钟前" << qint64(60000);
    QTest::newRow("59 min 59 s") << qint64(3599000) << "59 分钟前" << qint64(1000);
    QTest::newRow("an hour") << qint64(3600000) << "1 小时前" << qint64(3600000);
    QTest::newRow("a shift") << qint64(8 * 3600000 + 5) << "8 小时前" << qint64(3600000 - 5);
}

void TestStatusBar::answerAges() {
    QFETCH(qint64, ms);
    QFETCH(QString, age);
    QFETCH(qint64, next);
    QCOMPARE(answerAge(ms), age);
    QCOMPARE(untilAgeChanges(ms), next);
    QCOMPARE(answerAge(ms + next - 1), age);
    QVERIFY(answerAge(ms + next) != age);
}

QTEST_MAIN(TestStatusBar)
#include "tst_statusbar.moc"
