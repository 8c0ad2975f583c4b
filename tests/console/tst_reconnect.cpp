// SPDX-License-Identifier: MIT
// The window on kerv-board, the program, reached through a link that follows the board's
// pseudo-terminal as /dev/serial/by-id/ follows an adapter: the board's line pulled out and
// plugged in again, over and over.
#include <signal.h>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "console/monitorfrm.h"
#include "link/serialcontrol.h"
#include "receive/record.h"
#include "windowprobe.h"

namespace {

constexpr int kPatience = 10000;
// The times the line is pulled out and plugged in again: a few in the plain run, and as many as
// KERV_RECONNECT_CYCLES says in the soak run (CTest's label soak: a hundred).
int cycles() {
    const int asked = qEnvironmentVariableIntValue("KERV_RECONNECT_CYCLES");
    return asked > 0 ? asked : 10;
}

// kerv-board with --link: its stdout says "ready <device>" each time its line is there and
// "vanished" each time it went; its stderr logs every frame it took.
class Board {
public:
    explicit Board(const QString& link) {
        m_process.start(QStringLiteral(KERV_BOARD_PATH), {QStringLiteral("--link"), link});
    }
    ~Board() {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGTERM);
            m_process.waitForFinished(kPatience);
        }
    }

    // Waits for the next line of stdout, which must start with `start`.
    bool says(const QByteArray& start) {
        QElapsedTimer waited;
        waited.start();
        while (!m_process.canReadLine() && waited.elapsed() < kPatience) {
            m_process.waitForReadyRead(100);
        }
        return m_process.readLine().startsWith(start);
    }
    void unplug() { ::kill(pid_t(m_process.processId()), SIGUSR1); }
    // The frames the board took so far.
    int frames() {
        m_log += m_process.readAllStandardError();
        return int(m_log.count("frame "));
    }

private:
    QProcess m_process;
    QByteArray m_log;
};

}  // namespace

class TestReconnect : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void unplugAndReturn();
    void countsAgreeAcrossAReturn();

private:
    QString linkState();

    QTemporaryDir m_dir;
    std::unique_ptr<Board> m_board;
    std::unique_ptr<SerialControl> m_comm;
    std::unique_ptr<Monitorfrm> m_window;
};

void TestReconnect::init() {
    const QString link = m_dir.filePath(QStringLiteral("usb-adapter-if00"));
    m_board = std::make_unique<Board>(link);
    QVERIFY(m_board->says("ready "));
    PortMap ports;
    ports.setDevice(1, link);
    m_comm = std::make_unique<SerialControl>(ports);
    m_window = std::make_unique<Monitorfrm>(*m_comm);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestReconnect::cleanup() {
    m_window.reset();
    m_comm.reset();
    m_board.reset();
}

QString TestReconnect::linkState() {
    auto* label = m_window->findChild<QLabel*>(QStringLiteral("linkState"));
    return label ? label->text() : QString();
}

// Each time the line comes back the window's port is open on it again by itself, the status bar
// and the record say so, and the warning about the loss has gone. A click while the line is away
// is refused, said as a device awaited, and nothing is sent again: the board takes exactly the
// frames clicked while it was there. The delay from the line's return to the reopening is measured;
// the watch looks five times a second, so it is a fifth of a second at most on an idle machine,
// and the median is held well within a second however loaded the machine is.
void TestReconnect::unplugAndReturn() {
    const QString port = QStringLiteral("串口 1 → ") + m_comm->ports().device(1);
    clickButton(*m_window, Control::Command1);
    QVERIFY(m_comm->PortOpen());

    QElapsedTimer sinceReturn;
    std::vector<qint64> delays;
    connect(m_comm.get(), &SerialControl::reconnected, this,
            [&] { delays.push_back(sinceReturn.elapsed()); });
    const int total = cycles();
    for (int cycle = 1; cycle <= total; ++cycle) {
        clickButton(*m_window, Control::Command25);
        QTRY_COMPARE_WITH_TIMEOUT(m_board->frames(), cycle, kPatience);

        m_board->unplug();
        QVERIFY(m_board->says("vanished"));
        QTRY_VERIFY_WITH_TIMEOUT(linkState().endsWith(QStringLiteral("，等待设备重新接入")),
                                 kPatience);
        QVERIFY(!m_comm->PortOpen());
        QMessageBox* lost = linkWarning(*m_window);
        QVERIFY(lost && lost->text().contains(QStringLiteral("连接已断开")));
        clickButton(*m_window, Control::Command25);
        QVERIFY(!m_comm->PortOpen());
        // Said as what it is: the device is away and awaited, not a port never opened.
        QVERIFY2(linkWarning(*m_window)->text().contains(QStringLiteral("正在等待它重新接入")),
                 qPrintable(linkWarning(*m_window)->text()));
        QVERIFY2(!linkWarning(*m_window)->text().contains(QStringLiteral("尚未打开")),
                 qPrintable(linkWarning(*m_window)->text()));

        sinceReturn.start();
        m_board->unplug();
        QVERIFY(m_board->says("ready "));
        QTRY_COMPARE_WITH_TIMEOUT(delays.size(), std::size_t(cycle), kPatience);
        QVERIFY(m_comm->PortOpen());
        QCOMPARE(linkState(), port + QStringLiteral("：已重新连接"));
        QTRY_VERIFY_WITH_TIMEOUT(!linkWarning(*m_window), kPatience);
    }
    clickButton(*m_window, Control::Command25);
    QTRY_COMPARE_WITH_TIMEOUT(m_board->frames(), total + 1, kPatience);
    // Nothing more comes to the board once the line has been quiet for a while.
    QTest::qWait(300);
    QCOMPARE(m_board->frames(), total + 1);

    Receive::TrafficRecord& record = m_window->record();
    record.publish();
    int reopened = 0;
    for (int i = 0; i < record.rowCount(); ++i) {
        if (record.row(i).meaning() == QStringLiteral("已重新连接：") + port) {
            ++reopened;
        }
    }
    QCOMPARE(reopened, total);

    std::sort(delays.begin(), delays.end());
    const qint64 median = delays[delays.size() / 2];
    qInfo(
        "reopened %zu times, ms from return to reopening: median %lld, 95th percentile %lld, "
        "largest %lld",
        delays.size(), median, delays[delays.size() * 95 / 100], delays.back());
    QVERIFY2(median < 1000, qPrintable(QString::number(median)));
}

// One count of frames and answers since the port was opened, across the reopenings of its
// device: the status bar's, its tooltip's statistics and the saved record's rows agree.
void TestReconnect::countsAgreeAcrossAReturn() {
    clickButton(*m_window, Control::Command1);
    auto* traffic = m_window->findChild<QLabel*>(QStringLiteral("traffic"));
    QVERIFY(traffic);
    const auto agree = [&](int count) {
        const QString counts = QStringLiteral("发送 %1 帧，应答 %1 个").arg(count);
        QTRY_VERIFY_WITH_TIMEOUT(traffic->text().startsWith(counts), kPatience);
        QVERIFY2(traffic->toolTip().contains(counts + QStringLiteral("，")),
                 qPrintable(traffic->toolTip()));
        const std::vector<Receive::RecordRow> rows = m_window->record().statisticsRows();
        QVERIFY(!rows.empty());
        QVERIFY2(rows.front().meaning().contains(counts + QStringLiteral("，")),
                 qPrintable(rows.front().meaning()));
    };
    for (int click = 1; click <= 3; ++click) {
        clickButton(*m_window, Control::Command25);
        QTRY_COMPARE_WITH_TIMEOUT(m_board->frames(), click, kPatience);
    }
    agree(3);
    m_board->unplug();
    QVERIFY(m_board->says("vanished"));
    m_board->unplug();
    QVERIFY(m_board->says("ready "));
    QTRY_VERIFY_WITH_TIMEOUT(linkState().endsWith(QStringLiteral("已重新连接")), kPatience);
    agree(3);
    clickButton(*m_window, Control::Command25);
    agree(4);
}

QTEST_MAIN(TestReconnect)
#include "tst_reconnect.moc"
