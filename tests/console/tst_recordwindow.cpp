// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "console/logview.h"
#include "console/monitorfrm.h"
#include "console/recordwindow.h"
#include "console/statusbar.h"
#include "link/serialcontrol.h"
#include "receive/capture.h"
#include "recordfile.h"
#include "testline.h"
#include "windowprobe.h"

#ifdef Q_OS_UNIX
#include "smalldisk.h"
#endif

namespace {

using Receive::RecordRow;
using Receive::TrafficRecord;

RecordRow skipped(int n) {
    RecordRow row;
    row.kind = RecordRow::Kind::Skipped;
    row.bytes = QByteArray(1, char(n));
    return row;
}

}  // namespace

// The window "通信记录" of the real console: how it is opened, what it follows, and the
// record saved and copied as the operator does it.
class TestRecordWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void opens_data();
    void opens();
    void followsTheNewest();
    void followsAfterResizes();
    void besidePositions_data();
    void besidePositions();
    void keepsItsPlaceAndSize();
    void remembersBetweenRuns();
    void saveAndCopyRoundTrip();
    void failingSave_data();
    void failingSave();
    void saysWhatWasDropped();
    void savesACaptureOfTheTypeChosen();
#ifdef Q_OS_UNIX
    void traceOnAFullDisk();
#endif

private:
    RecordWindow* openRecord();
    void answerEachClick(const QList<Control>& buttons, const QList<QByteArray>& answers);

    QTemporaryDir m_dir;
    std::unique_ptr<TestLine> m_line;
    std::unique_ptr<SerialControl> m_comm;
    std::unique_ptr<Monitorfrm> m_window;
};

void TestRecordWindow::init() {
    m_line = TestLine::make();
    QVERIFY(m_line->ok() && m_dir.isValid());
    PortMap ports;
    m_line->addTo(ports, 1);
    m_comm = std::make_unique<SerialControl>(ports);
    m_window = std::make_unique<Monitorfrm>(*m_comm);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestRecordWindow::cleanup() {
    m_window.reset();
    m_comm.reset();
    m_line.reset();
}

RecordWindow* TestRecordWindow::openRecord() {
    m_window->openRecord();
    RecordWindow* record = m_window->recordWindow();
    return record && QTest::qWaitForWindowExposed(record) ? record : nullptr;
}

void TestRecordWindow::answerEachClick(const QList<Control>& buttons,
                                       const QList<QByteArray>& answers) {
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        clickButton(*m_window, buttons[i]);
        QCOMPARE(m_line->read(10).size(), 10);
        QVERIFY(m_line->write(answers[i]));
        QTRY_COMPARE(m_window->receiver().tracker().pending().size(), std::size_t(0));
    }
}

void TestRecordWindow::opens_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("status bar button") << "button";
    QTest::newRow("Ctrl+L") << "key";
    QTest::newRow("receive log's menu") << "menu";
}

// From the status bar, by Ctrl+L and from the receive log's context menu; the form stays as
// it was.
void TestRecordWindow::opens() {
    QFETCH(QString, way);
    const QRect before = m_window->geometry();
    if (way == QLatin1String("button")) {
        auto* button = m_window->findChild<QPushButton*>(QStringLiteral("recordButton"));
        QVERIFY(button && button->isVisible());
        QCOMPARE(button->text(), QStringLiteral("通信记录"));
        QTest::mouseClick(button, Qt::LeftButton);
    } else if (way == QLatin1String("key")) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::ControlModifier);
    } else {
        QAction* entry = nullptr;
        for (QAction* action :
             m_window->findChild<LogView*>(controlName(Control::Text16))->actions()) {
            if (action->text() == QStringLiteral("通信记录…")) {
                entry = action;
            }
        }
        QVERIFY(entry);
        entry->trigger();
    }
    RecordWindow* record = m_window->recordWindow();
    QVERIFY(record);
    QVERIFY(QTest::qWaitForWindowExposed(record));
    QCOMPARE(record->windowTitle(), QStringLiteral("通信记录"));
    QVERIFY(record->isWindow());
    QCOMPARE(m_window->geometry(), before);
    // Asked again, the same window comes to the front.
    m_window->openRecord();
    QCOMPARE(m_window->findChildren<RecordWindow*>().size(), 1);
}

// At the bottom the view follows each new row; scrolled up, it stays where the operator put
// it.
void TestRecordWindow::followsTheNewest() {
    TrafficRecord& record = m_window->record();
    for (int n = 0; n < 500; ++n) {
        record.add(skipped(n));
    }
    RecordWindow* window = openRecord();
    QVERIFY(window);
    QScrollBar* bar = window->view()->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());

    bar->setValue(10);
    for (int n = 0; n < 50; ++n) {
        record.add(skipped(n));
    }
    QTRY_COMPARE(record.rowCount(), 550);
    QCOMPARE(bar->value(), 10);

    // Back at the bottom, as the End key takes the operator there.
    window->view()->scrollToBottom();
    const int bottom = bar->maximum();
    QCOMPARE(bar->value(), bottom);
    record.add(skipped(1));
    QTRY_COMPARE(record.rowCount(), 551);
    QTRY_VERIFY(bar->maximum() > bottom);
    QCOMPARE(bar->value(), bar->maximum());
}

// A resize moves the view's end; at the end it stays at the end, scrolled up it stays where
// the operator put it.
void TestRecordWindow::followsAfterResizes() {
    TrafficRecord& record = m_window->record();
    for (int n = 0; n < 500; ++n) {
        record.add(skipped(n));
    }
    RecordWindow* window = openRecord();
    QVERIFY(window);
    QScrollBar* bar = window->view()->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
    int rows = record.rowCount();
    for (const QSize size : {QSize(600, 200), QSize(900, 700), QSize(700, 150)}) {
        window->resize(size);
        record.add(skipped(1));
        ++rows;
        QTRY_COMPARE(record.rowCount(), rows);
        QTRY_VERIFY(bar->maximum() > 0);
        QTRY_COMPARE(bar->value(), bar->maximum());
        // The last row in sight, not only the scroll bar at its end.
        const QRect last = window->view()->visualRect(record.index(rows - 1, 0));
        QVERIFY2(window->view()->viewport()->rect().contains(last),
                 qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
    }

    bar->setValue(10);
    window->resize(600, 300);
    record.add(skipped(2));
    QTRY_COMPARE(record.rowCount(), rows + 1);
    QTest::qWait(2 * TrafficRecord::kPublishMs);
    QCOMPARE(bar->value(), 10);
}

void TestRecordWindow::besidePositions_data() {
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("expected");
    const QRect wide(0, 0, 2560, 1400);
    QTest::newRow("room on the right")
        << QRect(100, 50, 851, 680) << QSize(962, 550) << wide << QPoint(951, 50);
    QTest::newRow("room on the left only")
        << QRect(1500, 50, 851, 680) << QSize(962, 550) << wide << QPoint(538, 50);
    QTest::newRow("beside, kept above the panel")
        << QRect(100, 1000, 851, 380) << QSize(962, 550) << wide << QPoint(951, 850);
    QTest::newRow("1280x1024: over the form's lower part")
        << QRect(214, 170, 851, 684) << QSize(962, 550) << QRect(0, 0, 1280, 1024)
        << QPoint(214, 304);
    QTest::newRow("1024x768: moved onto the screen")
        << QRect(86, 42, 851, 684) << QSize(962, 550) << QRect(0, 0, 1024, 768) << QPoint(62, 176);
    QTest::newRow("second screen, panel on top") << QRect(1500, 60, 851, 684) << QSize(962, 550)
                                                 << QRect(1280, 30, 1024, 738) << QPoint(1342, 194);
    QTest::newRow("as large as the screen")
        << QRect(0, 0, 851, 684) << QSize(1024, 768) << QRect(0, 0, 1024, 768) << QPoint(0, 0);
}

void TestRecordWindow::besidePositions() {
    QFETCH(QRect, main);
    QFETCH(QSize, outer);
    QFETCH(QRect, available);
    QFETCH(QPoint, expected);
    const QPoint at = besidePosition(main, outer, available);
    QCOMPARE(at, expected);
    QVERIFY(available.contains(QRect(at, outer)));
}

// Closed and opened again, it stands where the operator left it, as large.
void TestRecordWindow::keepsItsPlaceAndSize() {
    RecordWindow* window = openRecord();
    QVERIFY(window);
    window->resize(700, 400);
    window->move(40, 30);
    QTRY_COMPARE(window->pos(), QPoint(40, 30));
    window->close();
    QVERIFY(!window->isVisible());
    m_window->openRecord();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(m_window->recordWindow(), window);
    QCOMPARE(window->size(), QSize(700, 400));
    QCOMPARE(window->pos(), QPoint(40, 30));
}

// The port number last connected and the record's size, kept in a settings file of the
// test's own and found there by the next run; a fresh start as without settings.
void TestRecordWindow::remembersBetweenRuns() {
    cleanup();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("kerv-console.conf"));
    m_line = TestLine::make();
    QVERIFY(m_line->ok());
    PortMap ports;
    m_line->addTo(ports, 3);
    ports.setDevice(9, dir.filePath(QStringLiteral("ttyNone")));
    m_comm = std::make_unique<SerialControl>(ports);
    const auto startRun = [&](QSettings* settings) {
        m_window = std::make_unique<Monitorfrm>(*m_comm);
        if (settings) {
            settings->sync();
            m_window->remember(*settings);
        }
        m_window->show();
        return QTest::qWaitForWindowExposed(m_window.get());
    };

    // As today: the same port field and record window as a window that keeps nothing.
    QVERIFY(startRun(nullptr));
    const QString startPort = m_window->controls().text(Control::Text2);
    QVERIFY(openRecord());
    const QSize startSize = m_window->recordWindow()->size();
    m_window.reset();
    {
        QSettings fresh(file, QSettings::IniFormat);
        QVERIFY(startRun(&fresh));
        QCOMPARE(m_window->controls().text(Control::Text2), startPort);
        QVERIFY(openRecord());
        QCOMPARE(m_window->recordWindow()->size(), startSize);
        m_window->recordWindow()->close();

        m_window->controls().setText(Control::Text2, QStringLiteral("3"));
        clickButton(*m_window, Control::Command1);
        QVERIFY(m_comm->PortOpen());
        // A port that does not open is not the one to offer next time.
        m_window->controls().setText(Control::Text2, QStringLiteral("9"));
        clickButton(*m_window, Control::Command1);
        QVERIFY(!m_comm->PortOpen());
        if (QMessageBox* box = linkWarning(*m_window)) {
            box->close();
        }
        QVERIFY(openRecord());
        m_window->recordWindow()->resize(700, 400);
        QTRY_COMPARE(m_window->recordWindow()->size(), QSize(700, 400));
        // Left open: the size is kept as the console ends.
        m_window.reset();
    }
    {
        QSettings next(file, QSettings::IniFormat);
        QCOMPARE(next.value(QStringLiteral("port")).toInt(), 3);
        QVERIFY(startRun(&next));
        QCOMPARE(m_window->controls().text(Control::Text2), QStringLiteral("3"));
        QVERIFY(openRecord());
        QCOMPARE(m_window->recordWindow()->size(), QSize(700, 400));
        m_window->recordWindow()->resize(640, 300);
        m_window->recordWindow()->close();
        m_window.reset();
    }
    QSettings last(file, QSettings::IniFormat);
    QCOMPARE(last.value(QStringLiteral("recordWindow/size")).toSize(), QSize(640, 300));
    // Whatever else the file holds, a port number that names no port is not taken.
    last.setValue(QStringLiteral("port"), QStringLiteral("abc"));
    last.sync();
    QVERIFY(startRun(&last));
    QCOMPARE(m_window->controls().text(Control::Text2), startPort);
}

// The saved file and the copied rows hold exactly the record's lines, in UTF-8, after the
// header that names the columns and the date, and the saved file after them the line's
// statistics as lines of the same format; the file on Windows with a byte order mark and CRLF
// line ends, as Notepad and Excel read it.
void TestRecordWindow::saveAndCopyRoundTrip() {
    clickButton(*m_window, Control::Command1);
    answerEachClick({Control::Command8, Control::Command35, Control::Command25},
                    {QByteArray::fromHex("ffef0103030000"), QByteArray::fromHex("ffef01000c090f"),
                     QByteArray::fromHex("ffefbe05000000")});
    RecordWindow* window = openRecord();
    QVERIFY(window);
    TrafficRecord& record = m_window->record();
    QTRY_COMPARE(record.rowCount(), 7);

    const QString path = m_dir.filePath(QStringLiteral("记录.txt"));
    QCOMPARE(window->saveTo(path), std::nullopt);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString fault;
    const QStringList lines = recordFileLines(file.readAll(), &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const int summary = int(m_window->receiver().stats().lines().size());
    QCOMPARE(lines.size(), 1 + 7 + summary + 1);
    QCOMPARE(lines.first(), Receive::recordHeader(Receive::recordDate(record.row(0))));
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(lines[i + 1], Receive::recordLine(record.row(i)));
        QCOMPARE(lines[i + 1].split(u'\t').size(), 4);
    }
    QVERIFY(lines[5].endsWith(QStringLiteral("\t接收\tFF EF 01 00 0C 09 0F\tIN1 有效，IN2 无效")));
    for (int i = 8; i < 8 + summary; ++i) {
        const QStringList fields = lines[i].split(u'\t');
        QCOMPARE(fields.size(), 4);
        QCOMPARE(fields[1], QStringLiteral("—"));
        QVERIFY2(fields[3].startsWith(QStringLiteral("线路统计（串口 1 → ")), qPrintable(lines[i]));
    }
    QVERIFY2(lines[8].endsWith(
                 QStringLiteral("：发送 3 帧，应答 3 个，迟到的应答 0 个，无人等待的应答 0 "
                                "个，无应答 0 次")),
             qPrintable(lines[8]));
    QCOMPARE(lines.last(), QString());

    // Rows 3 and 5 selected, as with Ctrl and the mouse.
    QItemSelectionModel* selection = window->view()->selectionModel();
    for (const int row : {5, 3}) {
        selection->select(record.index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("copyButton")),
                      Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(),
             lines.first() + u'\n' + lines[4] + u'\n' + lines[6] + u'\n');
}

void TestRecordWindow::failingSave_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");
#ifdef Q_OS_WIN
    QTest::newRow("inside a file") << "plain/record.txt"
                                   << "路径不存在";
    QTest::newRow("in a missing folder") << "missing/record.txt"
                                         << "路径不存在";
#else
    QTest::newRow("inside a file") << "plain/record.txt"
                                   << "路径中有一段不是文件夹";
    QTest::newRow("in a missing folder") << "missing/record.txt"
                                         << "文件或文件夹不存在";
#endif
#ifdef Q_OS_UNIX
    QTest::newRow("over a file on a full disk") << ""
                                                << "磁盘已满";
#endif
}

// A save that cannot be written says so and why, keeps the record and the file that was there,
// and leaves the way to save elsewhere open; through the save dialog as the operator meets it.
void TestRecordWindow::failingSave() {
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QFile plain(m_dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QString path = m_dir.filePath(target);
    const QByteArray earlier = "an earlier save\n";
#ifdef Q_OS_UNIX
    SmallDisk disk;
    if (target.isEmpty()) {
        if (!disk.ok()) {
            QSKIP(qPrintable(disk.why()));
        }
        path = disk.filePath(QStringLiteral("record.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(earlier) == earlier.size());
        file.close();
        QVERIFY(disk.fill());
    }
#endif
    TrafficRecord& record = m_window->record();
    for (int n = 0; n < 3; ++n) {
        record.add(skipped(n));
    }
    RecordWindow* window = openRecord();
    QVERIFY(window);
    QTRY_COMPARE(record.rowCount(), 3);

    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("saveButton")),
                      Qt::LeftButton);
    auto* dialog = window->findChild<QFileDialog*>(QStringLiteral("saveDialog"));
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    // The first time in a run it opens in the user's Documents folder (Wine's prefix has one),
    // else the home folder; after that in the folder last chosen, the nearest that exists.
    const QDir documents(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    static QString start = (documents.exists() ? documents : QDir::home()).absolutePath();
    QCOMPARE(dialog->directory().absolutePath(), start);
    dialog->selectFile(path);
    start = QFileInfo(QFileInfo(path).absolutePath()).isDir() ? QFileInfo(path).absolutePath()
                                                              : QDir(m_dir.path()).absolutePath();
    // Over a file, the dialog asks first; the operator answers yes.
    QTimer confirm;
    connect(&confirm, &QTimer::timeout, this, [] {
        if (auto* ask = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (QAbstractButton* yes = ask->button(QMessageBox::Yes)) {
                yes->click();
            }
        }
    });
    confirm.start(50);
    QMetaObject::invokeMethod(dialog, "accept");
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = window->findChild<QMessageBox*>(QStringLiteral("saveFailed"))) &&
                box->isVisible());
    confirm.stop();
    QVERIFY2(box->text().startsWith(QStringLiteral("未保存：")) &&
                 box->text().contains(QDir::toNativeSeparators(path)) &&
                 box->text().contains(reason) && box->text().contains(QStringLiteral("系统信息")),
             qPrintable(box->text()));
    const QString note = window->findChild<QLabel*>(QStringLiteral("recordNote"))->text();
    QVERIFY2(note.startsWith(QStringLiteral("未保存：") + reason), qPrintable(note));
    box->close();
    QCOMPARE(record.rowCount(), 3);
    if (target.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), earlier);
    } else {
        QVERIFY(!QFile::exists(path));
    }
    QCOMPARE(window->saveTo(m_dir.filePath(QStringLiteral("record.txt"))), std::nullopt);
}

// The save dialog's file type "pcapng" gives the name its suffix and the file its format:
// the rows as a capture, each on the port it came from.
void TestRecordWindow::savesACaptureOfTheTypeChosen() {
    TrafficRecord& record = m_window->record();
    for (int n = 0; n < 3; ++n) {
        RecordRow row = skipped(n);
        row.port = QStringLiteral("串口 %1 → /dev/ttyUSB0").arg(n % 2 + 1);
        record.add(row);
    }
    RecordWindow* window = openRecord();
    QVERIFY(window);
    QTRY_COMPARE(record.rowCount(), 3);
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("saveButton")),
                      Qt::LeftButton);
    auto* dialog = window->findChild<QFileDialog*>(QStringLiteral("saveDialog"));
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    QVERIFY(types);
    const int capture = types->findText(QStringLiteral("pcapng"), Qt::MatchContains);
    QVERIFY(capture > 0);
    // As the box says the operator's choice.
    types->setCurrentIndex(capture);
    emit types->activated(capture);
    emit types->textActivated(types->itemText(capture));
    dialog->selectFile(m_dir.filePath(QStringLiteral("record")));
    QMetaObject::invokeMethod(dialog, "accept");
    const QString path = m_dir.filePath(QStringLiteral("record.pcapng"));
    QTRY_VERIFY2(QFile::exists(path), qPrintable(QDir(m_dir.path()).entryList().join(u' ')));
    const Receive::CaptureContents read = Receive::readCaptureFile(path);
    QVERIFY2(read.ok(), qPrintable(read.reason));
    QCOMPARE(read.rows.size(), 3);
    for (int n = 0; n < 3; ++n) {
        QCOMPARE(read.rows[n].row.bytes, QByteArray(1, char(n)));
        QCOMPARE(read.rows[n].port, record.row(n).port);
    }
    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("recordNote"))->text(),
             QStringLiteral("已保存到 %1").arg(QDir::toNativeSeparators(path)));
}

void TestRecordWindow::saysWhatWasDropped() {
    TrafficRecord& record = m_window->record();
    RecordWindow* window = openRecord();
    QVERIFY(window);
    for (int n = 0; n < TrafficRecord::kCapacity + 3; ++n) {
        record.add(skipped(n));
    }
    QTRY_COMPARE(record.dropped(), 3);
    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("recordCount"))->text(),
             QStringLiteral("共 100000 行，较早的 3 行已删除（只保留最新的 100000 行）"));
}

#ifdef Q_OS_UNIX
// --trace onto a disk that fills up: the first write that fails is said at once in the status
// bar and as a row of the record, while the console goes on.
void TestRecordWindow::traceOnAFullDisk() {
    SmallDisk disk;
    if (!disk.ok()) {
        QSKIP(qPrintable(disk.why()));
    }
    Receive::TraceFile trace;
    QString error;
    const QString path = disk.filePath(QStringLiteral("trace.txt"));
    QVERIFY2(trace.open(path, &error), qPrintable(error));
    m_window->followTrace(trace);
    clickButton(*m_window, Control::Command1);
    TrafficRecord& record = m_window->record();
    QTRY_COMPARE(record.rowCount(), 1);
    QVERIFY(disk.fill());
    // Until the rows are more than what is left of the file's last block.
    for (int n = 0; n < 200; ++n) {
        clickButton(*m_window, Control::Command35);
        QCOMPARE(m_line->read(10).size(), 10);
        if (!trace.failure().isEmpty()) {
            break;
        }
    }
    QVERIFY(!trace.failure().isEmpty());
    const QString said = Receive::traceFailureText(path, trace.failure());
    QVERIFY2(said.contains(QStringLiteral("写入失败：磁盘已满（系统信息：")), qPrintable(said));
    const QLabel* notice = m_window->findChild<QLabel*>(QStringLiteral("notice"));
    QTRY_COMPARE(notice->toolTip(), said);
    QCOMPARE(notice->text(), QStringLiteral("记录文件写入失败：") + trace.failure());
    QTRY_VERIFY(record.rowCount() > 0 && record.row(record.rowCount() - 1).note == said);

    // The console goes on, and the notice stands through the answers that follow, until the
    // operator acknowledges it, here or in the record's window.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->receiver().tracker().pending().empty(), 10000);
    clickButton(*m_window, Control::Command35);
    QCOMPARE(m_line->read(10).size(), 10);
    QVERIFY(m_line->write(QByteArray::fromHex("ffef01000c090f")));
    QTRY_COMPARE(rgbText(paintedFace(*control(*m_window, Control::Shape4))),
                 rgbText(QColor(255, 0, 0)));
    QTest::qWait(3 * LinkStatusBar::kRefreshMs);
    QCOMPARE(notice->text(), QStringLiteral("记录文件写入失败：") + trace.failure());
    auto* barButton = m_window->findChild<QPushButton*>(QStringLiteral("acknowledgeButton"));
    QVERIFY(barButton && barButton->isVisible());
    RecordWindow* window = openRecord();
    QVERIFY(window);
    const QWidget* banner = window->findChild<QWidget*>(QStringLiteral("traceFailure"));
    QVERIFY(banner && banner->isVisible());
    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("traceFailureText"))->text(), said);
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("acknowledgeButton")),
                      Qt::LeftButton);
    QVERIFY(!banner->isVisible());
    QVERIFY(!barButton->isVisible());
    // The answer's words (which request it is credited to is the tracker's).
    QVERIFY2(notice->text().endsWith(QStringLiteral("IN1 有效，IN2 无效")),
             qPrintable(notice->text()));
}
#endif

QTEST_MAIN(TestRecordWindow)
#include "tst_recordwindow.moc"
