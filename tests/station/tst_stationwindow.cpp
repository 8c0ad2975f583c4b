// SPDX-License-Identifier: MIT
// The station window on the offscreen platform against real kerv-board processes on
// pseudo-terminals: a scanned serial that starts its socket and ends in its verdict, serials
// refused with nothing sent, the plan's questions answered on their own tile only, sockets
// that run side by side, the window closed with a socket running, a board unplugged, the
// records of each board, the engineer's lock, idle sockets that hold no port, and a station
// file that does not validate.
#include <QAbstractEventDispatcher>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <vector>

#include "boardprocess.h"
#include "ctl/stationfile.h"
#include "sigcaught.h"
#include "station/sockettile.h"
#include "station/stationwindow.h"

namespace {

constexpr int kPatience = 30000;

// The device ID, the LED on: a plan that passes on a board as it is.
const QByteArray kPassPlan = R"(name = "窗口测试"
[[step]]
name = "设备ID"
do = "id"
expect = 1
[[step]]
name = "LED点亮"
do = "led"
on = true
)";

// A prompt and a question for the operator between two steps that reach the board.
const QByteArray kJudgePlan = R"(name = "目测"
[[step]]
name = "设备ID"
do = "id"
expect = 1
[[step]]
name = "插上夹具"
do = "prompt"
text = "请插上夹具"
[[step]]
name = "目测LED"
do = "judge"
question = "LED 亮了吗？"
picture = "led.png"
[[step]]
name = "LED点亮"
do = "led"
on = true
)";

// A board that stays under test until it is stopped.
const QByteArray kLongPlan = R"(name = "长测"
[[step]]
name = "设备ID"
do = "id"
expect = 1
[[step]]
name = "长等待"
do = "wait"
seconds = 60
)";

QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        return {};
    }
    return file.fileName();
}

// The frames of the board with code `code` in byte 4.
int framesWithCode(BoardProcess& board, quint8 code) {
    int count = 0;
    for (const QByteArray& frame : board.frames()) {
        count += frame.size() == 10 && quint8(frame.at(4)) == code ? 1 : 0;
    }
    return count;
}

// Whether this process has `device` open (Linux: its descriptors name it).
bool holdsDevice(const QString& device) {
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        if (QFile::symLinkTarget(fds.filePath(fd)) == device) {
            return true;
        }
    }
    return false;
}

// How often the event loop woke in `ms` in which nothing but the wait itself was due: a timer,
// a poll or a blinking caret wakes it again and again.
int wakesWhileIdle(int ms) {
    QCoreApplication::processEvents();
    int wakes = 0;
    const QMetaObject::Connection counting =
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                         [&wakes] { ++wakes; });
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(counting);
    return wakes;
}

QString stateOf(Station::SocketTile* tile) {
    return tile->findChild<QLabel*>(QStringLiteral("stateLabel"))->text();
}

// The tile's notice whole, as its tooltip holds it; empty where the tile shows none.
QString noticeOf(Station::SocketTile* tile) {
    const auto* notice = tile->findChild<QLabel*>(QStringLiteral("noticeLabel"));
    return notice->isVisibleTo(tile) && !notice->text().isEmpty() ? notice->toolTip() : QString();
}

QPushButton* button(Station::SocketTile* tile, const char* name) {
    return tile->findChild<QPushButton*>(QLatin1String(name));
}

// A station of the test's own: its boards, its station file in a folder of its own, the window
// opened on it with a results store in that folder.
class Bench {
public:
    Bench(int sockets, const QByteArray& plan, const QByteArray& extra = {}) {
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::green);
        picture.save(m_dir.filePath(QStringLiteral("led.png")));
        write(m_dir, QStringLiteral("plan.toml"), plan);
        QByteArray station =
            "name = \"工位T\"\n"
            "plan = \"plan.toml\"\n"
            "serial_pattern = \"^SN[0-9]{4}$\"\n"
            "log = \"station.csv\"\n"
            "junit = \"junit\"\n"
            "report = \"report\"\n" +
            extra;
        for (int index = 0; index < sockets; ++index) {
            m_boards.push_back(std::make_unique<BoardProcess>());
            station += QStringLiteral("[[socket]]\nname = \"%1\"\nport = \"%2\"\nid = 1\n")
                           .arg(QChar(u'A' + index))
                           .arg(m_boards.back()->device())
                           .toUtf8();
        }
        const Ctl::StationFileRead read =
            Ctl::readStationFile(write(m_dir, QStringLiteral("station.toml"), station));
        if (!read.station) {
            m_error = read.error;
            return;
        }
        window = std::make_unique<Station::StationWindow>(*read.station);
        if (!window->open(&m_error, m_dir.filePath(QStringLiteral("results.db")))) {
            window.reset();
            return;
        }
        window->resize(1280, 800);
        window->show();
    }

    // Why the bench could not be set up; empty when it was.
    QString error() const {
        for (const auto& board : m_boards) {
            if (board->device().isEmpty()) {
                return QStringLiteral("a board did not start");
            }
        }
        return window ? QString() : m_error;
    }
    BoardProcess& board(int index) { return *m_boards.at(size_t(index)); }
    Station::SocketTile* tile(int index) { return window->tile(index); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // A scanner: the serial typed into the socket's field, then Enter.
    void scan(int index, const QString& serial) {
        QLineEdit* field = tile(index)->serialEdit();
        QTest::keyClicks(field, serial);
        QTest::keyClick(field, Qt::Key_Return);
    }

    std::unique_ptr<Station::StationWindow> window;

private:
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<BoardProcess>> m_boards;
    QString m_error;
};

}  // namespace

class TestStationWindow : public QObject {
    Q_OBJECT
private slots:
    void scanPassesWithStepsAndRecords();
    void refusedScansSendNothing_data();
    void refusedScansSendNothing();
    void questionsAreAnsweredOnTheirOwnTile();
    void closingRunsTheEndSectionFirst();
    void unpluggedBoardIsAnErrorOnItsTileOnly();
    void idleCostsNothing_data();
    void idleCostsNothing();
    void engineerPasswordGuardsTheForm();
    void stationFileThatDoesNotValidateOpensNothing();
    void terminationRequestClosesTheStation();
};

void TestStationWindow::scanPassesWithStepsAndRecords() {
    Bench bench(1, kPassPlan);
    QVERIFY2(bench.error().isEmpty(), qPrintable(bench.error()));
    Station::SocketTile* tile = bench.tile(0);
    QCOMPARE(stateOf(tile), QStringLiteral("待测"));

    bench.scan(0, QStringLiteral("SN0001"));
    QCOMPARE(stateOf(tile), QStringLiteral("测试中"));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(tile), QStringLiteral("合格"), kPatience);
    QCOMPARE(bench.window->running(), 0);

    // The two steps and the end section's four, with what the ID step measured.
    auto* steps = tile->findChild<QListWidget*>(QStringLiteral("stepList"));
    QCOMPARE(steps->count(), 6);
    QVERIFY2(steps->item(0)->text().contains(QStringLiteral("设备ID")) &&
                 steps->item(0)->text().contains(QStringLiteral("测得 id 1")) &&
                 steps->item(0)->text().contains(QStringLiteral("限值 id 1")),
             qPrintable(steps->item(0)->text()));
    QVERIFY(steps->item(5)->text().contains(QStringLiteral("结束")));
    QVERIFY(framesWithCode(bench.board(0), 0x06) >= 2);

    // The verdict stays until the next scan here; the count says one board passed first time.
    auto* count = bench.window->findChild<QLabel*>(QStringLiteral("countLabel"));
    QVERIFY2(count->text().contains(QStringLiteral("合格 1")) &&
                 count->text().contains(QStringLiteral("100.0%")),
             qPrintable(count->text()));

    // The board's records: its row in the log, its own JUnit and JSON files, its store record.
    QFile log(bench.path(QStringLiteral("station.csv")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray rows = log.readAll();
    QCOMPARE(rows.count('\n'), 2);
    QVERIFY(rows.contains("SN0001"));
    for (const QString& folder : {QStringLiteral("junit"), QStringLiteral("report")}) {
        const QStringList files = QDir(bench.path(folder)).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QFile record(QDir(bench.path(folder)).filePath(files.first()));
        QVERIFY(record.open(QIODevice::ReadOnly));
        QVERIFY(record.readAll().contains("SN0001"));
    }
    QCOMPARE(bench.window->findChild<QLabel*>(QStringLiteral("waitingLabel"))->isVisible(), false);
}

void TestStationWindow::refusedScansSendNothing_data() {
    QTest::addColumn<QString>("first");   // scanned on socket A first, or empty
    QTest::addColumn<int>("socket");      // where the refused serial is scanned
    QTest::addColumn<QString>("serial");  // the one refused
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("why");  // words of the refusal

    QTest::newRow("not of the pattern") << QString() << 0 << "sn0001" << QByteArray() << "sn0001";
    QTest::newRow("held by the running socket")
        << "SN0001" << 1 << "SN0001" << QByteArray() << "正在工位 A";
    QTest::newRow("a start while the socket runs")
        << "SN0001" << 0 << "SN0002" << QByteArray() << "正在测试";
    QTest::newRow("retests used up")
        << "SN0001" << 1 << "SN0001" << QByteArray("retest_limit = 0\n") << "SN0001";
}

void TestStationWindow::refusedScansSendNothing() {
    QFETCH(QString, first);
    QFETCH(int, socket);
    QFETCH(QString, serial);
    QFETCH(QByteArray, extra);
    QFETCH(QString, why);
    const bool retest = !extra.isEmpty();
    Bench bench(2, retest ? kPassPlan : kLongPlan, extra);
    QVERIFY2(bench.error().isEmpty(), qPrintable(bench.error()));
    if (!first.isEmpty()) {
        bench.scan(0, first);
        // Under way, or (the retest) done and in the store.
        QTRY_VERIFY_WITH_TIMEOUT(!bench.board(0).frames().isEmpty(), kPatience);
        if (retest) {
            QTRY_COMPARE_WITH_TIMEOUT(stateOf(bench.tile(0)), QStringLiteral("合格"), kPatience);
        }
    }
    const int before = int(bench.board(socket).framesOnceQuiet().size());
    const QString stateBefore = stateOf(bench.tile(socket));

    bench.scan(socket, serial);
    QVERIFY2(noticeOf(bench.tile(socket)).contains(why), qPrintable(noticeOf(bench.tile(socket))));
    QCOMPARE(stateOf(bench.tile(socket)), stateBefore);
    QTest::qWait(300);
    QCOMPARE(int(bench.board(socket).framesOnceQuiet().size()), before);
    QCOMPARE(bench.window->running(), first.isEmpty() || retest ? 0 : 1);
}

void TestStationWindow::questionsAreAnsweredOnTheirOwnTile() {
    Bench bench(2, kJudgePlan);
    QVERIFY2(bench.error().isEmpty(), qPrintable(bench.error()));
    Station::SocketTile* a = bench.tile(0);
    Station::SocketTile* b = bench.tile(1);
    auto* question = a->findChild<QWidget*>(QStringLiteral("questionPanel"));

    bench.scan(0, QStringLiteral("SN0001"));
    // The scan moves on to the next idle socket, which starts while A waits for its answer.
    QCOMPARE(bench.window->focusWidget(), b->serialEdit());
    // The prompt has one button; the question after it two, and its picture.
    QTRY_VERIFY_WITH_TIMEOUT(button(a, "goButton")->isVisible(), kPatience);
    QVERIFY(!button(a, "yesButton")->isVisible());
    QTest::mouseClick(button(a, "goButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(button(a, "yesButton")->isVisible(), kPatience);
    QVERIFY(question->isVisible());
    QVERIFY(!button(a, "goButton")->isVisible());
    QVERIFY(!a->findChild<QLabel*>(QStringLiteral("pictureLabel"))->pixmap().isNull());
    QVERIFY(!button(b, "yesButton")->isVisibleTo(b));
    bench.scan(1, QStringLiteral("SN0002"));
    QTRY_VERIFY_WITH_TIMEOUT(button(b, "goButton")->isVisible(), kPatience);
    QTest::mouseClick(button(b, "goButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(button(b, "noButton")->isVisible(), kPatience);
    QCOMPARE(bench.window->running(), 2);

    // B's 不合格 fails B and leaves A's question standing.
    const int framesOfA = int(bench.board(0).framesOnceQuiet().size());
    QTest::mouseClick(button(b, "noButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(b), QStringLiteral("不合格"), kPatience);
    QVERIFY2(noticeOf(b).contains(QStringLiteral("目测LED")), qPrintable(noticeOf(b)));
    QCOMPARE(stateOf(a), QStringLiteral("测试中"));
    QVERIFY(question->isVisible());
    QCOMPARE(int(bench.board(0).framesOnceQuiet().size()), framesOfA);

    QTest::mouseClick(button(a, "yesButton"), Qt::LeftButton);
    QVERIFY(!question->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(a), QStringLiteral("合格"), kPatience);
    QVERIFY(framesWithCode(bench.board(0), 0x0C) > 0);
    auto* count = bench.window->findChild<QLabel*>(QStringLiteral("countLabel"));
    QVERIFY2(count->text().contains(QStringLiteral("合格 1")) &&
                 count->text().contains(QStringLiteral("不合格 1")) &&
                 count->text().contains(QStringLiteral("50.0%")),
             qPrintable(count->text()));
}

void TestStationWindow::closingRunsTheEndSectionFirst() {
    Bench bench(2, kLongPlan);
    QVERIFY2(bench.error().isEmpty(), qPrintable(bench.error()));
    bench.scan(0, QStringLiteral("SN0001"));
    QTRY_VERIFY_WITH_TIMEOUT(bench.tile(0)
                                 ->findChild<QLabel*>(QStringLiteral("stepLabel"))
                                 ->text()
                                 .contains(QStringLiteral("长等待")),
                             kPatience);
    QCOMPARE(framesWithCode(bench.board(0), 0x06), 0);
    QSignalSpy closed(bench.window.get(), &Station::StationWindow::closed);

    QVERIFY(!bench.window->close());
    QVERIFY(bench.window->isVisible());
    QVERIFY(!noticeOf(bench.tile(0)).isEmpty());
    QVERIFY(bench.window->close() == false);  // a second request changes nothing
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, kPatience);
    QVERIFY(!bench.window->isVisible());
    // The end section's stops reached the board; the idle socket's board heard nothing.
    bench.board(0).framesOnceQuiet();
    QCOMPARE(framesWithCode(bench.board(0), 0x06), 2);
    QCOMPARE(stateOf(bench.tile(0)), QStringLiteral("错误"));
    QVERIFY(bench.board(1).framesOnceQuiet().isEmpty());
}

void TestStationWindow::unpluggedBoardIsAnErrorOnItsTileOnly() {
    Bench bench(2, kLongPlan);
    QVERIFY2(bench.error().isEmpty(), qPrintable(bench.error()));
    bench.scan(0, QStringLiteral("SN0001"));
    bench.scan(1, QStringLiteral("SN0002"));
    for (int index : {0, 1}) {
        QTRY_VERIFY_WITH_TIMEOUT(bench.tile(index)
                                     ->findChild<QLabel*>(QStringLiteral("stepLabel"))
                                     ->text()
                                     .contains(QStringLiteral("长等待")),
                                 kPatience);
    }
    bench.board(0).kill();
    // A step of the end section finds the port gone; the end waits for it a while.
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(bench.tile(0)), QStringLiteral("错误"), kPatience);
    QVERIFY2(!noticeOf(bench.tile(0)).isEmpty(), "the tile says why");
    QCOMPARE(stateOf(bench.tile(1)), QStringLiteral("测试中"));
    QCOMPARE(bench.window->running(), 1);
    QVERIFY(noticeOf(bench.tile(1)).isEmpty());
    // Nothing watches for the lost board meanwhile; B's long wait is one timer.
    const int wakes = wakesWhileIdle(2000);
    QVERIFY2(wakes <= 2, qPrintable(QStringLiteral("%1 wakes").arg(wakes)));
}

void TestStationWindow::idleCostsNothing_data() {
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<bool>("held");
    QTest::newRow("ports opened for a run") << QByteArray() << false;
    QTest::newRow("hold_ports") << QByteArray("hold_ports = true\n") << true;
}

void TestStationWindow::idleCostsNothing() {
    QFETCH(QByteArray, extra);
    QFETCH(bool, held);
    Bench bench(1, kPassPlan, extra);
    QVERIFY2(bench.error().isEmpty(), qPrintable(bench.error()));
    QCOMPARE(holdsDevice(bench.board(0).device()), held);
    bench.scan(0, QStringLiteral("SN0001"));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(bench.tile(0)), QStringLiteral("合格"), kPatience);
    QTRY_COMPARE_WITH_TIMEOUT(holdsDevice(bench.board(0).device()), held, kPatience);
    bench.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(bench.window.get()));
    QVERIFY(bench.tile(0)->serialEdit()->hasFocus());
    const int wakes = wakesWhileIdle(2000);
    QVERIFY2(wakes <= 2, qPrintable(QStringLiteral("%1 wakes").arg(wakes)));
}

void TestStationWindow::engineerPasswordGuardsTheForm() {
    const QByteArray lock = QStringLiteral("engineer_password = \"%1\"\n")
                                .arg(Ctl::engineerPasswordHash(QStringLiteral("gcs-1")))
                                .toUtf8();
    Bench bench(1, kPassPlan, lock);
    QVERIFY2(bench.error().isEmpty(), qPrintable(bench.error()));
    int opened = 0;
    bench.window->setCommissioning([&opened] { ++opened; });
    auto* open = bench.window->findChild<QPushButton*>(QStringLiteral("engineeringButton"));
    QVERIFY(open->isVisible());

    QTest::mouseClick(open, Qt::LeftButton);
    auto* field = bench.window->findChild<QLineEdit*>(QStringLiteral("passwordEdit"));
    QVERIFY(field && field->isVisible());
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    QTest::keyClicks(field, QStringLiteral("guess"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(opened, 0);
    QVERIFY(!bench.window->findChild<QLabel*>(QStringLiteral("passwordNotice"))->text().isEmpty());

    QTest::keyClicks(field, QStringLiteral("gcs-1"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(opened, 1);
    QVERIFY(!field->isVisible());
}

void TestStationWindow::stationFileThatDoesNotValidateOpensNothing() {
    QTemporaryDir dir;
    write(dir, QStringLiteral("plan.toml"), kPassPlan);
    const QString station = write(dir, QStringLiteral("station.toml"),
                                  "name = \"工位\"\nplan = \"plan.toml\"\n[[socket]]\n"
                                  "name = \"A\"\nport = \"/dev/null\"\nid = 1\nspeed = 3\n");
    QProcess console;
    console.start(QStringLiteral(KERV_CONSOLE_PATH), {QStringLiteral("--station"), station});
    QVERIFY(console.waitForFinished(kPatience));
    QCOMPARE(console.exitCode(), 2);
    const QString err = QString::fromUtf8(console.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("工位文件无效")) &&
                 err.contains(QStringLiteral("station.toml:7")),
             qPrintable(err));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("station.csv"))));
}

// The real program: SIGTERM closes the station window as its close button does, and the
// program ends on its own with status 0.
void TestStationWindow::terminationRequestClosesTheStation() {
    QTemporaryDir dir;
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    write(dir, QStringLiteral("plan.toml"), kPassPlan);
    const QString station =
        write(dir, QStringLiteral("station.toml"),
              QStringLiteral("name = \"工位\"\nplan = \"plan.toml\"\n"
                             "[[socket]]\nname = \"A\"\nport = \"%1\"\nid = 1\n")
                  .arg(board.device())
                  .toUtf8());
    QProcess console;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.path());
    console.setProcessEnvironment(environment);
    console.start(QStringLiteral(KERV_CONSOLE_PATH), {QStringLiteral("--station"), station});
    QVERIFY(console.waitForStarted(kPatience));
    QTRY_VERIFY_WITH_TIMEOUT(catches(console.processId(), SIGTERM), kPatience);
    ::kill(pid_t(console.processId()), SIGTERM);
    QVERIFY(console.waitForFinished(kPatience));
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.exitCode(), 0);
    QVERIFY(board.framesOnceQuiet().isEmpty());
}

QTEST_MAIN(TestStationWindow)
#include "tst_stationwindow.moc"
