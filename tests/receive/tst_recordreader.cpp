// SPDX-License-Identifier: MIT
// The record's text read back into its rows: every kind of row as the record writes it, with
// and without the port column, in the file forms of both systems, and the lines that are no
// record.
#include <QDateTime>
#include <QTest>

#include "protocol/describe.h"
#include "receive/receive.h"
#include "receive/recordreader.h"

namespace {

using Receive::ReadRow;
using Receive::RecordRow;
using Kind = RecordRow::Kind;

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

const QByteArray kSave = hex("ffaa01030e00000000bb");
const QByteArray kRun = hex("ffaa01030900000000b6");
const QByteArray kReadData = hex("ffaa01030f00000000bc");

qint64 at(const QDate& date, const char* time) {
    return QDateTime(date, QTime::fromString(QString::fromLatin1(time), u"HH:mm:ss.zzz"))
        .toMSecsSinceEpoch();
}

RecordRow row(qint64 msecs, Kind kind, QByteArray bytes, QByteArray request = {},
              QString note = {}) {
    const qsizetype length = bytes.size();
    return {msecs, kind, std::move(bytes), std::move(request), std::move(note), length};
}

// One row of every kind, each answer after the frame it answers; the last rows on the next
// day, after the column line again.
QList<RecordRow> everyKind() {
    const QDate day(2026, 3, 4);
    const QDate next = day.addDays(1);
    RecordRow longRun = row(at(day, "10:00:01.500"), Kind::Skipped, QByteArray(67, '\x55'));
    longRun.length = 100;
    return {
        row(at(day, "10:00:00.000"), Kind::Link, {}, {},
            QStringLiteral("已连接：串口 1 → /dev/pts/3")),
        row(at(day, "10:00:00.100"), Kind::Sent, kSave),
        row(at(day, "10:00:00.101"), Kind::Echo, kSave),
        row(at(day, "10:00:00.118"), Kind::Answer, hex("ffef01030e0000"), kSave),
        row(at(day, "10:00:00.200"), Kind::Sent, kRun),
        // Words that only the request gives: "应答：运行".
        row(at(day, "10:00:00.219"), Kind::Answer, hex("ffef0103090000"), kRun),
        row(at(day, "10:00:00.300"), Kind::Sent, kSave),
        row(at(day, "10:00:00.800"), Kind::NoAnswer, kSave, kSave, QStringLiteral("500")),
        row(at(day, "10:00:00.812"), Kind::LateAnswer, hex("ffef01030e0000"), kSave,
            QStringLiteral("512")),
        row(at(day, "10:00:01.000"), Kind::Skipped, hex("1234")),
        longRun,
        row(at(day, "10:00:01.600"), Kind::Dropped, hex("ffef01")),
        row(at(day, "10:00:01.700"), Kind::WriteFailed, kRun, {},
            QStringLiteral("（写入失败）设备已拔出")),
        row(at(day, "10:00:01.800"), Kind::Doubtful, {}, {},
            Receive::DoubtfulReadoutText() + QStringLiteral("：设备ID号未改动")),
        row(at(next, "00:00:00.005"), Kind::Sent, kReadData),
        row(at(next, "00:00:00.100"), Kind::Answer, hex("ffef0103090000")),
    };
}

// The rows as the record's files hold them, a column line wherever the date changes.
QString text(const QList<RecordRow>& rows, const QStringList& ports = {}) {
    QString out;
    QDate date;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (Receive::recordDate(rows[i]) != date) {
            date = Receive::recordDate(rows[i]);
            out += Receive::recordHeader(date, !ports.isEmpty()) + u'\n';
        }
        out += Receive::recordLine(rows[i], ports.isEmpty() ? QString() : ports[i % ports.size()]) +
               u'\n';
    }
    return out;
}

}  // namespace

class TestRecordReader : public QObject {
    Q_OBJECT
private slots:
    void everyKindReadsBack_data();
    void everyKindReadsBack();
    void answersTakeTheirOwnPortsFrame();
    void kindsNotFromTheWords();
    void linesThatAreNoRecord_data();
    void linesThatAreNoRecord();
};

void TestRecordReader::everyKindReadsBack_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("withPort");
    const QString plain = text(everyKind());
    QTest::newRow("saved record") << plain.toUtf8() << false;
    QString windows = plain;
    windows.replace(u'\n', QStringLiteral("\r\n"));
    QTest::newRow("saved on Windows") << QByteArray("\xEF\xBB\xBF") + windows.toUtf8() << false;
    QTest::newRow("kerv-ctl trace")
        << text(everyKind(), {QStringLiteral("/dev/ttyUSB0")}).toUtf8() << true;
}

// Each line read back is the row that wrote it: written again, it is the same line.
void TestRecordReader::everyKindReadsBack() {
    QFETCH(QByteArray, file);
    QFETCH(bool, withPort);
    QVERIFY(Receive::isRecordText(file));
    QString error;
    const std::optional<QList<ReadRow>> read = Receive::readRecordText(file, &error);
    QVERIFY2(read, qPrintable(error));
    const QList<RecordRow> rows = everyKind();
    QCOMPARE(read->size(), rows.size());
    const QString port = withPort ? QStringLiteral("/dev/ttyUSB0") : QString();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const RecordRow& got = (*read)[i].row;
        const RecordRow& wrote = rows[i];
        QCOMPARE((*read)[i].port, port);
        QCOMPARE(got.msecs, wrote.msecs);
        QCOMPARE(Receive::recordLine(got, port), Receive::recordLine(wrote, port));
        // A doubtful readout's words are an event's; the rest come back as the kind they were.
        if (wrote.kind != Kind::Doubtful) {
            QCOMPARE(int(got.kind), int(wrote.kind));
            QCOMPARE(got.bytes, wrote.bytes);
            QCOMPARE(got.request, wrote.request);
        }
    }
    // The lines count the column lines too: the second day's column line is line 16.
    QCOMPARE(read->last().line, 18);
}

// On a trace of several ports an answer's request is the frame its own port sent last.
void TestRecordReader::answersTakeTheirOwnPortsFrame() {
    const QDate day(2026, 3, 4);
    const QList<RecordRow> rows{
        row(at(day, "10:00:00.000"), Kind::Sent, kRun),
        row(at(day, "10:00:00.001"), Kind::Sent, kSave),
        row(at(day, "10:00:00.020"), Kind::Answer, hex("ffef0103090000"), kRun),
        row(at(day, "10:00:00.021"), Kind::Answer, hex("ffef01030e0000"), kSave),
    };
    const QString file = text(rows, {QStringLiteral("1"), QStringLiteral("2")});
    QString error;
    const std::optional<QList<ReadRow>> read = Receive::readRecordText(file.toUtf8(), &error);
    QVERIFY2(read, qPrintable(error));
    QCOMPARE(read->at(2).port, QStringLiteral("1"));
    QCOMPARE(read->at(2).row.request, kRun);
    QCOMPARE(read->at(2).row.meaning(), QStringLiteral("应答：运行"));
    QCOMPARE(read->at(3).row.request, kSave);
}

// Words of another build (here none of today's) leave each row the kind its direction and bytes
// make it; a row of a direction no row has is passed over.
void TestRecordReader::kindsNotFromTheWords() {
    const QByteArray file =
        "时间（2026-03-04）\t方向\t字节（十六进制）\t含义\n"
        "10:00:00.000\t—\t\t?\n"
        "10:00:00.100\t发送\tFF AA 01 03 0F 00 00 00 00 BC\t?\n"
        "10:00:00.101\t接收\tFF AA 01 03 0F 00 00 00 00 BC\t?\n"
        "10:00:00.102\t→\tFF EF 01 03 0E 00 00\t?\n"
        "10:00:00.200\t接收\tFF EF 01 03 0E 00 00\t?\n"
        "10:00:00.300\t发送\tFF AA 01 00 0C 05 09 00 00 C4\t?\n"
        "10:00:00.320\t接收\tFF EF 01 00 0C 09 0F\t?\n"
        "10:00:00.400\t发送\tFF AA 01 03 0F 00 00 00 00 BC\t?\n"
        "10:00:00.900\t—\tFF AA 01 03 0F 00 00 00 00 BC\t?\n"
        "10:00:01.000\t接收\t12 34\t?\n";
    QString error;
    const std::optional<QList<ReadRow>> read = Receive::readRecordText(file, &error);
    QVERIFY2(read, qPrintable(error));
    const QList<std::pair<Kind, QByteArray>> expected{
        {Kind::Link, {}},    {Kind::Sent, {}},
        {Kind::Echo, {}},    {Kind::Answer, {}},
        {Kind::Sent, {}},    {Kind::Answer, hex("ffaa01000c05090000c4")},
        {Kind::Sent, {}},    {Kind::NoAnswer, kReadData},
        {Kind::Skipped, {}},
    };
    QCOMPARE(read->size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(int(read->at(i).row.kind), int(expected[i].first));
        if (!expected[i].second.isEmpty()) {
            QCOMPARE(read->at(i).row.request, expected[i].second);
        }
    }
    // A save confirmation does not answer a readout's request: it answers none.
    QCOMPARE(read->at(3).row.request, QByteArray());
    QCOMPARE(read->at(3).line, 6);
    QCOMPARE(read->last().row.length, 2);
}

void TestRecordReader::linesThatAreNoRecord_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error");
    const QByteArray header = "时间（2026-03-04）\t方向\t字节（十六进制）\t含义\n";
    QTest::newRow("no column line")
        << QByteArray("10:00:00.000\t发送\tFF AA\tx\n") << QStringLiteral("第 1 行之前没有列名行");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("没有列名行");
    QTest::newRow("a port column too many")
        << header + "10:00:00.000\t1\t发送\tFF AA 01 03 0E 00 00 00 00 BB\t数据保存\n"
        << QStringLiteral("第 2 行有 5 列，应为 4 列");
    QTest::newRow("time") << header + "10:00\t发送\tFF AA 01 03 0E 00 00 00 00 BB\tx\n"
                          << QStringLiteral("第 2 行的时间“10:00”无效");
    QTest::newRow("bytes") << header + "10:00:00.000\t接收\tFF EG\tx\n"
                           << QStringLiteral("第 2 行的字节“FF EG”不是十六进制");
    QTest::newRow("sent bytes no frame")
        << header + "\n10:00:00.000\t发送\tFF AA 01 03 0E 00 00 00 00 BC\t数据保存：设备 1，电机1\n"
        << QStringLiteral("第 3 行发送的字节不是一帧");
}

void TestRecordReader::linesThatAreNoRecord() {
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    QString said;
    QVERIFY(!Receive::readRecordText(file, &said));
    QVERIFY2(said.startsWith(error), qPrintable(said));
}

QTEST_GUILESS_MAIN(TestRecordReader)
#include "tst_recordreader.moc"
