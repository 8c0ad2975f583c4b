// SPDX-License-Identifier: MIT
// The station window as an operator uses it, on an X server of the test's own, against
// kerv-board processes on pseudo-terminals: serial numbers typed as a barcode scanner types
// them (xdotool, ending with Enter), the judge's buttons on a tile clicked with the pointer,
// boards that fail, stay silent or are unplugged, and the window closed while sockets run.
// Checked by the tiles, by the frames each board took (its own log), and by the records of
// each board read back: the CSV log, the JUnit and JSON files and the results store.
//
// Most cases show the window in this process on the test's X server, so that the test finds
// each tile's controls and tells xdotool where they stand; the real kerv-console --station
// shows its start and its close as an operator meets them, under a window manager.
#include <signal.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "boardprocess.h"
#include "checksum.h"
#include "ctl/stationfile.h"
#include "ctlprocess.h"
#include "desktop.h"
#include "earlyxserver.h"
#include "junitread.h"
#include "station/stationwindow.h"

namespace {

// Generous for a loaded machine of two cores: a plan of a few steps takes well under a second.
constexpr int kPatience = 30000;

const QString kPending = QStringLiteral("待测");
const QString kRunning = QStringLiteral("测试中");
const QString kPassed = QStringLiteral("合格");
const QString kFailed = QStringLiteral("不合格");
const QString kError = QStringLiteral("错误");

// The end section a plan without one gets: both motors stopped, LED and OC1 off, at the
// socket's device address.
QList<QByteArray> endFrames(int address) {
    QList<QByteArray> frames;
    for (const char* rest : {"030600000000", "040600000000", "000c05000000", "000c05030000"}) {
        frames << withChecksum(QByteArray::fromHex("ffaa") + char(address) +
                               QByteArray::fromHex(rest));
    }
    return frames;
}

// The LED switched on, at `address`.
QByteArray ledOn(int address) {
    return withChecksum(QByteArray::fromHex("ffaa") + char(address) +
                        QByteArray::fromHex("000c05010000"));
}

// A plan that reaches the board at its address, sets and reads back a value, and, with
// `judge`, asks the operator's eye last.
QByteArray plan(bool judge) {
    QByteArray text = R"(name = "工位测试"

[[step]]
name = "设备ID"
do = "id"
expect = [1, 16]

[[step]]
name = "设定速度"
do = "set"
motor = 1
values = { speed = 250 }

[[step]]
name = "读回速度"
do = "read"
motor = 1
expect = { speed = 250 }
)";
    if (judge) {
        text += R"(
[[step]]
name = "目测LED"
do = "judge"
question = "LED 亮了吗？"
)";
    }
    return text;
}

// A plan that holds its socket until the test lets it go: a wait the test never sees end.
const QByteArray kLongPlan = R"(name = "长测试"

[[step]]
name = "LED点亮"
do = "led"
on = true

[[step]]
name = "等待"
do = "wait"
seconds = 600
)";

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Types as a barcode scanner does into whatever has the keyboard's focus on `desktop`: the
// characters, then Enter (xdotool's type takes every word after it as text).
bool scanOn(const Desktop& desktop, const QString& serial) {
    return desktop
               .run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                QStringLiteral("20"), serial})
               .has_value() &&
           desktop.key(QStringLiteral("Return"));
}

// The verdicts of the CSV log's rows, by serial, as its header names the columns.
QMap<QString, QString> csvVerdicts(const QString& path) {
    QFile file(path);
    QMap<QString, QString> verdicts;
    if (!file.open(QIODevice::ReadOnly)) {
        return verdicts;
    }
    const QStringList header = QString::fromUtf8(file.readLine()).trimmed().split(u',');
    const qsizetype serial = header.indexOf(QStringLiteral("serial"));
    const qsizetype verdict = header.indexOf(QStringLiteral("verdict"));
    while (!file.atEnd()) {
        const QStringList row = QString::fromUtf8(file.readLine()).trimmed().split(u',');
        if (serial >= 0 && verdict >= 0 && row.size() > std::max(serial, verdict)) {
            verdicts.insert(row[serial], row[verdict]);
        }
    }
    return verdicts;
}

// A station of the test's own: one kerv-board process a socket, each at the address of its
// socket, and the station file and plan in a folder of the case's own.
class Bench {
public:
    // `boards`: the options of each socket's kerv-board.
    Bench(const QList<QStringList>& boards, const QByteArray& planText) : m_options(boards) {
        for (int i = 0; i < boards.size(); ++i) {
            m_boards.push_back(std::make_unique<BoardProcess>(
                QStringList{QStringLiteral("--id"), QString::number(address(i))} + boards[i]));
        }
        QByteArray station = R"(name = "工位1"
plan = "plan.toml"
serial_pattern = "^SN[0-9]{4}$"
log = "station.csv"
junit = "junit"
report = "report"
)";
        for (int i = 0; i < boards.size(); ++i) {
            station += QStringLiteral("\n[[socket]]\nname = \"%1\"\nport = \"%2\"\nid = %3\n")
                           .arg(QChar(u'A' + i))
                           .arg(port(i))
                           .arg(address(i))
                           .toUtf8();
        }
        m_ready = !written(m_dir, QStringLiteral("plan.toml"), planText).isEmpty() &&
                  !written(m_dir, QStringLiteral("station.toml"), station).isEmpty();
    }

    // Every board said it was ready, and the files are written.
    bool ready() const {
        for (const auto& board : m_boards) {
            if (board->device().isEmpty()) {
                return false;
            }
        }
        return m_ready;
    }
    static int address(int socket) { return socket + 1; }
    // A board kept at a link (--link) is reached by it, as an adapter by its
    // /dev/serial/by-id/ name.
    QString port(int socket) const {
        const qsizetype link = m_options.at(socket).indexOf(QStringLiteral("--link"));
        return link >= 0 ? m_options.at(socket).at(link + 1)
                         : m_boards.at(size_t(socket))->device();
    }
    BoardProcess& board(int socket) { return *m_boards.at(size_t(socket)); }
    QString stationFile() const { return m_dir.filePath(QStringLiteral("station.toml")); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // The results store of the case's own.
    QString store() const { return m_dir.filePath(QStringLiteral("results.sqlite")); }

private:
    QTemporaryDir m_dir;
    QList<QStringList> m_options;
    std::vector<std::unique_ptr<BoardProcess>> m_boards;
    bool m_ready = false;
};

}  // namespace

class TestStationXvfb : public QObject {
    Q_OBJECT
public:
    TestStationXvfb(const QString& display, const QString& noDisplay)
        : m_display(display), m_noDisplay(noDisplay) {}

private slots:
    void initTestCase();
    void cleanup();
    void scannedSocketsRunSideBySide();
    void focusGoesToTheNextIdleSocket();
    void failingAndSilentBoards();
    void refusedSerials_data();
    void refusedSerials();
    void unplugDuringAPlan();
    void closingRunsTheEndSections_data();
    void closingRunsTheEndSections();

private:
    // The station window of `bench` in this process, shown on the test's X server, its results
    // store in the case's own folder.
    bool open(Bench& bench);
    QWidget* tile(int socket) const;
    QLineEdit* serialEdit(int socket) const;
    QString state(int socket) const;
    // The line under the state: why a scan was refused, why a board did not pass.
    QString notice(int socket) const;
    QAbstractButton* button(int socket, const char* name) const;
    // A real click of the pointer on the middle of `widget`.
    bool click(QWidget* widget) const;
    // Types as a barcode scanner does into whatever has the keyboard's focus: the
    // characters, then Enter.
    bool scan(const QString& serial) const;

    QString m_display;
    QString m_noDisplay;
    Desktop m_desktop;
    std::unique_ptr<Station::StationWindow> m_window;
};

void TestStationXvfb::initTestCase() {
    if (m_display.isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("no X server of the test's own: ") + m_noDisplay));
    }
    for (const char* tool : {"xdotool", "openbox", "python3"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
        }
    }
    m_desktop.attach(m_display);
}

void TestStationXvfb::cleanup() {
    if (m_window) {
        // Closed as an operator closes it: the sockets still running end first.
        QSignalSpy closed(m_window.get(), &Station::StationWindow::closed);
        m_window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty(), kPatience);
        m_window.reset();
    }
}

bool TestStationXvfb::open(Bench& bench) {
    if (!bench.ready()) {
        qWarning("the bench did not start: a board or a file is missing");
        return false;
    }
    const Ctl::StationFileRead read = Ctl::readStationFile(bench.stationFile());
    if (!read.station) {
        qWarning("the station file was refused: %s", qPrintable(read.error));
        return false;
    }
    m_window = std::make_unique<Station::StationWindow>(*read.station);
    QString error;
    if (!m_window->open(&error, bench.store())) {
        qWarning("the station window did not open: %s", qPrintable(error));
        return false;
    }
    m_window->show();
    m_window->activateWindow();
    return QTest::qWaitForWindowExposed(m_window.get(), kPatience);
}

QWidget* TestStationXvfb::tile(int socket) const {
    return m_window->findChild<QWidget*>(QStringLiteral("socketTile_%1").arg(socket));
}

QLineEdit* TestStationXvfb::serialEdit(int socket) const {
    QWidget* const t = tile(socket);
    return t ? t->findChild<QLineEdit*>(QStringLiteral("serialEdit")) : nullptr;
}

QString TestStationXvfb::state(int socket) const {
    QWidget* const t = tile(socket);
    const QLabel* const label = t ? t->findChild<QLabel*>(QStringLiteral("stateLabel")) : nullptr;
    return label ? label->text() : QStringLiteral("(no state label)");
}

QString TestStationXvfb::notice(int socket) const {
    QWidget* const t = tile(socket);
    const QLabel* const label = t ? t->findChild<QLabel*>(QStringLiteral("noticeLabel")) : nullptr;
    return label ? label->text() : QString();
}

QAbstractButton* TestStationXvfb::button(int socket, const char* name) const {
    QWidget* const t = tile(socket);
    return t ? t->findChild<QAbstractButton*>(QLatin1String(name)) : nullptr;
}

bool TestStationXvfb::click(QWidget* widget) const {
    return widget && widget->isVisible() &&
           m_desktop.click(widget->mapToGlobal(widget->rect().center()));
}

bool TestStationXvfb::scan(const QString& serial) const {
    return scanOn(m_desktop, serial);
}

// Four serials scanned one after the other, the first into the field clicked and each next
// into the field the window moved the focus to: each socket starts as its serial is scanned,
// while the ones before it wait on the operator's eye, and each tile's question is answered
// by its own buttons. The records of each board read back.
void TestStationXvfb::scannedSocketsRunSideBySide() {
    Bench bench({{}, {}, {}, {}}, plan(true));
    QVERIFY(open(bench));
    QVERIFY(click(serialEdit(0)));
    for (int socket = 0; socket < 4; ++socket) {
        QCOMPARE(state(socket), kPending);
        QTRY_VERIFY_WITH_TIMEOUT(serialEdit(socket)->hasFocus(), kPatience);
        const QString serial = QStringLiteral("SN000%1").arg(socket + 1);
        QVERIFY(scan(serial));
        QTRY_COMPARE_WITH_TIMEOUT(state(socket), kRunning, kPatience);
        // Each socket reaches the question and waits there while the next one starts.
        QTRY_VERIFY_WITH_TIMEOUT(
            button(socket, "yesButton") && button(socket, "yesButton")->isVisible(), kPatience);
        for (int before = 0; before < socket; ++before) {
            QCOMPARE(state(before), kRunning);
        }
    }
    // The answers, each on its own tile: the others still wait on theirs.
    const std::vector<bool> yes{true, false, true, true};
    for (int socket = 0; socket < 4; ++socket) {
        QVERIFY(click(button(socket, yes[size_t(socket)] ? "yesButton" : "noButton")));
        QTRY_COMPARE_WITH_TIMEOUT(state(socket), yes[size_t(socket)] ? kPassed : kFailed,
                                  kPatience);
        for (int after = socket + 1; after < 4; ++after) {
            QCOMPARE(state(after), kRunning);
            QVERIFY(button(after, "yesButton")->isVisible());
        }
    }
    // The shift's count, on screen: three passed, one failed, all at the first attempt.
    const QString count = m_window->findChild<QLabel*>(QStringLiteral("countLabel"))->text();
    QVERIFY2(count.contains(QStringLiteral("合格 3")) &&
                 count.contains(QStringLiteral("不合格 1")) && count.contains(QStringLiteral("75")),
             qPrintable(count));

    for (int socket = 0; socket < 4; ++socket) {
        const QList<QByteArray> frames = bench.board(socket).framesOnceQuiet();
        QVERIFY2(frames.size() > 4, qPrintable(QString::number(socket)));
        // The device-ID frame first; the frames after it at the socket's address.
        QCOMPARE(frames.first(), frame("ffaabe000000000000"));
        QCOMPARE(frames.mid(frames.size() - 4), endFrames(Bench::address(socket)));
    }

    // The CSV log: one row a board, in the order they ended.
    const QStringList rows =
        QString::fromUtf8(readAll(bench.path("station.csv"))).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(rows.size() == 5, qPrintable(rows.join(u'\n')));
    for (int socket = 0; socket < 4; ++socket) {
        const QString row = rows[socket + 1];
        QVERIFY2(row.contains(QStringLiteral("SN000%1").arg(socket + 1)), qPrintable(row));
        QVERIFY2(
            row.contains(yes[size_t(socket)] ? QStringLiteral("PASS") : QStringLiteral("FAIL")),
            qPrintable(row));
    }
    // The JUnit and JSON files of each board; the results store's history of each serial.
    for (int socket = 0; socket < 4; ++socket) {
        const QString serial = QStringLiteral("SN000%1").arg(socket + 1);
        const QString verdict =
            yes[size_t(socket)] ? QStringLiteral("PASS") : QStringLiteral("FAIL");
        const QDir junitDir(bench.path("junit"));
        const QStringList junits = junitDir.entryList({serial + QStringLiteral("*.xml")});
        QVERIFY2(junits.size() == 1, qPrintable(junitDir.entryList().join(u' ')));
        const QJsonObject suite = junitRead(junitDir.filePath(junits.first()))
                                      .value("suites")
                                      .toArray()
                                      .first()
                                      .toObject();
        QCOMPARE(suite.value("name").toString(), serial);
        QCOMPARE(suite.value("failures").toInt(), yes[size_t(socket)] ? 0 : 1);
        QCOMPARE(suite.value("properties").toObject().value("station").toString(),
                 QStringLiteral("工位1"));
        QCOMPARE(suite.value("properties").toObject().value("port").toString(), bench.port(socket));

        const QDir reportDir(bench.path("report"));
        const QStringList reports = reportDir.entryList({serial + QStringLiteral("*.json")});
        QVERIFY2(reports.size() == 1, qPrintable(reportDir.entryList().join(u' ')));
        const QJsonObject board =
            QJsonDocument::fromJson(readAll(reportDir.filePath(reports.first())))
                .object()
                .value("boards")
                .toArray()
                .first()
                .toObject();
        QCOMPARE(board.value("verdict").toString(), verdict);
        bool judged = false;
        for (const QJsonValue step : board.value("steps").toArray()) {
            if (step.toObject().value("name").toString() == QStringLiteral("目测LED")) {
                judged = true;
                QCOMPARE(step.toObject().value("outcome").toString(), verdict);
                QCOMPARE(step.toObject().value("answer").toString(),
                         yes[size_t(socket)] ? QStringLiteral("yes") : QStringLiteral("no"));
            }
        }
        QVERIFY(judged);

        const CtlRun run = ctl({"results", "history", serial, "--json", "--db", bench.store()});
        QVERIFY2(run.status == 0, qPrintable(described(run)));
        const QJsonArray attempts =
            QJsonDocument::fromJson(run.out.toUtf8()).object().value("attempts").toArray();
        QCOMPARE(attempts.size(), 1);
        QCOMPARE(attempts.first().toObject().value("verdict").toString(), verdict);
        QCOMPARE(attempts.first().toObject().value("socket").toString(),
                 QString(QChar(u'A' + socket)));
        QCOMPARE(attempts.first().toObject().value("run_id"), board.value("run_id"));
    }
}

// After each scan the focus goes to the next socket that does not run, round the station and
// past the running ones; a verdict stays on its tile until that socket's next scan.
void TestStationXvfb::focusGoesToTheNextIdleSocket() {
    Bench bench({{}, {}, {}}, plan(true));
    QVERIFY(open(bench));
    const auto asking = [this](int socket) {
        return button(socket, "yesButton") && button(socket, "yesButton")->isVisible();
    };
    QVERIFY(click(serialEdit(1)));
    QVERIFY(scan(QStringLiteral("SN0501")));
    QTRY_VERIFY_WITH_TIMEOUT(serialEdit(2)->hasFocus(), kPatience);
    // From A past B, which runs, to C.
    QVERIFY(click(serialEdit(0)));
    QVERIFY(scan(QStringLiteral("SN0502")));
    QTRY_VERIFY_WITH_TIMEOUT(serialEdit(2)->hasFocus(), kPatience);
    QCOMPARE(state(1), kRunning);
    QTRY_VERIFY_WITH_TIMEOUT(asking(1), kPatience);
    QVERIFY(click(button(1, "yesButton")));
    QTRY_COMPARE_WITH_TIMEOUT(state(1), kPassed, kPatience);
    // From C round past A to B, whose verdict stays until its next board is scanned.
    QVERIFY(serialEdit(2)->hasFocus());
    QVERIFY(scan(QStringLiteral("SN0503")));
    QTRY_VERIFY_WITH_TIMEOUT(serialEdit(1)->hasFocus(), kPatience);
    QCOMPARE(state(0), kRunning);
    QCOMPARE(state(1), kPassed);
    QCOMPARE(state(2), kRunning);
    QVERIFY(scan(QStringLiteral("SN0504")));
    QTRY_COMPARE_WITH_TIMEOUT(state(1), kRunning, kPatience);
    for (int socket = 0; socket < 3; ++socket) {
        QTRY_VERIFY_WITH_TIMEOUT(asking(socket), kPatience);
        QVERIFY(click(button(socket, "yesButton")));
        QTRY_COMPARE_WITH_TIMEOUT(state(socket), kPassed, kPatience);
    }
    const QMap<QString, QString> logged{
        {"SN0501", "PASS"}, {"SN0502", "PASS"}, {"SN0503", "PASS"}, {"SN0504", "PASS"}};
    QCOMPARE(csvVerdicts(bench.path("station.csv")), logged);
}

// A board that keeps a value it was told to change fails its tile; a board that never answers
// errs; the sockets beside them pass as if alone.
void TestStationXvfb::failingAndSilentBoards() {
    Bench bench({{}, {"--ignore", "speed"}, {"--silent"}, {}}, plan(false));
    QVERIFY(open(bench));
    QVERIFY(click(serialEdit(0)));
    for (int socket = 0; socket < 4; ++socket) {
        QTRY_VERIFY_WITH_TIMEOUT(serialEdit(socket)->hasFocus(), kPatience);
        QVERIFY(scan(QStringLiteral("SN010%1").arg(socket)));
        QTRY_VERIFY_WITH_TIMEOUT(state(socket) != kPending, kPatience);
    }
    const QStringList expected{kPassed, kFailed, kError, kPassed};
    for (int socket = 0; socket < 4; ++socket) {
        QTRY_COMPARE_WITH_TIMEOUT(state(socket), expected[socket], kPatience);
    }
    // Each board got the end section, the silent one asked once more whether it is there.
    for (int socket : {0, 1, 3}) {
        const QList<QByteArray> frames = bench.board(socket).framesOnceQuiet();
        QCOMPARE(frames.mid(frames.size() - 4), endFrames(Bench::address(socket)));
    }
    QVERIFY(bench.board(2).framesOnceQuiet().contains(endFrames(Bench::address(2)).first()));
    const QMap<QString, QString> logged{
        {"SN0100", "PASS"}, {"SN0101", "FAIL"}, {"SN0102", "ERROR"}, {"SN0103", "PASS"}};
    QCOMPARE(csvVerdicts(bench.path("station.csv")), logged);
}

// A serial that the pattern refuses, one that a socket already holds, or any serial at a
// socket still testing, is refused on its tile in words: the tile keeps its state, and no
// board takes a frame for it.
void TestStationXvfb::refusedSerials_data() {
    QTest::addColumn<int>("socket");
    QTest::addColumn<QString>("serial");
    QTest::newRow("does not match the pattern") << 1 << QStringLiteral("XX0001");
    QTest::newRow("longer than the pattern") << 1 << QStringLiteral("SN00011");
    QTest::newRow("held by the socket beside") << 1 << QStringLiteral("SN0300");
    QTest::newRow("at the socket that tests it") << 0 << QStringLiteral("SN0300");
    QTest::newRow("at a socket still testing") << 0 << QStringLiteral("SN0301");
}

void TestStationXvfb::refusedSerials() {
    QFETCH(int, socket);
    QFETCH(QString, serial);
    Bench bench({{}, {}}, plan(true));
    QVERIFY(open(bench));
    // Socket A holds SN0300, waiting on the operator's eye; B waits for a scan.
    QVERIFY(click(serialEdit(0)));
    QVERIFY(scan(QStringLiteral("SN0300")));
    QTRY_VERIFY_WITH_TIMEOUT(button(0, "yesButton") && button(0, "yesButton")->isVisible(),
                             kPatience);
    const qsizetype framesBefore = bench.board(0).framesOnceQuiet().size();

    QVERIFY(click(serialEdit(socket)));
    QVERIFY(scan(serial));
    QTRY_VERIFY_WITH_TIMEOUT(!notice(socket).isEmpty(), kPatience);
    QCOMPARE(state(0), kRunning);
    QVERIFY(button(0, "yesButton")->isVisible());
    QCOMPARE(state(1), kPending);
    QCOMPARE(bench.board(0).framesOnceQuiet().size(), framesBefore);
    QVERIFY(bench.board(1).framesOnceQuiet().isEmpty());
    // The question still answers for the board it was put for.
    QVERIFY(click(button(0, "yesButton")));
    QTRY_COMPARE_WITH_TIMEOUT(state(0), kPassed, kPatience);
}

// A board pulled out in the middle of its plan errs on its tile, the socket beside it goes on;
// plugged in again, the socket tests the next board.
void TestStationXvfb::unplugDuringAPlan() {
    QTemporaryDir links;
    const QString link = links.filePath(QStringLiteral("usb-board-A"));
    Bench bench({{"--link", link, "--return-after", "500"}, {}}, plan(true));
    QVERIFY(bench.ready());
    QVERIFY(open(bench));
    QVERIFY(click(serialEdit(0)));
    QVERIFY(scan(QStringLiteral("SN0201")));
    QTRY_VERIFY_WITH_TIMEOUT(serialEdit(1)->hasFocus(), kPatience);
    QVERIFY(scan(QStringLiteral("SN0202")));
    QTRY_VERIFY_WITH_TIMEOUT(button(0, "yesButton") && button(0, "yesButton")->isVisible(),
                             kPatience);
    QTRY_VERIFY_WITH_TIMEOUT(button(1, "yesButton") && button(1, "yesButton")->isVisible(),
                             kPatience);
    // SIGUSR1: the board's line goes, as an adapter pulled out.
    ::kill(pid_t(bench.board(0).pid()), SIGUSR1);
    QTRY_COMPARE_WITH_TIMEOUT(state(0), kError, kPatience);
    QCOMPARE(state(1), kRunning);
    QVERIFY(click(button(1, "yesButton")));
    QTRY_COMPARE_WITH_TIMEOUT(state(1), kPassed, kPatience);
    // The line back under its name, the next board at socket A passes.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(link), kPatience);
    QVERIFY(click(serialEdit(0)));
    QVERIFY(m_desktop.key(QStringLiteral("ctrl+a")));
    QVERIFY(scan(QStringLiteral("SN0203")));
    QTRY_VERIFY_WITH_TIMEOUT(button(0, "yesButton") && button(0, "yesButton")->isVisible(),
                             kPatience);
    QVERIFY(click(button(0, "yesButton")));
    QTRY_COMPARE_WITH_TIMEOUT(state(0), kPassed, kPatience);
    const QMap<QString, QString> logged{
        {"SN0201", "ERROR"}, {"SN0202", "PASS"}, {"SN0203", "PASS"}};
    QCOMPARE(csvVerdicts(bench.path("station.csv")), logged);
}

// The window closed, or the program told to end (Ctrl+C), while sockets run: each running
// socket's end section reaches its board before the program ends; an idle socket's board
// takes nothing. The real program, under a window manager, as an operator closes it.
void TestStationXvfb::closingRunsTheEndSections_data() {
    QTest::addColumn<bool>("signal");
    QTest::newRow("the window closed") << false;
    QTest::newRow("Ctrl+C") << true;
}

void TestStationXvfb::closingRunsTheEndSections() {
    QFETCH(bool, signal);
    Desktop desktop;
    QString error;
    QVERIFY2(desktop.start(&error, QSize(1920, 1080)), qPrintable(error));
    QVERIFY2(desktop.startWindowManager(&error), qPrintable(error));
    Bench bench({{}, {}, {}}, kLongPlan);
    QVERIFY(bench.ready());
    QProcess console;
    QProcessEnvironment env = desktop.environment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), bench.path(QStringLiteral("data")));
    console.setProcessEnvironment(env);
    console.setProcessChannelMode(QProcess::ForwardedChannels);
    console.setChildProcessModifier([] { ::signal(SIGINT, SIG_DFL); });
    console.start(QStringLiteral(KERV_CONSOLE_PATH), {"--station", bench.stationFile()});
    QVERIFY(console.waitForStarted(kPatience));
    // The window manager gives the new window the keyboard.
    const auto active = [&] {
        const auto out =
            desktop.run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
        return out && desktop.windows(console.processId(), QStringLiteral(".*"))
                          .contains(out->trimmed().toULongLong());
    };
    QTRY_VERIFY_WITH_TIMEOUT(active(), kPatience);
    // The first socket's field has the focus as the window opens: scanned at once.
    QVERIFY(scanOn(desktop, QStringLiteral("SN0401")));
    QVERIFY(scanOn(desktop, QStringLiteral("SN0402")));
    QTRY_VERIFY_WITH_TIMEOUT(bench.board(0).frames().contains(ledOn(Bench::address(0))), kPatience);
    QTRY_VERIFY_WITH_TIMEOUT(bench.board(1).frames().contains(ledOn(Bench::address(1))), kPatience);
    if (signal) {
        ::kill(pid_t(console.processId()), SIGINT);
    } else {
        QVERIFY(desktop.key(QStringLiteral("alt+F4")));
    }
    QVERIFY(console.waitForFinished(kPatience));
    for (int socket : {0, 1}) {
        const QList<QByteArray> frames = bench.board(socket).framesOnceQuiet();
        QCOMPARE(frames.mid(frames.size() - 4), endFrames(Bench::address(socket)));
    }
    QVERIFY(bench.board(2).framesOnceQuiet().isEmpty());
    // The interrupted boards are in the records: an error, not a pass.
    const QString csv = QString::fromUtf8(readAll(bench.path("station.csv")));
    QVERIFY2(csv.contains("SN0401") && csv.contains("SN0402") && csv.contains("ERROR"),
             qPrintable(csv));
}

int main(int argc, char** argv) {
    EarlyXServer server(1920, 1080);
    if (!server.display().empty()) {
        qputenv("DISPLAY", QByteArray::fromStdString(server.display()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        // The private X server has no session bus beside it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    } else {
        // Without a server of its own the suite skips, on a platform that needs none.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    TestStationXvfb test(QString::fromStdString(server.display()),
                         QString::fromStdString(server.error()));
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stationxvfb.moc"
