// SPDX-License-Identifier: MIT
#include <QLabel>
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
#include "inprocessboard.h"
#include "link/serialcontrol.h"
#include "testline.h"
#include "windowprobe.h"

namespace {

// The virtual board the window is shown on. Where there are pseudo-terminals, kerv-board, the
// board as a program of its own on one it names; else (and with KERV_TEST_LINE=in-process)
// the board on an in-process line, as --demo serves it there.
class Board {
public:
    explicit Board(bool silent = false) {
        if (TestLine::inProcess()) {
            static int boards = 0;
            m_device = QStringLiteral("程序内的板 %1").arg(++boards);
            BoardOptions options;
            options.silent = silent;
            m_inProcess = std::make_unique<InProcessBoard>(m_device, options);
            if (!m_inProcess->start(nullptr)) {
                m_device.clear();
            }
            return;
        }
#ifdef Q_OS_UNIX
        m_process.start(QStringLiteral(KERV_BOARD_PATH),
                        silent ? QStringList{QStringLiteral("--silent")} : QStringList());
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
    void silentBoard();
    void answerAges_data();
    void answerAges();

private:
    void startWindow(const QString& portOne, const QString& portTwo = {});
    void connectTo(int number);
    QString shown(const char* section);
    void closeWarning();

    QTemporaryDir m_dir;
    std::unique_ptr<SerialControl> m_comm;
    std::unique_ptr<Monitorfrm> m_window;
};

void TestStatusBar::cleanup() {
    m_window.reset();
    m_comm.reset();
}

void TestStatusBar::startWindow(const QString& portOne, const QString& portTwo) {
    PortMap ports;
    ports.setDevice(1, portOne);
    ports.setDevice(2, portTwo.isEmpty() ? m_dir.filePath(QStringLiteral("ttyNone")) : portTwo);
    m_comm = std::make_unique<SerialControl>(ports);
    m_window = std::make_unique<Monitorfrm>(*m_comm);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestStatusBar::connectTo(int number) {
    m_window->controls().setText(QStringLiteral("Text2"), QString::number(number));
    clickButton(*m_window, QStringLiteral("Command1"));
}

QString TestStatusBar::shown(const char* section) {
    auto* label = m_window->findChild<QLabel*>(QString::fromLatin1(section));
    return label ? label->text() : QStringLiteral("(no section %1)").arg(section);
}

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
}

// Every change of the link shows the moment it happens: open, lost device, failed open,
// and the old port closed when another number is opened.
void TestStatusBar::linkStates() {
    Board board;
    Board second;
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
        QStringLiteral("串口 2 → %1：连接已断开（设备被拔出或对方已关闭）").arg(secondDevice),
        5000);
    closeWarning();

    connectTo(1);
    QCOMPARE(shown("linkState"), QStringLiteral("串口 1 → %1：已连接").arg(device));
    m_window->controls().setText(QStringLiteral("Text2"), QStringLiteral("-3"));
    clickButton(*m_window, QStringLiteral("Command1"));
    QCOMPARE(shown("linkState"),
             QStringLiteral("串口号 -3：未连接（串口号必须是 1 或更大的整数）"));
    QVERIFY(!m_comm->PortOpen());
}

// Frames sent and answers received since the port opened, and each answer in words where the
// protocol defines it, as its bytes where it does not.
void TestStatusBar::trafficAndMeanings() {
    Board board;
    const QString device = board.device();
    QVERIFY(!device.isEmpty());
    startWindow(device);
    connectTo(1);
    QCOMPARE(shown("traffic"), QStringLiteral("发送 0 帧，应答 0 个"));

    const struct {
        const char* button;
        const char* meaning;
    } clicks[] = {
        {"Command8", "确认：运行距离设定"},  {"Command34", "确认：数据保存"},
        {"Command35", "IN1 无效，IN2 无效"}, {"Command19", "IN3 无效，IN4 无效"},
        {"Command25", "设备ID：1"},          {"Command6", "应答 FF EF 01 03 09 00 00"},
    };
    int sent = 0;
    for (const auto& click : clicks) {
        clickButton(*m_window, QString::fromLatin1(click.button));
        ++sent;
        QTRY_COMPARE_WITH_TIMEOUT(shown("notice"), QString::fromUtf8(click.meaning), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(
            shown("traffic"), QStringLiteral("发送 %1 帧，应答 %1 个，上次应答 0 秒前").arg(sent),
            5000);
    }
    // The readout, summarised per motor.
    clickButton(*m_window, QStringLiteral("Command36"));
    QTRY_VERIFY_WITH_TIMEOUT(
        shown("notice").startsWith(QStringLiteral("参数读出：电机1 细分数 8，")), 5000);
    QVERIFY2(shown("notice").contains(QStringLiteral("；电机2 细分数 8，")),
             qPrintable(shown("notice")));

    // A new open starts the counts afresh.
    connectTo(2);
    connectTo(1);
    QCOMPARE(shown("traffic"), QStringLiteral("发送 0 帧，应答 0 个"));
    QCOMPARE(shown("notice"), QString());
}

// A board that takes frames and never answers: every request whose answer the protocol
// defines is named once its time is up; the others, which no board answers for certain,
// are not.
void TestStatusBar::silentBoard() {
    Board board(true);
    const QString device = board.device();
    QVERIFY(!device.isEmpty());
    startWindow(device);
    connectTo(1);

    const struct {
        const char* button;
        const char* name;
    } requests[] = {
        {"Command8", "运行距离设定"},  {"Command34", "数据保存"}, {"Command35", "读取IN1\\IN2"},
        {"Command19", "读取IN3\\IN4"}, {"Command25", "读取ID"},   {"Command36", "数据读取"},
    };
    for (const auto& request : requests) {
        clickButton(*m_window, QString::fromLatin1(request.button));
        QTRY_COMPARE_WITH_TIMEOUT(shown("notice"), QStringLiteral("无应答：%1").arg(request.name),
                                  3000);
        // Nothing else is owed: the notice stays until something new happens.
        m_window->findChild<QLabel*>(QStringLiteral("notice"))->clear();
    }
    for (const char* button : {"Command6", "Command7", "Command11", "Command16", "Command32"}) {
        clickButton(*m_window, QString::fromLatin1(button));
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_window->receiver().tracker().pending().empty(), 3000);
    QCOMPARE(shown("notice"), QString());
    QCOMPARE(shown("traffic"), QStringLiteral("发送 11 帧，应答 0 个"));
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
