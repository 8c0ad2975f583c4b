// SPDX-License-Identifier: MIT
// The bench tools of the real window on kerv-board, the program: the adapter chosen from the
// list (the board behind a link, as /dev/serial/by-id/ names an adapter), parameter sets opened
// into the fields, saved from the board, compared with it and written, the inputs watched live,
// and Enter in a field.
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <memory>

#include "boardprocess.h"
#include "console/benchtools.h"
#include "console/inputwatch.h"
#include "console/monitorfrm.h"
#include "console/paramsets.h"
#include "console/portchooser.h"
#include "ctlprocess.h"
#include "link/serialcontrol.h"
#include "protocol/paramset.h"
#include "receive/record.h"
#include "windowprobe.h"

namespace {

const QString kExample = QStringLiteral(KERV_SOURCE_DIR "/examples/parameters.json");
constexpr int kPatience = 15000;

// Byte 4 of a frame, its command's code, and byte 3, its motor channel.
int code(const QByteArray& frame) {
    return quint8(frame.at(4));
}
int channel(const QByteArray& frame) {
    return quint8(frame.at(3));
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

Ctl::ParamSet onlySet(const QByteArray& json) {
    QString error;
    const auto sets = Ctl::parseParamSets(json, &error);
    return sets && sets->size() == 1 ? sets->front() : Ctl::ParamSet();
}

}  // namespace

class TestBenchTools : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void adapterChosenFromTheList();
    void setOpenedIntoTheFields_data();
    void setOpenedIntoTheFields();
    void valueOutOfRangeRefusedInItsField();
    void setSavedAsKervCtlWritesIt();
    void comparedAndDifferingRowsWritten();
    void inputsWatchedLive();
    void watchStops_data();
    void watchStops();
    void enterPressesTheFieldsButton_data();
    void enterPressesTheFieldsButton();

private:
    void startWindow(const PortMap& ports = {});
    void connectTo(BoardProcess& board);
    QString text(Control name) { return m_window->controls().text(name); }
    // Waits for the parameter tools' next end; its error, empty when it did what it said.
    QString finished(const std::function<void()>& operation);

    QTemporaryDir m_dir;
    std::unique_ptr<SerialControl> m_comm;
    std::unique_ptr<Monitorfrm> m_window;
};

void TestBenchTools::cleanup() {
    m_window.reset();
    m_comm.reset();
}

void TestBenchTools::startWindow(const PortMap& ports) {
    m_window.reset();
    m_comm = std::make_unique<SerialControl>(ports);
    m_window = std::make_unique<Monitorfrm>(*m_comm);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestBenchTools::connectTo(BoardProcess& board) {
    QVERIFY(!board.device().isEmpty());
    PortMap ports;
    ports.setDevice(1, board.device());
    startWindow(ports);
    clickButton(*m_window, Control::Command1);
    QVERIFY(m_comm->PortOpen());
}

QString TestBenchTools::finished(const std::function<void()>& operation) {
    QSignalSpy done(&m_window->tools().paramSets(), &ParamSetTools::finished);
    operation();
    if (done.isEmpty() && !done.wait(kPatience)) {
        return QStringLiteral("never finished");
    }
    for (QMessageBox* box : m_window->findChildren<QMessageBox*>()) {
        box->close();
    }
    return done.first().first().toString();
}

// The list shows the board's line by its stable name, an adapter plugged in meanwhile appears in
// it, and choosing one gives it the number in 串口号： (or the next free one) without a restart;
// the next run finds the adapter again by that name.
void TestBenchTools::adapterChosenFromTheList() {
    const QString byId = m_dir.filePath(QStringLiteral("by-id"));
    QVERIFY(QDir().mkpath(byId));
    const QString first = byId + QStringLiteral("/usb-KERV_RS485_A1B2-if00-port0");
    const QString second = byId + QStringLiteral("/usb-KERV_RS485_C3D4-if00-port0");
    BoardProcess board({QStringLiteral("--link"), first});
    QVERIFY(!board.device().isEmpty());
    QSettings settings(m_dir.filePath(QStringLiteral("chosen.ini")), QSettings::IniFormat);
    settings.clear();

    startWindow();
    m_window->tools().setStableNameFolder(byId);
    m_window->remember(settings);
    PortChooser* chooser = m_window->tools().openPortChooser();
    // The row of the port whose stable name is `stable` in the list now shown.
    const auto rowOf = [&chooser](const QString& stable) -> QTreeWidgetItem* {
        QTreeWidget* list = chooser->list();
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            if (list->topLevelItem(row)->text(6) == stable) {
                return list->topLevelItem(row);
            }
        }
        return nullptr;
    };
    QTRY_VERIFY(rowOf(first));
    QCOMPARE(rowOf(first)->text(1), QFileInfo(first).canonicalFilePath());
    QVERIFY(!rowOf(second));

    // Plugged in while the list is open.
    BoardProcess other({QStringLiteral("--link"), second});
    QVERIFY(!other.device().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(second), kPatience);

    m_window->controls().setText(Control::Text2, QStringLiteral("5"));
    chooser->list()->setCurrentItem(rowOf(first));
    QTest::mouseClick(chooser->findChild<QPushButton*>(QStringLiteral("choosePort")),
                      Qt::LeftButton);
    QCOMPARE(text(Control::Text2), QStringLiteral("5"));
    QCOMPARE(m_comm->ports().device(5), first);
    clickButton(*m_window, Control::Command1);
    QVERIFY(m_comm->PortOpen());
    QCOMPARE(m_comm->openDevice(), first);
    clickButton(*m_window, Control::Command25);
    QTRY_VERIFY_WITH_TIMEOUT(!board.frames().isEmpty(), kPatience);

    // 5 is taken now: the second adapter gets the next free number.
    // Chosen, the list closed; it opens again as it was.
    chooser = m_window->tools().openPortChooser();
    QTRY_VERIFY(rowOf(second));
    const auto entryOf = [&chooser, &rowOf](const QString& stable) {
        return chooser->entries().at(chooser->list()->indexOfTopLevelItem(rowOf(stable)));
    };
    QCOMPARE(rowOf(first)->text(0), QStringLiteral("5"));
    m_window->tools().choosePort(entryOf(second));
    const int next = text(Control::Text2).toInt();
    QVERIFY2(next > 0 && next != 5, qPrintable(text(Control::Text2)));
    QCOMPARE(m_comm->ports().device(next), second);
    QCOMPARE(m_comm->ports().device(5), first);

    // The next run: the adapter last chosen is found by its name and given its number again.
    m_window->tools().choosePort(entryOf(first));
    clickButton(*m_window, Control::Command1);
    QCOMPARE(settings.value(QStringLiteral("adapter")).toString(), first);
    startWindow();
    m_window->tools().setStableNameFolder(byId);
    m_window->controls().setText(Control::Text2, QStringLiteral("1"));
    m_window->remember(settings);
    QCOMPARE(text(Control::Text2), QStringLiteral("5"));
    QCOMPARE(m_comm->ports().device(5), first);
}

void TestBenchTools::setOpenedIntoTheFields_data() {
    QTest::addColumn<QString>("motor");
    QTest::addColumn<QStringList>("fields");
    // Text3, Text1, Text6, Combo5, Text10, Text11, Text7, Text13, Text14, Text12, Text15.
    QTest::newRow("motor 1") << "1" << QStringList{"16",  "1.8", "3200", "正向", "80", "40",
                                                   "300", "1",   "1",    "0",    "0"};
    QTest::newRow("motor 2") << "2" << QStringList{"32",  "0.9", "1600", "反向", "50", "20",
                                                   "150", "0",   "1",    "0",    "0"};
}

// The example set, as kerv-ctl writes it, into the selected motor's fields; nothing is sent.
void TestBenchTools::setOpenedIntoTheFields() {
    QFETCH(QString, motor);
    QFETCH(QStringList, fields);
    BoardProcess board;
    connectTo(board);
    m_window->controls().setText(Control::Text17, motor);
    QCOMPARE(finished([&] { m_window->tools().paramSets().openSet(kExample); }), QString());
    const QList<Control> order{Control::Text3,  Control::Text1,  Control::Text6, Control::Combo5,
                               Control::Text10, Control::Text11, Control::Text7, Control::Text13,
                               Control::Text14, Control::Text12, Control::Text15};
    QStringList shown;
    for (const Control name : order) {
        shown << text(name);
    }
    QCOMPARE(shown, fields);
    QVERIFY(m_window->tools().paramSets().hasOpenSet());
    QTest::qWait(300);
    QVERIFY(board.frames().isEmpty());
}

// A value out of range stands in its field as the file has it and is refused there as typed text
// is; the button then sends nothing, and the set is not offered to 全部写入.
void TestBenchTools::valueOutOfRangeRefusedInItsField() {
    BoardProcess board;
    connectTo(board);
    QByteArray json = readFile(kExample);
    QVERIFY(json.contains("\"speed\":300"));
    json.replace("\"speed\":300", "\"speed\":40000");
    const QString path = m_dir.filePath(QStringLiteral("bad.json"));
    writeFile(path, json);
    QVERIFY(!finished([&] { m_window->tools().paramSets().openSet(path); }).isEmpty());
    QCOMPARE(text(Control::Text7), QStringLiteral("40000"));
    QCOMPARE(text(Control::Text3), QStringLiteral("16"));
    auto* speed = qobject_cast<QLineEdit*>(control(*m_window, Control::Text7));
    QTRY_VERIFY(speed->hasFocus());
    QCOMPARE(speed->selectedText(), QStringLiteral("40000"));
    QVERIFY2(QToolTip::text().contains(QStringLiteral("运行速度：请输入 0 到 32767 之间的数")),
             qPrintable(QToolTip::text()));
    QVERIFY(!m_window->tools().paramSets().hasOpenSet());
    clickButton(*m_window, Control::Command15);
    QTest::qWait(300);
    QVERIFY(board.frames().isEmpty());
}

// The board's set saved from the window is the very line kerv-ctl params --json writes for it.
void TestBenchTools::setSavedAsKervCtlWritesIt() {
    BoardProcess board;
    QVERIFY(!board.device().isEmpty());
    const CtlRun run = ctl({QStringLiteral("--port"), board.device(), QStringLiteral("--json"),
                            QStringLiteral("params")});
    QVERIFY2(run.status == 0, qPrintable(described(run)));
    connectTo(board);
    const QString path = m_dir.filePath(QStringLiteral("saved.json"));
    QCOMPARE(finished([&] { m_window->tools().paramSets().saveSet(path); }), QString());
    QCOMPARE(QString::fromUtf8(readFile(path)), run.out);
    // And kerv-ctl takes it back: apply reads it without complaint.
    QCOMPARE(onlySet(readFile(path)).motors.size(), std::size_t(2));
}

// 全部写入 on a board that keeps its old speed says so from the read-back; the comparison marks
// exactly the speeds, and writing the differing rows sends their frames alone, as the board's
// log shows, then shows the board again.
void TestBenchTools::comparedAndDifferingRowsWritten() {
    BoardProcess board({QStringLiteral("--ignore"), QStringLiteral("speed")});
    connectTo(board);
    ParamSetTools& sets = m_window->tools().paramSets();
    QCOMPARE(finished([&] { sets.openSet(kExample); }), QString());
    const QString error = finished([&] { sets.writeOpenSet(); });
    QVERIFY2(error.startsWith(QStringLiteral("读回的参数与参数集不同：电机1的运行速度")),
             qPrintable(error));
    QVERIFY(error.contains(QStringLiteral("电机2的运行速度")));
    // Eight frames for each motor, then the read-back.
    QTRY_COMPARE_WITH_TIMEOUT(board.frames().size(), 17, kPatience);

    QCOMPARE(finished([&] { sets.compareWith(kExample); }), QString());
    CompareDialog* dialog = sets.compareDialog();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->table()->rowCount(), 22);
    QCOMPARE(dialog->differing(),
             (QStringList{QStringLiteral("电机1 运行速度"), QStringLiteral("电机2 运行速度")}));
    QTRY_COMPARE_WITH_TIMEOUT(board.frames().size(), 18, kPatience);

    QCOMPARE(finished([&] {
                 QTest::mouseClick(
                     dialog->findChild<QPushButton*>(QStringLiteral("writeDiffering")),
                     Qt::LeftButton);
             }),
             QString());
    QList<QByteArray> frames;
    QTRY_COMPARE_WITH_TIMEOUT((frames = board.frames().mid(18)).size(), 3, kPatience);
    QCOMPARE(code(frames[0]), 0x05);
    QCOMPARE(channel(frames[0]), 3);
    QCOMPARE(code(frames[1]), 0x05);
    QCOMPARE(channel(frames[1]), 4);
    QCOMPARE(code(frames[2]), 0x0F);
    // The board ignores the speed still, and the table says so.
    QCOMPARE(dialog->differing().size(), 2);
}

// IN1 and IN4 change on the board's own clock; the watch reads both pairs every 50 ms, and the
// strip and the list have each change with its time, at the spacing the board made them. The
// indicators show the last states, and every read is in the record.
void TestBenchTools::inputsWatchedLive() {
    BoardProcess board({QStringLiteral("--inputs-after"), QStringLiteral("1500:in1=on"),
                        QStringLiteral("--inputs-after"), QStringLiteral("3000:in1=off,in4=on")});
    connectTo(board);
    InputWatch* watch = m_window->tools().openInputWatch();
    watch->setInterval(InputWatch::kLeastIntervalMs);
    QTest::mouseClick(watch->toggle(), Qt::LeftButton);
    QVERIFY(watch->running());
    QTRY_COMPARE_WITH_TIMEOUT(watch->changeList()->count(), 3, kPatience);
    const QList<qint64> in1 = watch->strip()->changes(1);
    const QList<qint64> in4 = watch->strip()->changes(4);
    QCOMPARE(in1.size(), 2);
    QCOMPARE(in4.size(), 1);
    QVERIFY(watch->strip()->changes(2).isEmpty() && watch->strip()->changes(3).isEmpty());
    QVERIFY2(in1[1] - in1[0] >= 1000, qPrintable(QString::number(in1[1] - in1[0])));
    // IN1 and IN4 changed together; each is seen at the next read of its pair, the other pair
    // read between.
    QVERIFY2(qAbs(in4[0] - in1[1]) < 2000, qPrintable(QString::number(in4[0] - in1[1])));
    QVERIFY(watch->changeList()->item(2)->text().contains(QStringLiteral("IN1 变为有效")));
    QVERIFY(watch->changeList()->item(2)->text().contains(
        QDateTime::fromMSecsSinceEpoch(in1[0]).toString(QStringLiteral("HH:mm:ss.zzz"))));
    QCOMPARE(paintedFace(*control(*m_window, Control::Shape4)), QColor(255, 255, 255));
    QCOMPARE(paintedFace(*control(*m_window, Control::Shape2)), QColor(255, 0, 0));
    int reads = 0;
    Receive::TrafficRecord& record = m_window->record();
    for (int row = 0; row < record.rowCount(); ++row) {
        const QByteArray& bytes = record.row(row).bytes;
        reads += bytes.size() == 10 && code(bytes) == 0x0C && bytes.at(6) == 9 ? 1 : 0;
    }
    QVERIFY2(reads >= 20, qPrintable(QString::number(reads)));
    watch->stop();
}

void TestBenchTools::watchStops_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("another button") << "button";
    QTest::newRow("the window hidden") << "hidden";
    QTest::newRow("the port lost") << "lost";
    QTest::newRow("the board compared with a set") << "compare";
}

// Whatever stops it, the reads stop: the board takes no further frame in five of the watch's
// intervals.
void TestBenchTools::watchStops() {
    QFETCH(QString, how);
    BoardProcess board;
    connectTo(board);
    InputWatch* watch = m_window->tools().openInputWatch();
    watch->setInterval(InputWatch::kLeastIntervalMs);
    watch->start();
    QTRY_VERIFY_WITH_TIMEOUT(board.frames().size() >= 4, kPatience);
    if (how == QLatin1String("button")) {
        clickButton(*m_window, Control::Command25);
    } else if (how == QLatin1String("hidden")) {
        m_window->hide();
    } else if (how == QLatin1String("compare")) {
        m_window->tools().paramSets().compareWith(kExample);
    } else {
        board.kill();
    }
    QTRY_VERIFY(!watch->running());
    QVERIFY(!watch->toggle()->isChecked());
    if (how != QLatin1String("lost")) {
        const qsizetype taken = board.framesOnceQuiet().size();
        QTest::qWait(5 * InputWatch::kLeastIntervalMs);
        QCOMPARE(board.frames().size(), taken);
    }
}

void TestBenchTools::enterPressesTheFieldsButton_data() {
    QTest::addColumn<Control>("field");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("tip");
    QTest::newRow("speed") << Control::Text7 << 0x05
                           << "运行速度：请输入 0 到 32767 之间的数，单位 RPM";
    QTest::newRow("microsteps") << Control::Text3 << 0x01 << "细分数：请输入 0 到 32767 之间的数";
    QTest::newRow("distance") << Control::Text6 << 0x03 << "单位 脉冲";
    QTest::newRow("run mode") << Control::Text13 << 0x0A << "运行模式：请输入 0 到 255 之间的数";
    // Every motor's frame carries the motor selection: no one button sends it.
    QTest::newRow("motor selection") << Control::Text17 << 0 << "电机选择只能是 1 或 2";
}

void TestBenchTools::enterPressesTheFieldsButton() {
    QFETCH(Control, field);
    QFETCH(int, code);
    QFETCH(QString, tip);
    BoardProcess board;
    connectTo(board);
    auto* edit = qobject_cast<QLineEdit*>(control(*m_window, field));
    QVERIFY2(edit->toolTip().contains(tip), qPrintable(edit->toolTip()));
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    if (code == 0) {
        QTest::qWait(300);
        QVERIFY(board.frames().isEmpty());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(board.frames().size(), 1, kPatience);
    QCOMPARE(::code(board.frames().first()), code);
}

QTEST_MAIN(TestBenchTools)
#include "tst_benchtools.moc"
