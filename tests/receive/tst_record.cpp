// SPDX-License-Identifier: MIT
#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "link/serialcontrol.h"
#include "protocol/describe.h"
#include "receive/files.h"
#include "receive/receiver.h"
#include "receive/record.h"
#include "recordfile.h"
#include "testline.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "smalldisk.h"
#endif

namespace {

using Receive::RecordRow;
using Receive::TrafficRecord;

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// A row as "direction|bytes|meaning"; a meaning ending in "…" stands for its beginning.
QString rowText(const RecordRow& row) {
    return QStringList{row.direction(), Wire::hexBytes(row.bytes), row.meaning()}.join(u'|');
}

bool matches(const QString& got, const QString& expected) {
    return expected.endsWith(u'…') ? got.startsWith(expected.chopped(1)) : got == expected;
}

}  // namespace

// The traffic record fed by the real serial control and receiver, the test playing the board
// on the far side of the line.
class TestRecord : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void rows_data();
    void rows();
    void linkEventsAndFailures();
    void lateAndDoubtful();
    void boundKeepsTheNewest();
    void lines();
    void traceFile();
#ifdef Q_OS_UNIX
    void saveOnASmallDisk_data();
    void saveOnASmallDisk();
    void traceOnAFullDisk();
    void traceIntoAFifo();
#endif

private:
    void connectTo(int number);
    QStringList rowsSince(int first);

    QTemporaryDir m_dir;
    std::unique_ptr<TestLine> m_line;
    std::unique_ptr<SerialControl> m_comm;
    std::unique_ptr<Receive::Receiver> m_receiver;
    std::unique_ptr<TrafficRecord> m_record;
};

void TestRecord::init() {
    m_line = TestLine::make();
    QVERIFY(m_line->ok() && m_dir.isValid());
    PortMap ports;
    m_line->addTo(ports, 1);
    ports.setDevice(2, m_dir.filePath(QStringLiteral("ttyNone")));
    m_comm = std::make_unique<SerialControl>(ports);
    SetPortDefaults(*m_comm, 7);
    m_receiver = std::make_unique<Receive::Receiver>(*m_comm, nullptr);
    m_receiver->attach(*m_comm);
    m_record = std::make_unique<TrafficRecord>();
    m_record->attach(*m_comm, *m_receiver);
}

void TestRecord::cleanup() {
    m_record.reset();
    m_receiver.reset();
    m_comm.reset();
    m_line.reset();
}

void TestRecord::connectTo(int number) {
    ConnectPort(*m_comm, qint16(number));
}

QStringList TestRecord::rowsSince(int first) {
    m_record->publish();
    QStringList rows;
    for (int i = first; i < m_record->rowCount(); ++i) {
        rows << rowText(m_record->row(i));
    }
    return rows;
}

// Each kind of frame and answer, with what the bytes mean; where one code answers several
// requests, the request it answers says which.
void TestRecord::rows_data() {
    QTest::addColumn<QByteArray>("frame");  // sent first, when there is one
    QTest::addColumn<QByteArray>("reply");  // the board's bytes after it
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("distance and its acknowledgement")
        << hex("ffaa01030340060000f6") << hex("ffef0103030000")
        << QStringList{
               "发送|FF AA 01 03 03 40 06 00 00 F6|运行距离设定：设备 1，电机1，运行距离 1600 脉冲",
               "接收|FF EF 01 03 03 00 00|确认：运行距离设定"};
    QTest::newRow("speed, answered by its code")
        << hex("ffaa0104052c01e803cb") << hex("ffef0104050000")
        << QStringList{
               "发送|FF AA 01 04 05 2C 01 E8 03 CB|加减频率和运行速度设定：设备 1，电机2，"
               "加减频率 300 HZ，运行速度 1000 RPM",
               "接收|FF EF 01 04 05 00 00|应答：加减频率和运行速度设定"};
    QTest::newRow("run") << hex("ffaa01030900000000b6") << hex("ffef0103090000")
                         << QStringList{"发送|FF AA 01 03 09 00 00 00 00 B6|运行：设备 1，电机1",
                                        "接收|FF EF 01 03 09 00 00|应答：运行"};
    QTest::newRow("homing, not input/output")
        << hex("ffaa01030c01000000ba") << hex("ffef01030c0000")
        << QStringList{"发送|FF AA 01 03 0C 01 00 00 00 BA|回零设定：设备 1，电机1，回零 1",
                       "接收|FF EF 01 03 0C 00 00|应答：回零设定"};
    QTest::newRow("save") << hex("ffaa01030e00000000bb") << hex("ffef01030e0000")
                          << QStringList{
                                 "发送|FF AA 01 03 0E 00 00 00 00 BB|数据保存：设备 1，电机1",
                                 "接收|FF EF 01 03 0E 00 00|确认：数据保存"};
    QTest::newRow("IN3 and IN4") << hex("ffaa01000c05080000c3") << hex("ffef01000c080f")
                                 << QStringList{
                                        "发送|FF AA 01 00 0C 05 08 00 00 C3|读取IN3\\IN4：设备 1",
                                        "接收|FF EF 01 00 0C 08 0F|IN3 有效，IN4 无效"};
    QTest::newRow("IN1 and IN2") << hex("ffaa01000c05090000c4") << hex("ffef01000c09ff")
                                 << QStringList{
                                        "发送|FF AA 01 00 0C 05 09 00 00 C4|读取IN1\\IN2：设备 1",
                                        "接收|FF EF 01 00 0C 09 FF|IN1 有效，IN2 有效"};
    QTest::newRow("LED on") << hex("ffaa01000c05010000bc") << hex("ffef01000c0100")
                            << QStringList{"发送|FF AA 01 00 0C 05 01 00 00 BC|LED点亮：设备 1",
                                           "接收|FF EF 01 00 0C 01 00|应答：LED点亮"};
    QTest::newRow("set ID") << hex("ffaabd05000000000067") << QByteArray()
                            << QStringList{"发送|FF AA BD 05 00 00 00 00 00 67|设定ID：新ID 5"};
    QTest::newRow("read ID") << hex("ffaabe00000000000067") << hex("ffefbe07000000")
                             << QStringList{"发送|FF AA BE 00 00 00 00 00 00 67|读取ID",
                                            "接收|FF EF BE 07 00 00 00|设备ID：7"};
    QByteArray readout = hex("ffef01030f0000") + hex("0800b400000000400600000132001400c8");
    readout += QByteArray(Wire::kReadoutSize - readout.size(), '\0');
    QTest::newRow("readout")
        << hex("ffaa01030f00000000bc") << readout
        << QStringList{"发送|FF AA 01 03 0F 00 00 00 00 BC|数据读取：设备 1，电机1",
                       QStringLiteral("接收|") + Wire::hexBytes(readout) +
                           "|参数读出：电机1 细分数 8，步进角 1.8，运行距离 1600，正向，"
                           "启动频率 50，加减频率 20，运行速度 200，…"};
    QTest::newRow("bytes before an answer")
        << QByteArray() << hex("0102ff03ffef0103030000")
        << QStringList{"接收|01 02 FF 03|未识别：4 字节，不是应答",
                       "接收|FF EF 01 03 03 00 00|确认：运行距离设定"};
    QTest::newRow("an answer cut short")
        << QByteArray() << hex("ffef0103ffef01030e0000")
        << QStringList{"接收|FF EF 01 03|不完整的应答，已丢弃：4 字节",
                       "接收|FF EF 01 03 0E 00 00|确认：数据保存"};
    QTest::newRow("a long run of noise keeps its beginning")
        << QByteArray() << QByteArray(100, '\x11') + hex("ffef0103030000")
        << QStringList{QStringLiteral("接收|") + Wire::hexBytes(QByteArray(67, '\x11')) +
                           "|未识别：100 字节，不是应答（记录前 67 个）",
                       "接收|FF EF 01 03 03 00 00|确认：运行距离设定"};
    QTest::newRow("an answer nobody asked for")
        << QByteArray() << hex("ffef0103090000")
        << QStringList{"接收|FF EF 01 03 09 00 00|未识别的应答"};
}

void TestRecord::rows() {
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, rows);
    connectTo(1);
    const int first = int(rowsSince(0).size());
    if (!frame.isEmpty()) {
        QVERIFY(m_comm->Output(frame).ok());
        QCOMPARE(m_line->read(10), frame);
    }
    QVERIFY(m_line->write(reply));
    QTRY_COMPARE(rowsSince(first).size(), rows.size());
    const QStringList got = rowsSince(first);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QVERIFY2(matches(got[i], rows[i]), qPrintable(got[i] + QStringLiteral("\n ≠ ") + rows[i]));
    }
    // Stamped in order: the answer after the frame it answers.
    for (int i = first + 1; i < m_record->rowCount(); ++i) {
        QVERIFY(m_record->row(i).msecs >= m_record->row(i - 1).msecs);
    }
    QVERIFY(qAbs(m_record->row(first).msecs - QDateTime::currentMSecsSinceEpoch()) < 60000);
}

// A request that timed out is a row with its frame; its answer that then comes is late for it;
// a readout that may be two answers says that it left the device ID alone.
void TestRecord::lateAndDoubtful() {
    connectTo(1);
    m_receiver->setAnswerTimeout(Receive::Tracker::kMinAnswerTimeoutMs);
    const int first = int(rowsSince(0).size());
    const QByteArray readIn12 = hex("ffaa01000c05090000c4");
    QVERIFY(m_comm->Output(readIn12).ok());
    QCOMPARE(m_line->read(10), readIn12);
    QTRY_COMPARE_WITH_TIMEOUT(rowsSince(first).size(), 2, 3000);
    QVERIFY(m_line->write(hex("ffef01000c090f")));
    QByteArray mayBeTwo(Wire::kReadoutSize, '\0');
    mayBeTwo.replace(0, 12, hex("ffef01030f0000ffef09030f"));
    const QByteArray readData = hex("ffaa01030f00000000bc");
    QTRY_COMPARE(rowsSince(first).size(), 3);
    QVERIFY(m_comm->Output(readData).ok());
    QCOMPARE(m_line->read(10), readData);
    QVERIFY(m_line->write(mayBeTwo));
    QTRY_COMPARE_WITH_TIMEOUT(rowsSince(first).size(), 6, 3000);
    const QStringList expected{
        "发送|FF AA 01 00 0C 05 09 00 00 C4|读取IN1\\IN2：设备 1",
        "—|FF AA 01 00 0C 05 09 00 00 C4|无应答：读取IN1\\IN2：设备 1（等了 40 毫秒）",
        "接收|FF EF 01 00 0C 09 0F|迟到的应答（“读取IN1\\IN2”已等了 40 毫秒）：…",
        "发送|FF AA 01 03 0F 00 00 00 00 BC|数据读取：设备 1，电机1",
        "接收|" + Wire::hexBytes(mayBeTwo) + "|…",
        "—||读出的参数可疑：第 7、8 字节又是应答头 FF EF，也可能是一个 7 字节的应答接着参数块："
        "设备ID号未改动",
    };
    const QStringList got = rowsSince(first);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QVERIFY2(matches(got[i], expected[i]),
                 qPrintable(got[i] + QStringLiteral("\n ≠ ") + expected[i]));
    }
}

// The link's events and the frames that did not go out are rows of their own, in order.
void TestRecord::linkEventsAndFailures() {
    const QString line = m_line->device();
    const QString none = m_dir.filePath(QStringLiteral("ttyNone"));
    connectTo(1);
    QVERIFY(m_comm->Output(hex("ffaabe00000000000067")).ok());
    QCOMPARE(m_line->read(10).size(), 10);
    // No answer comes: the request is named once its time is up.
    QTRY_COMPARE_WITH_TIMEOUT(rowsSince(0).size(), 3, 3000);
    connectTo(2);
    QCOMPARE(m_comm->Output(hex("ffaabe00000000000067")).error, LinkError::NotOpen);
    connectTo(1);
    // A request the loss leaves unanswered is said after the loss.
    QVERIFY(m_comm->Output(hex("ffaabe00000000000067")).ok());
    QCOMPARE(m_line->read(10).size(), 10);
    m_line->hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(rowsSince(0).size(), 10, 3000);
    const QStringList expected{
        "—||已连接：串口 1 → " + line,
        "发送|FF AA BE 00 00 00 00 00 00 67|读取ID",
        "—|FF AA BE 00 00 00 00 00 00 67|无应答：读取ID（等了 500 毫秒）",
        "—||已关闭：串口 1 → " + line,
        "—||连接失败：串口 2 → " + none + "（找不到该设备）…",
        "发送|FF AA BE 00 00 00 00 00 00 67|未发出：读取ID（串口未打开）",
        "—||已连接：串口 1 → " + line,
        "发送|FF AA BE 00 00 00 00 00 00 67|读取ID",
        "—||连接已断开：串口 1 → " + line + "（设备被拔出或对方已关闭）",
        "—|FF AA BE 00 00 00 00 00 00 67|无应答：读取ID（等了 …",
    };
    const QStringList got = rowsSince(0);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QVERIFY2(matches(got[i], expected[i]),
                 qPrintable(got[i] + QStringLiteral("\n ≠ ") + expected[i]));
    }
}

// Row 100,001 drops row 1.
void TestRecord::boundKeepsTheNewest() {
    TrafficRecord record;
    const auto rowNumbered = [](int n) {
        RecordRow row;
        row.msecs = 1'700'000'000'000 + n;
        row.kind = RecordRow::Kind::Skipped;
        row.bytes = QByteArray::number(n);
        return row;
    };
    for (int n = 1; n <= TrafficRecord::kCapacity; ++n) {
        record.add(rowNumbered(n));
    }
    record.publish();
    QCOMPARE(record.rowCount(), int(TrafficRecord::kCapacity));
    QCOMPARE(record.dropped(), 0);
    QSignalSpy removed(&record, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&record, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&record, &QAbstractItemModel::dataChanged);
    QSignalSpy movedUp(&record, &TrafficRecord::rowsMovedUp);
    record.add(rowNumbered(TrafficRecord::kCapacity + 1));
    // Published at the next turn of the event loop: the rows move up by one, and the view
    // hears of new contents in every row rather than of one removed and one inserted.
    QTRY_COMPARE(movedUp.size(), 1);
    QCOMPARE(movedUp.first().first().toInt(), 1);
    QCOMPARE(removed.size(), 0);
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex(), record.index(0, 0));
    QCOMPARE(changed.first().at(1).toModelIndex(),
             record.index(int(TrafficRecord::kCapacity) - 1, TrafficRecord::ColumnCount - 1));
    QCOMPARE(record.rowCount(), int(TrafficRecord::kCapacity));
    QCOMPARE(record.row(0).bytes, QByteArray("2"));
    QCOMPARE(record.row(int(TrafficRecord::kCapacity) - 1).bytes, QByteArray("100001"));
    QCOMPARE(record.dropped(), 1);
    // More than the bound in one turn: only the newest are kept.
    for (int n = 0; n < TrafficRecord::kCapacity + 5; ++n) {
        record.add(rowNumbered(200'000 + n));
    }
    record.publish();
    QCOMPARE(record.rowCount(), int(TrafficRecord::kCapacity));
    QCOMPARE(record.row(0).bytes, QByteArray("200005"));
    QCOMPARE(record.dropped(), 1 + TrafficRecord::kCapacity + 5);
}

// The line format of save, copy and the trace: local time, direction, bytes, meaning, with a
// header naming the columns wherever the date changes.
void TestRecord::lines() {
    TrafficRecord record;
    const QDateTime evening(QDate(2026, 3, 1), QTime(23, 59, 59, 987));
    RecordRow sent;
    sent.msecs = evening.toMSecsSinceEpoch();
    sent.kind = RecordRow::Kind::Sent;
    sent.bytes = hex("ffaa01030e00000000bb");
    RecordRow answer;
    answer.msecs = evening.addMSecs(20).toMSecsSinceEpoch();
    answer.kind = RecordRow::Kind::Answer;
    answer.bytes = hex("ffef01030e0000");
    record.add(sent);
    record.add(answer);
    record.publish();
    QCOMPARE(record.text(),
             QStringLiteral(
                 "时间（2026-03-01）\t方向\t字节（十六进制）\t含义\n"
                 "23:59:59.987\t发送\tFF AA 01 03 0E 00 00 00 00 BB\t数据保存：设备 1，电机1\n"
                 "时间（2026-03-02）\t方向\t字节（十六进制）\t含义\n"
                 "00:00:00.007\t接收\tFF EF 01 03 0E 00 00\t确认：数据保存\n"));
    QCOMPARE(record.text({1}),
             QStringLiteral("时间（2026-03-02）\t方向\t字节（十六进制）\t含义\n"
                            "00:00:00.007\t接收\tFF EF 01 03 0E 00 00\t确认：数据保存\n"));
}

// --trace: every row as it is taken, flushed at once, after a header with the date; in
// Windows' own text format on Windows.
void TestRecord::traceFile() {
    const QString path = m_dir.filePath(QStringLiteral("trace.txt"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(Receive::fileBytes(QStringLiteral("earlier run\n"), true));
    old.close();
    Receive::TraceFile trace;
    QString error;
    QVERIFY(trace.open(path, &error));
    trace.follow(*m_record);
    connectTo(1);
    QVERIFY(m_comm->Output(hex("ffaa01030e00000000bb")).ok());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Nothing waits in a buffer: the rows are in the file before the event loop turns. On
    // Windows the trace goes on in CRLF lines, with no second byte order mark.
    QString fault;
    const QStringList lines = recordFileLines(file.readAll(), &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QStringLiteral("earlier run"));
    QCOMPARE(lines[1], Receive::recordHeader(QDate::currentDate()));
    QVERIFY2(lines[2].endsWith(QStringLiteral("\t—\t\t已连接：串口 1 → ") + m_line->device()),
             qPrintable(lines[2]));
    QVERIFY2(lines[3].endsWith(
                 QStringLiteral("\t发送\tFF AA 01 03 0E 00 00 00 00 BB\t数据保存：设备 1，电机1")),
             qPrintable(lines[3]));
    QCOMPARE(lines[4], QString());

    Receive::TraceFile nowhere;
    QVERIFY(!nowhere.open(m_dir.filePath(QStringLiteral("no/such/folder/trace.txt")), &error));
    QVERIFY(!error.isEmpty());
}

#ifdef Q_OS_UNIX
namespace {

// `count` rows of skipped bytes, stamped one millisecond apart.
void fill(TrafficRecord& record, int count) {
    for (int n = 0; n < count; ++n) {
        RecordRow row;
        row.msecs = 1'700'000'000'000 + n;
        row.kind = RecordRow::Kind::Skipped;
        row.bytes = QByteArray(20, char(n));
        record.add(row);
    }
    record.publish();
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

}  // namespace

void TestRecord::saveOnASmallDisk_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("replace");  // a file of an earlier save is there
    QTest::addColumn<bool>("full");     // the disk is full before the save
    QTest::addColumn<bool>("saved");
    // The disk holds 16 KiB: 3 rows take about 250 bytes, 1000 rows about 90 KB.
    QTest::newRow("small, new file") << 3 << false << false << true;
    QTest::newRow("small, replaced file") << 3 << true << false << true;
    QTest::newRow("small, new file, full disk") << 3 << false << true << false;
    QTest::newRow("small, replaced file, full disk") << 3 << true << true << false;
    QTest::newRow("large, new file") << 1000 << false << false << false;
    QTest::newRow("large, replaced file") << 1000 << true << false << false;
}

// A save either writes the whole record or says why not and leaves the disk as it was: the
// earlier file whole, and no file of its own left behind.
void TestRecord::saveOnASmallDisk() {
    QFETCH(int, rows);
    QFETCH(bool, replace);
    QFETCH(bool, full);
    QFETCH(bool, saved);
    SmallDisk disk;
    if (!disk.ok()) {
        QSKIP(qPrintable(disk.why()));
    }
    const QString path = disk.filePath(QStringLiteral("记录.txt"));
    const QByteArray earlier = "时间（2026-03-01）\t方向\t字节（十六进制）\t含义\nearlier rows\n";
    if (replace) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(earlier), earlier.size());
    }
    if (full) {
        QVERIFY(disk.fill());
    }
    const QStringList before = disk.files();
    TrafficRecord record;
    fill(record, rows);

    const std::optional<QString> failure = record.save(path);
    if (saved) {
        QCOMPARE(failure, std::nullopt);
        QCOMPARE(contents(path), record.text().toUtf8());
        QCOMPARE(disk.files(), QStringList{QStringLiteral("记录.txt")});
        return;
    }
    QVERIFY(failure.has_value());
    QVERIFY2(failure->startsWith(QStringLiteral("磁盘已满（系统信息：")), qPrintable(*failure));
    QCOMPARE(disk.files(), before);
    if (replace) {
        QCOMPARE(contents(path), earlier);
    }
    // With room again, the same save succeeds.
    disk.empty();
    if (rows < 100) {
        QCOMPARE(record.save(path), std::nullopt);
        QCOMPARE(contents(path), record.text().toUtf8());
    }
}

// A trace onto a disk that fills up ends at the first write that fails: said once, as a row of
// the record it follows too, and the file ends on the last whole line, also where the write
// was cut short in the middle of one.
void TestRecord::traceOnAFullDisk() {
    SmallDisk disk;
    if (!disk.ok()) {
        QSKIP(qPrintable(disk.why()));
    }
    const QString path = disk.filePath(QStringLiteral("trace.txt"));
    TrafficRecord record;
    Receive::TraceFile trace;
    QString error;
    QVERIFY2(trace.open(path, &error, false), qPrintable(error));
    trace.follow(record);
    QSignalSpy failed(&trace, &Receive::TraceFile::failed);
    fill(record, 2);
    const QByteArray whole = contents(path);
    // The header of the open, the header of the rows' date, and the rows.
    QCOMPARE(whole.count('\n'), 4);

    // The file's last block still has room that the rest of the disk has not: a long row
    // starts to be written, then the disk refuses the rest of it.
    QVERIFY(disk.fill());
    RecordRow longRow;
    longRow.kind = RecordRow::Kind::Link;
    longRow.note = QString(6000, u'长');
    record.add(longRow);
    QCOMPARE(failed.size(), 1);
    const QString reason = failed.first().first().toString();
    QVERIFY2(reason.startsWith(QStringLiteral("磁盘已满（系统信息：")), qPrintable(reason));
    QCOMPARE(trace.failure(), reason);
    QCOMPARE(contents(path), whole);

    // The record says so in a row of its own, which the ended trace does not try to write.
    QTRY_COMPARE(record.rowCount(), 4);
    QCOMPARE(record.row(3).note, Receive::traceFailureText(path, reason));
    QVERIFY(record.row(3).note.contains(QStringLiteral("此后的通信不再写入该文件")));
    disk.empty();
    fill(record, 1);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(contents(path), whole);
}

// A FIFO that no program reads is refused at once, where an open for writing would wait for a
// reader; with a reader it is written as any file. /dev/stderr is a trace too.
void TestRecord::traceIntoAFifo() {
    const QString path = m_dir.filePath(QStringLiteral("trace.fifo"));
    const QByteArray name = QFile::encodeName(path);
    QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    QString error;
    {
        Receive::TraceFile unread;
        QVERIFY(!unread.open(path, &error));
        QVERIFY2(error.contains(QStringLiteral("FIFO")) &&
                     error.contains(QStringLiteral("没有程序在读")),
                 qPrintable(error));
    }
    const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    {
        Receive::TraceFile read;
        QVERIFY2(read.open(path, &error), qPrintable(error));
        QVERIFY(read.writeLine(QDateTime::currentMSecsSinceEpoch(), QStringLiteral("a line")));
    }
    QByteArray got(4096, '\0');
    const ssize_t size = ::read(reader, got.data(), size_t(got.size()));
    ::close(reader);
    QVERIFY(size > 0);
    got.truncate(size);
    QCOMPARE(got,
             (Receive::recordHeader(QDate::currentDate()) + QStringLiteral("\na line\n")).toUtf8());

    Receive::TraceFile standardError;
    QVERIFY2(standardError.open(QStringLiteral("/dev/stderr"), &error), qPrintable(error));
}
#endif

QTEST_GUILESS_MAIN(TestRecord)
#include "tst_record.moc"
