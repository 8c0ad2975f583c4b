// SPDX-License-Identifier: MIT
// kerv-ctl decode against the worked frames and answers of the board's documentation, typed in
// by hand; kerv-ctl replay of recorded sessions against the real kerv-board on
// pseudo-terminals: a board that answers as the recorded one did, one that keeps another
// value, one that is silent, and what --ignore leaves out.
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "boardprocess.h"
#include "ctlprocess.h"
#include "receive/capture.h"

namespace {

// Milliseconds. The QTRY_COMPARE_WITH_TIMEOUT checks return as soon as the values agree, so this
// generous limit costs time only when a test is about to fail.
constexpr int kPatience = 10000;

// The record's column line of the console's saved record, for a date.
QByteArray columns(const QDate& date) {
    // The rows of a record carry a time of day alone, so the date has to come from this line: with
    // 2026-03-04 here, a row at 10:00:00.118 decodes to 2026-03-04T10:00:00.118. It has four
    // tab-separated columns, and each row written below it needs the same four, even where one
    // stays empty.
    return QStringLiteral("时间（%1）\t方向\t字节（十六进制）\t含义\n")
        .arg(date.toString(Qt::ISODate))
        .toUtf8();
}

// The readout of the documentation's example: both motors 8, 1.8, 1600, forward, 50, 20, 200,
// modes 0, 1, 0, 0, and device ID 1 in motor 1's record.
const char kReadout[] =
    "ffef01030f0000"
    "0800b4000000004006000001320014 00c80000000001000001 0000000000"
    "0800b4000000004006000001320014 00c80000000001000001 0000000000";

// A file of tests/fixtures, written by an earlier build and checked in as it was.
QString fixture(const char* name) {
    return QStringLiteral(KERV_FIXTURES "/") + QString::fromUtf8(name);
}

// The rows of a record's text as its own columns give them (port, direction, bytes, meaning,
// tab-separated), the column lines left out; the first `count` of them, all when negative.
QStringList textRows(const QString& path, int count = -1) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QString text = QString::fromUtf8(file.readAll());
    text.remove(QChar(0xFEFF)).remove(u'\r');
    QStringList rows;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(QStringLiteral("时间（"))) {
            continue;
        }
        QStringList fields = line.split(u'\t');
        fields.removeFirst();  // the time
        if (fields.size() == 3) {
            fields.prepend(QString());
        }
        rows << fields.join(u'\t');
    }
    return count < 0 ? rows : rows.mid(0, count);
}

}  // namespace

class TestReplay : public QObject {
    Q_OBJECT
private slots:
    void decodesWorkedFrames_data();
    void decodesWorkedFrames();
    void decodesSeveralAtOnce();
    void decodesFilesAndStandardInput();
    void decodeRefusesBadInput_data();
    void decodeRefusesBadInput();
    void decodeEscapesAFilesOwnText();
    void replaysAgainstBoards();
    void replaysAndDecodesACapture();
    void replaysAConsoleRecordAtItsSpacing();
    void replayWithASilentBoard();
    void replayWaitsForASlowBoard();
    void replayRefusesAPacketThatIsNoFrame_data();
    void replayRefusesAPacketThatIsNoFrame();
    void replayRefuses_data();
    void replayRefuses();
    void readsTheFilesOfEarlierBuilds_data();
    void readsTheFilesOfEarlierBuilds();
    void replaysTheTracesOfEarlierBuilds_data();
    void replaysTheTracesOfEarlierBuilds();
};

void TestReplay::decodesWorkedFrames_data() {
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("meaning");
    QTest::addColumn<QStringList>("fields");
    const auto row = [](const char* name, const char* hex, const char* meaning,
                        QStringList fields) {
        QTest::newRow(name) << QString::fromUtf8(hex) << QString::fromUtf8(meaning) << fields;
    };
    row("step angle", "FF AA 01 03 01 08 00 B4 00 6A",
        "步进角和细分数设定：设备 1，电机1，细分数 8，步进角 1.8",
        {"0-1\tFF AA\t帧头", "2\t01\t设备地址 1", "3\t03\t电机1",
         "4\t01\t命令码 01：步进角和细分数设定", "5-6\t08 00\t细分数 8", "7\tB4\t步进角 1.8",
         "8\t00\t未用", "9\t6A\t校验和：正确"});
    row("distance, no blanks", "ffaa01030340060000f6",
        "运行距离设定：设备 1，电机1，运行距离 1600 脉冲",
        {"5-7\t40 06 00\t运行距离 1600 脉冲", "9\tF6\t校验和：正确"});
    row("distance 100000", "FF AA 01 03 03 A0 86 01 00 D7",
        "运行距离设定：设备 1，电机1，运行距离 100000 脉冲",
        {"5-7\tA0 86 01\t运行距离 100000 脉冲"});
    row("speed, motor 2", "FF AA 01 04 05 2C 01 E8 03 CB",
        "加减频率和运行速度设定：设备 1，电机2，加减频率 300 HZ，运行速度 1000 RPM",
        {"3\t04\t电机2", "5-6\t2C 01\t加减频率 300 HZ", "7-8\tE8 03\t运行速度 1000 RPM"});
    row("start frequency", "FF AA 01 03 04 01 32 00 00 E4",
        "运行方向和启动频率设定：设备 1，电机1，运行方向 正向，启动频率 50",
        {"5\t01\t运行方向 正向", "6-7\t32 00\t启动频率 50"});
    row("read IN1 IN2", "FF AA 01 00 0C 05 09 00 00 C4", "读取IN1\\IN2：设备 1",
        {"5\t05\t输入输出选择码", "6\t09\t功能 9：读取IN1\\IN2", "9\tC4\t校验和：正确"});
    row("set ID", "FF AA BD 05 00 00 00 00 00 6B", "设定ID：新ID 5",
        {"2\tBD\t设定ID标记", "3\t05\t新ID 5", "4\t00\t命令码 00：设定ID",
         "5-8\t00 00 00 00\t未用"});
    row("read ID", "FF AA BE 00 00 00 00 00 00 67", "读取ID",
        {"2\tBE\t读取ID标记", "9\t67\t校验和：正确"});
    // An ID marker for the address: the board reads byte 2 first.
    row("stop to 189", "FF AA BD 03 06 00 00 00 00 6F",
        "停止：设备 189，电机1。地址 189 是设定ID帧的标记，板子会把这一帧当作设定ID：新ID 3",
        {"2\tBD\t设备地址 189：设定ID帧的标记，板子会当作设定ID", "4\t06\t命令码 06：停止"});
    row("save to 190", "FF AA BE 03 0E 00 00 00 00 78",
        "数据保存：设备 190，电机1。地址 190 是读取ID帧的标记，板子会把这一帧当作读取ID",
        {"2\tBE\t设备地址 190：读取ID帧的标记，板子会当作读取ID"});
    row("read data", "FF AA 01 03 0F 00 00 00 00 BC", "数据读取：设备 1，电机1",
        {"4\t0F\t命令码 0F：数据读取", "9\tBC\t校验和：正确"});
    row("checksum wrong", "FF AA 01 03 0F 00 00 00 00 BD", "数据读取：设备 1，电机1",
        {"9\tBD\t校验和：错误，应为 BC"});
    row("distance acknowledged", "FF EF 01 03 03 00 00", "确认：运行距离设定",
        {"0-1\tFF EF\t应答头", "2-3\t01 03\t主机不读取", "4\t03\t命令码 03：运行距离设定",
         "5-6\t00 00\t主机不读取"});
    row("device ID and acknowledgement", "FF EF BE 05 03 00 00", "确认：运行距离设定；设备ID：5",
        {"2\tBE\t读取ID标记", "3\t05\t设备ID 5"});
    row("IN3 active", "FF EF 01 00 0C 08 0F", "IN3 有效，IN4 无效",
        {"4\t0C\t命令码 0C：读取IN3\\IN4", "5\t08\t功能 8：读取IN3\\IN4",
         "6\t0F\tIN3 有效，IN4 无效"});
    row("readout", kReadout,
        "参数读出：电机1 细分数 8，步进角 1.8，运行距离 1600，正向，启动频率 50，加减频率 20，"
        "运行速度 200，运行模式 0（模式1），停止模式 1，回零 0，模式5触发方式 0；电机2 细分数 8，"
        "步进角 1.8，运行距离 1600，正向，启动频率 50，加减频率 20，运行速度 200，"
        "运行模式 0（模式1），停止模式 1，回零 0，模式5触发方式 0；设备ID 1",
        {"7-8\t08 00\t电机1 细分数 8", "9\tB4\t电机1 步进角 1.8", "10-13\t00 00 00 00\t主机不读取",
         "14-16\t40 06 00\t电机1 运行距离 1600 脉冲", "18\t01\t电机1 运行方向 正向",
         "23-24\tC8 00\t电机1 运行速度 200 RPM", "28\t01\t电机1 停止模式 1", "31\t01\t设备ID 1",
         "53-54\tC8 00\t电机2 运行速度 200 RPM", "61-66\t01 00 00 00 00 00\t主机不读取"});
}

// Each frame and answer as the record words it, then every byte in a field of its own words.
void TestReplay::decodesWorkedFrames() {
    QFETCH(QString, hex);
    QFETCH(QString, meaning);
    QFETCH(QStringList, fields);
    const CtlRun run = ctl({QStringLiteral("decode"), hex});
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    // A failed QVERIFY2 returns from the test, so this check also keeps the indexing of lines[0]
    // and lines[1] below within the list.
    QVERIFY2(lines.size() > 2, qPrintable(described(run)));
    // The first line repeats the input in one normal form, upper case with single blanks.
    // QByteArray::fromHex skips characters that are not hexadecimal digits, so the expectation is
    // the same for spaced and unspaced rows.
    QCOMPARE(lines[0],
             QString::fromLatin1(QByteArray::fromHex(hex.toLatin1()).toHex(' ').toUpper()));
    QCOMPARE(lines[1], meaning);
    for (const QString& field : fields) {
        QVERIFY2(lines.contains(QStringLiteral("  ") + field), qPrintable(field + u'\n' + run.out));
    }
    // Every byte stands in exactly one field.
    int next = 0;
    // Captures the first byte of a field and, if the field spans several, the last one. A field of
    // a single byte is printed without a range.
    static const QRegularExpression span(QStringLiteral("^  (\\d+)(?:-(\\d+))?\\t"));
    for (const QString& line : lines.mid(2)) {
        const QRegularExpressionMatch match = span.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        // Each field must begin where the one before it ended, which rules out both gaps and
        // overlaps. After "5-6" the next is 7; after "7", with no second capture, it is 8.
        QCOMPARE(match.captured(1).toInt(), next);
        next = (match.hasCaptured(2) ? match.captured(2) : match.captured(1)).toInt() + 1;
    }
    // The loop alone would accept output that stops early; this ties the end of the last field to
    // the length of the input.
    QCOMPARE(next, QByteArray::fromHex(hex.toLatin1()).size());
    // Only the frame whose checksum is wrong is status 1.
    QCOMPARE(run.status, QTest::currentDataTag() == QLatin1String("checksum wrong") ? 1 : 0);
}

// Several frames and answers in one stream, found wherever they stand: an answer named by the
// frame before it, a frame whose checksum is wrong, bytes that are neither, an answer cut off.
void TestReplay::decodesSeveralAtOnce() {
    // The arguments form one stream of five items: a frame of 10 bytes, an answer of 7, a second
    // frame of 10, two stray bytes, and 5 bytes of an answer cut off. The last three share one
    // argument, so the boundaries have to be found in the bytes themselves.
    const CtlRun run = ctl({"--json", "decode", "FF AA 01 03 09 00 00 00 00 B6", "ffef0103090000",
                            "ffaa01030e00000000bc 12 34 ffef01030f"});
    QCOMPARE(run.status, 1);
    const QList<QJsonObject> items = jsonLines(run.out);
    QCOMPARE(items.size(), 5);
    QCOMPARE(items[0].value("kind").toString(), QStringLiteral("frame"));
    QCOMPARE(items[0].value("meaning").toString(), QStringLiteral("运行：设备 1，电机1"));
    QCOMPARE(items[0].value("checksum").toObject().value("ok"), QJsonValue(true));
    QCOMPARE(items[1].value("kind").toString(), QStringLiteral("answer"));
    QCOMPARE(items[1].value("meaning").toString(), QStringLiteral("应答：运行"));
    QCOMPARE(items[1].value("whole"), QJsonValue(true));
    // The sum of the frame's first nine bytes is BB modulo 256, but BC was given.
    QCOMPARE(items[2].value("checksum").toObject(),
             (QJsonObject{{"ok", false}, {"expected", "BB"}}));
    // All ten bytes are present, yet the wrong checksum is enough to make the frame not whole.
    QCOMPARE(items[2].value("whole"), QJsonValue(false));
    QCOMPARE(items[3].value("kind").toString(), QStringLiteral("other"));
    QCOMPARE(items[3].value("hex").toString(), QStringLiteral("12 34"));
    QCOMPARE(items[4].value("meaning").toString(), QStringLiteral("不完整的应答：5 字节"));
    const QJsonArray fields = items[0].value("fields").toArray();
    // In JSON the positions are numbers, and a field of one byte still has both, with first equal
    // to last.
    QCOMPARE(fields.last().toObject(), (QJsonObject{{"first", 9},
                                                    {"last", 9},
                                                    {"hex", "B6"},
                                                    {"meaning", QStringLiteral("校验和：正确")}}));
}

// A record's rows with their time and direction, in the record's own words; hexadecimal text
// from a file or standard input as from the command line.
void TestReplay::decodesFilesAndStandardInput() {
    QTemporaryDir dir;
    const QDate day(2026, 3, 4);
    // The third row has an empty byte column: an event of the connection, not traffic. Its two
    // adjacent tabs keep the column count at four.
    const QString record =
        written(dir, QStringLiteral("record.tsv"),
                columns(day) +
                    "10:00:00.100\t发送\tFF AA 01 03 0E 00 00 00 00 BB\t数据保存：设备 1，电机1\n"
                    "10:00:00.118\t接收\tFF EF 01 03 0E 00 00\t确认：数据保存\n"
                    "10:00:00.600\t—\t\t已关闭：串口 1 → /dev/pts/3\n");
    const CtlRun fromRecord = ctl({"decode", record});
    QVERIFY2(fromRecord.status == 0, qPrintable(described(fromRecord)));
    const QStringList lines = fromRecord.out.split(u'\n');
    QCOMPARE(lines[0], QStringLiteral("10:00:00.100\t发送\tFF AA 01 03 0E 00 00 00 00 BB"));
    QCOMPARE(lines[1], QStringLiteral("数据保存：设备 1，电机1"));
    QVERIFY2(fromRecord.out.contains(QStringLiteral("10:00:00.118\t接收\tFF EF 01 03 0E 00 00\n"
                                                    "确认：数据保存\n  0-1\tFF EF\t应答头")),
             qPrintable(fromRecord.out));
    // A row without bytes is passed through with its time, direction and meaning, and no field
    // lines follow it.
    QVERIFY(
        fromRecord.out.endsWith(QStringLiteral("10:00:00.600\t—\n已关闭：串口 1 → /dev/pts/3\n")));
    // Index 1 is the second row, the answer. QList::value gives an empty object when the list is
    // too short, so missing output shows up as a failed comparison and not as a read past the end.
    const QJsonObject json = jsonLines(ctl({"--json", "decode", record}).out).value(1);
    QCOMPARE(json.value("line").toInt(), 3);
    QCOMPARE(json.value("direction").toString(), QStringLiteral("接收"));
    // The first 23 characters reach exactly to the milliseconds. Whatever follows them is left out
    // of the comparison.
    QCOMPARE(json.value("time").toString().left(23), QStringLiteral("2026-03-04T10:00:00.118"));

    // This output is the reference for the other two sources: a file with CRLF line ends and
    // standard input with LF must give the same text, character for character.
    const CtlRun arguments = ctl({"decode", "ffaa01030e00000000bb", "ff ef 01 03 0e 00 00"});
    const QString hexFile = written(dir, QStringLiteral("pasted.txt"),
                                    "FF AA 01 03 0E 00 00 00 00 BB\r\nFF EF 01 03 0E 00 00\r\n");
    QCOMPARE(ctl({"decode", hexFile}).out, arguments.out);
    const CtlRun piped = ctl({"decode", "-"}, "ffaa01030e00000000bb\nffef01030e0000\n");
    QCOMPARE(piped.status, 0);
    QCOMPARE(piped.out, arguments.out);
}

// The error column holds a part of the message, which decodeRefusesBadInput looks for with
// contains. The input column is what the process gets on standard input.
void TestReplay::decodeRefusesBadInput_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing") << QStringList{"decode"} << QByteArray()
                             << QStringLiteral("decode 需要十六进制的字节");
    QTest::newRow("half a byte") << QStringList{"decode", "FF AA 0"} << QByteArray()
                                 << QStringLiteral(
                                        "decode 的参数无效：十六进制数字有 5 个，不成整字节");
    // With two arguments neither is opened as a file; they are read as digits. The a of "a.tsv" is
    // a valid one, so the first character to be refused is the dot.
    QTest::newRow("two files") << QStringList{"decode", "a.tsv", "b.tsv"} << QByteArray()
                               << QStringLiteral("“.”不是十六进制数字（文件只能给一个）");
    QTest::newRow("no such file") << QStringList{"decode", "/no/such/record.tsv"} << QByteArray()
                                  << QStringLiteral("无法读取 /no/such/record.tsv");
    QTest::newRow("odd count on stdin")
        << QStringList{"decode", "-"} << QByteArray("ffa") << QStringLiteral("十六进制数字有 3 个");
    QTest::newRow("text on stdin") << QStringList{"decode", "-"} << QByteArray("hello")
                                   << QStringLiteral("- 既不是通信记录也不是十六进制的字节");
    QTest::newRow("a record cut wrong")
        << QStringList{"decode", "-"} << columns(QDate(2026, 3, 4)) + "10:00:00.100\t发送\tFF AA\n"
        << QStringLiteral("-：第 2 行有 3 列，应为 4 列");
}

// Status 2 with the reason, nothing decoded; with --json the failure is a JSON object.
void TestReplay::decodeRefusesBadInput() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QString, error);
    const CtlRun run = ctl(arguments, input);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.out.isEmpty(), qPrintable(described(run)));
    QVERIFY2(run.err.contains(error), qPrintable(described(run)));
    // The same failure again in JSON: the reason now has to arrive on standard output, where the
    // plain run had to print nothing.
    const CtlRun json = ctl(QStringList{"--json"} + arguments, input);
    QCOMPARE(json.status, 2);
    QVERIFY2(jsonLines(json.out).value(0).value("error").toString().contains(error),
             qPrintable(described(json)));
}

// What a capture names (its interface, its comments) reaches the terminal with each control
// character escaped: none of it clears the screen, sets a title or breaks the lines; --json
// keeps it as it stands, JSON escaping it itself.
void TestReplay::decodeEscapesAFilesOwnText() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("named.pcapng"));
    Receive::CaptureFile capture;
    QString error;
    QVERIFY2(capture.open(path, QStringLiteral("tst_replay"), &error), qPrintable(error));
    Receive::RecordRow row;
    row.kind = Receive::RecordRow::Kind::Link;
    row.msecs = QDateTime::currentMSecsSinceEpoch();
    row.port = QStringLiteral("/dev/\x1b[2Jtty\nUSB0");
    row.note = QStringLiteral("已连接\x1b]0;title\x07\tok\x7f\u0085");
    QVERIFY(capture.write(row));
    const CtlRun run = ctl({"decode", path});
    QVERIFY2(run.status == 0, qPrintable(described(run)));
    for (const QChar c : run.out) {
        QVERIFY2(c == u'\n' || c == u'\t' || c.category() != QChar::Other_Control,
                 qPrintable(QString::number(c.unicode(), 16)));
    }
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].endsWith(QStringLiteral("\t/dev/\\x1B[2Jtty\\x0AUSB0\t—")),
             qPrintable(lines[0]));
    QCOMPARE(lines[1], QStringLiteral("已连接\\x1B]0;title\\x07\\x09ok\\x7F\\x85"));
    const QJsonObject json = jsonLines(ctl({"--json", "decode", path}).out).value(0);
    QCOMPARE(json.value("port").toString(), row.port);
    QCOMPARE(json.value("meaning").toString(), row.note);
}

// A session recorded by kerv-ctl's --trace, replayed against a board that answers as the
// recorded one, against one that kept another speed, and with that difference ignored.
void TestReplay::replaysAgainstBoards() {
    QTemporaryDir dir;
    const QString trace = dir.filePath(QStringLiteral("session.tsv"));
    QList<QByteArray> recorded;
    {
        // This board lives in the inner block alone, so it is gone before the replays start; the
        // trace file and the copied frames are what remains of the session.
        BoardProcess board;
        QVERIFY(!board.device().isEmpty());
        // The three commands are separate runs sharing one trace file, and the replay below finds
        // all five frames in it, so a later run has to add to the trace and not replace it.
        for (const QStringList& command : {QStringList{"set", "speed=300", "accel=20"},
                                           QStringList{"inputs"}, QStringList{"run"}}) {
            const CtlRun run =
                ctl(QStringList{"--port", board.device(), "--trace", trace} + command);
            QVERIFY2(run.status == 0, qPrintable(described(run)));
        }
        // The board is a process of its own and its report of a frame may trail the end of the ctl
        // run, hence the retries. The copy is taken once all five frames are there.
        QTRY_COMPARE_WITH_TIMEOUT(board.frames().size(), 5, kPatience);
        recorded = board.frames();
    }

    BoardProcess same;
    const CtlRun matching = ctl({"--port", same.device(), "replay", trace});
    QVERIFY2(matching.status == 0, qPrintable(described(matching)));
    QCOMPARE(matching.out, QStringLiteral("重放 5 帧：应答与记录全部相同\n"));
    // Equal answers alone would not prove that the right bytes were sent, so the frames this board
    // received are compared with those of the recording, order included.
    QTRY_COMPARE_WITH_TIMEOUT(same.frames(), recorded, kPatience);

    // This --ignore belongs to the board: it does not take over a new speed, so it still reports
    // 200 where the recording has 300. The --ignore of replay further down is a different option,
    // which leaves answers out of the comparison.
    BoardProcess other({"--ignore", "speed"});
    const CtlRun differing = ctl({"--port", other.device(), "replay", trace});
    QVERIFY2(differing.status == 1, qPrintable(described(differing)));
    const QStringList lines = differing.out.split(u'\n', Qt::SkipEmptyParts);
    // One differing frame takes five lines: a heading, the two answers, the differing bytes and
    // the field they belong to. The summary is the sixth.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], QStringLiteral("第 2 帧（记录第 4 行）数据读取：设备 1，电机1"));
    QVERIFY2(lines[1].startsWith(QStringLiteral("  记录中的应答：FF EF 01 03 0F")) &&
                 lines[1].contains(QStringLiteral("运行速度 300，")),
             qPrintable(lines[1]));
    QVERIFY2(lines[2].startsWith(QStringLiteral("  重放时的应答：FF EF 01 03 0F")) &&
                 lines[2].contains(QStringLiteral("运行速度 200，")),
             qPrintable(lines[2]));
    // 300 is 2C 01 and 200 is C8 00, so both bytes of the speed differ and both are listed.
    QCOMPARE(lines[3], QStringLiteral("  不同的字节：23、24"));
    QCOMPARE(lines[4],
             QStringLiteral("    23-24：电机1 运行速度 300 RPM → 电机1 运行速度 200 RPM"));
    QCOMPARE(lines[5], QStringLiteral("重放 5 帧：1 帧的应答与记录不同"));
    QVERIFY(differing.err.contains(QStringLiteral("1 帧的应答与记录不同")));

    const QJsonObject json =
        jsonLines(ctl({"--json", "--port", other.device(), "replay", trace}).out).value(0);
    QCOMPARE(json.value("status").toInt(), 1);
    QCOMPARE(json.value("frames").toInt(), 5);
    const QJsonObject difference = json.value("differences").toArray().first().toObject();
    QCOMPARE(difference.value("frame").toInt(), 2);
    QCOMPARE(difference.value("bytes").toArray(), (QJsonArray{23, 24}));
    QCOMPARE(difference.value("request").toObject().value("hex").toString(),
             QStringLiteral("FF AA 01 03 0F 00 00 00 00 BC"));
    QVERIFY(difference.value("replayed")
                .toObject()
                .value("hex")
                .toString()
                .contains(QStringLiteral("C8 00")));

    // The speed's bytes of the readout, the whole readout, or those bytes of every answer.
    for (const char* ignore : {"数据读取@23-24", "0x0F", "@20,23-24"}) {
        const CtlRun run =
            ctl({"--port", other.device(), "replay", "--ignore", QString::fromUtf8(ignore), trace});
        QVERIFY2(run.status == 0, qPrintable(QString::fromUtf8(ignore) + described(run)));
    }
    // Leaving out a whole answer is reported in the summary with its count, so that a match
    // reached this way can be told from a full one.
    const CtlRun ignored = ctl({"--port", other.device(), "replay", "--ignore", "数据读取", trace});
    QCOMPARE(ignored.out,
             QStringLiteral("重放 5 帧：应答与记录全部相同（1 帧的应答按 --ignore 未比较）\n"));
    // Another command's bytes leave the readout compared.
    QCOMPARE(ctl({"--port", other.device(), "replay", "--ignore", "运行@23-24", trace}).status, 1);
}

// A session captured by kerv-ctl's --trace FILE.pcapng: replayed as a text record is, its
// frames named by packet; decoded, and cut inside its last packet, decoded up to the one before.
void TestReplay::replaysAndDecodesACapture() {
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("session.pcapng"));
    QString recordedOn;
    {
        BoardProcess board;
        // Kept because the board goes away with the block, while the capture has to name the port
        // it was recorded on.
        recordedOn = board.device();
        const CtlRun run =
            ctl({"--port", board.device(), "--trace", capture, "set", "speed=300", "accel=20"});
        QVERIFY2(run.status == 0, qPrintable(described(run)));
    }
    BoardProcess same;
    const CtlRun matching = ctl({"--port", same.device(), "replay", capture});
    QVERIFY2(matching.status == 0, qPrintable(described(matching)));
    QCOMPARE(matching.out, QStringLiteral("重放 2 帧：应答与记录全部相同\n"));
    BoardProcess other({"--ignore", "speed"});
    const CtlRun differing = ctl({"--port", other.device(), "replay", capture});
    QCOMPARE(differing.status, 1);
    QVERIFY2(differing.out.startsWith(
                 QStringLiteral("第 2 帧（捕获第 3 个包）数据读取：设备 1，电机1\n")),
             qPrintable(differing.out));

    const QList<QJsonObject> packets = jsonLines(ctl({"--json", "decode", capture}).out);
    // Two frames and their two answers make one packet each.
    QCOMPARE(packets.size(), 4);
    QCOMPARE(packets[2].value("packet").toInt(), 3);
    QCOMPARE(packets[2].value("port").toString(), recordedOn);
    QCOMPARE(packets[2].value("meaning").toString(), QStringLiteral("数据读取：设备 1，电机1"));
    QCOMPARE(packets[3].value("kind").toString(), QStringLiteral("answer"));
    // The decoded answer must show the speed that was set: 2C 01 is 0x012C, or 300.
    QVERIFY(packets[3].value("fields").toArray().contains(
        QJsonObject{{"first", 23},
                    {"last", 24},
                    {"hex", "2C 01"},
                    {"meaning", QStringLiteral("电机1 运行速度 300 RPM")}}));

    QFile file(capture);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    // Dropping the last ten bytes damages the fourth packet and leaves the three before it intact.
    // The decode is still a success with status 0; the note about the shortened reading goes to
    // the error output.
    const QString cut = written(dir, QStringLiteral("cut.pcapng"), whole.chopped(10));
    const CtlRun partial = ctl({"--json", "decode", cut});
    QCOMPARE(partial.status, 0);
    QCOMPARE(jsonLines(partial.out).size(), 3);
    QVERIFY2(partial.err.contains(QStringLiteral("只读取了此前的 3 个包")),
             qPrintable(partial.err));
}

// The console's saved record (no port column): its frames go out at their recorded spacing,
// and a frame that got no answer then but gets one now is a difference. --fast does not wait.
void TestReplay::replaysAConsoleRecordAtItsSpacing() {
    QTemporaryDir dir;
    const QDate day(2026, 3, 4);
    // The second frame was sent 1500 ms after the first. The last row repeats that frame's bytes
    // under the direction —, which records that no answer came.
    const QString record = written(
        dir, QStringLiteral("record.tsv"),
        columns(day) +
            "10:00:00.100\t发送\tFF AA 01 03 0E 00 00 00 00 BB\t数据保存：设备 1，电机1\n"
            "10:00:00.118\t接收\tFF EF 01 03 0E 00 00\t确认：数据保存\n"
            "10:00:01.600\t发送\tFF AA BE 00 00 00 00 00 00 67\t读取ID\n"
            "10:00:02.100\t—\tFF AA BE 00 00 00 00 00 00 67\t无应答：读取ID（等了 500 毫秒）\n");
    BoardProcess board;
    const CtlRun run = ctl({"--port", board.device(), "replay", record});
    QVERIFY2(run.status == 1, qPrintable(described(run)));
    // The recorded gap is 1500 ms; 50 ms are allowed for imprecise timing. Without the wait the
    // run would end far sooner.
    QVERIFY2(run.msecs >= 1450, qPrintable(QString::number(run.msecs)));
    // The board answers with its ID 1 where the record has no answer. An answer too many counts as
    // a plain difference, so the status is 1.
    QVERIFY2(run.out.startsWith(QStringLiteral("第 2 帧（记录第 4 行）读取ID\n"
                                               "  记录中的应答：无应答\n"
                                               "  重放时的应答：FF EF BE 01")),
             qPrintable(run.out));
    QTRY_COMPARE_WITH_TIMEOUT(board.frames(),
                              (QList<QByteArray>{QByteArray::fromHex("ffaa01030e00000000bb"),
                                                 QByteArray::fromHex("ffaabe00000000000067")}),
                              kPatience);

    // An hour between the frames: --fast sends the second once the first is answered.
    const QString hour =
        written(dir, QStringLiteral("hour.tsv"),
                columns(day) +
                    "10:00:00.100\t发送\tFF AA 01 03 0E 00 00 00 00 BB\t数据保存：设备 1，电机1\n"
                    "10:00:00.118\t接收\tFF EF 01 03 0E 00 00\t确认：数据保存\n"
                    "11:00:00.100\t发送\tFF AA 01 03 0E 00 00 00 00 BB\t数据保存：设备 1，电机1\n"
                    "11:00:00.118\t接收\tFF EF 01 03 0E 00 00\t确认：数据保存\n");
    // At the recorded spacing this replay would take an hour. Both frames must still be sent and
    // their answers compared, as the summary shows.
    const CtlRun fast = ctl({"--port", board.device(), "replay", "--fast", hour});
    QVERIFY2(fast.status == 0, qPrintable(described(fast)));
    QCOMPARE(fast.out, QStringLiteral("重放 2 帧：应答与记录全部相同\n"));
}

// Every recorded answer missing: status 3, as for any answer that does not come.
void TestReplay::replayWithASilentBoard() {
    QTemporaryDir dir;
    const QString record =
        written(dir, QStringLiteral("record.tsv"),
                columns(QDate(2026, 3, 4)) +
                    "10:00:00.100\t发送\tFF AA 01 03 0E 00 00 00 00 BB\t数据保存：设备 1，电机1\n"
                    "10:00:00.118\t接收\tFF EF 01 03 0E 00 00\t确认：数据保存\n");
    BoardProcess board({"--silent"});
    // A timeout of 100 ms keeps the wait for an answer that will not come short.
    const CtlRun run = ctl({"--port", board.device(), "--timeout", "100", "replay", record});
    // The missing answer is also a difference, but status 3 takes precedence over status 1. The
    // opposite case, an answer where the record has none, gives 1 in
    // replaysAConsoleRecordAtItsSpacing.
    QVERIFY2(run.status == 3, qPrintable(described(run)));
    QVERIFY(run.out.contains(QStringLiteral("  重放时的应答：无应答\n")));
    QVERIFY(run.err.contains(QStringLiteral("其中 1 帧在记录中有应答、重放时没有")));
}

// A board that answers in 150 ms, slower than the line's turn that a command without a defined
// answer leaves: the answers the record holds to those commands too are waited for, up to
// --timeout, before replay reports none.
void TestReplay::replayWaitsForASlowBoard() {
    QTemporaryDir dir;
    const QString trace = dir.filePath(QStringLiteral("session.tsv"));
    {
        BoardProcess board;
        for (const QStringList& command :
             {QStringList{"run"}, QStringList{"led", "on"}, QStringList{"params"}}) {
            const CtlRun run =
                ctl(QStringList{"--port", board.device(), "--trace", trace} + command);
            QVERIFY2(run.status == 0, qPrintable(described(run)));
        }
    }
    BoardProcess slow({"--delay", "150"});
    const CtlRun run = ctl({"--port", slow.device(), "--timeout", "2000", "replay", trace});
    QVERIFY2(run.status == 0, qPrintable(described(run)));
    QCOMPARE(run.out, QStringLiteral("重放 3 帧：应答与记录全部相同\n"));
}

void TestReplay::replayRefusesAPacketThatIsNoFrame_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("1 byte") << QByteArray::fromHex("ff");
    QTest::newRow("3 bytes") << QByteArray::fromHex("ffaa01");
    QTest::newRow("50 bytes") << QByteArray::fromHex("ffaa01030e00000000bb") + QByteArray(40, 'x');
    QTest::newRow("checksum wrong") << QByteArray::fromHex("ffaa01030e00000000bc");
}

// A capture's "sent" packet that is not one whole frame: status 2 and nothing sent, as for a
// text record's line, however the rest of the capture stands.
void TestReplay::replayRefusesAPacketThatIsNoFrame() {
    QFETCH(QByteArray, sent);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("changed.pcapng"));
    Receive::CaptureFile capture;
    QString error;
    QVERIFY2(capture.open(path, QStringLiteral("tst_replay"), &error), qPrintable(error));
    const QByteArray save = QByteArray::fromHex("ffaa01030e00000000bb");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    using Kind = Receive::RecordRow::Kind;
    const QList<Receive::RecordRow> rows{
        {now, Kind::Sent, save, {}, {}, save.size()},
        {now + 20, Kind::Answer, QByteArray::fromHex("ffef01030e0000"), save, {}, 7},
        {now + 100, Kind::Sent, sent, {}, {}, sent.size()},
    };
    for (Receive::RecordRow row : rows) {
        row.port = QStringLiteral("/dev/ttyUSB0");
        QVERIFY(capture.write(row));
    }
    BoardProcess board;
    const CtlRun run = ctl({"--port", board.device(), "replay", path});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(QStringLiteral("捕获第 3 个包发送的字节不是一帧")),
             qPrintable(described(run)));
    QTest::qWait(200);
    QCOMPARE(board.frames(), QList<QByteArray>());
}

void TestReplay::replayRefuses_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("error");
    // This form of the record has a fifth column, the port, between time and direction. Both
    // frames are alike and sent at the same time, so the port is the one thing that tells them
    // apart.
    const QByteArray twoPorts =
        "时间（2026-03-04）\t串口\t方向\t字节（十六进制）\t含义\n"
        "10:00:00.100\t1\t发送\tFF AA 01 03 0E 00 00 00 00 BB\t数据保存：设备 1，电机1\n"
        "10:00:00.100\t2\t发送\tFF AA 01 03 0E 00 00 00 00 BB\t数据保存：设备 1，电机1\n";
    // Frames of two ports cannot go to the single port of a replay, so the message lists the ports
    // found and asks for --from.
    QTest::newRow("two ports") << QStringList{"replay", "-"} << twoPorts
                               << QStringLiteral("记录中有 2 个串口发送的帧（1、2）：请用 --from");
    QTest::newRow("a port not there") << QStringList{"replay", "--from", "3", "-"} << twoPorts
                                      << QStringLiteral("记录中没有串口 3 发送的帧");
    // The record is well formed, but its one row has no bytes, which leaves nothing to send.
    QTest::newRow("no frames") << QStringList{"replay", "-"}
                               << columns(QDate(2026, 3, 4)) + "10:00:00.000\t—\t\t已连接\n"
                               << QStringLiteral("记录中没有发送的帧");
    // decode accepts these same bytes. A replay needs to know which bytes were sent and when, and
    // bare hexadecimal text says neither.
    QTest::newRow("hex, not a record")
        << QStringList{"replay", "-"} << QByteArray("ffaa01030e00000000bb")
        << QStringLiteral("-：既不是通信记录也不是 pcapng 捕获文件");
    QTest::newRow("--fast elsewhere") << QStringList{"--fast", "save"} << QByteArray()
                                      << QStringLiteral("--fast、--ignore 和 --from 只用于 replay");
    QTest::newRow("--ignore unknown") << QStringList{"replay", "--ignore", "跳舞", "-"} << twoPorts
                                      << QStringLiteral("--ignore 跳舞 无效");
    QTest::newRow("--ignore empty") << QStringList{"replay", "--ignore", "", "-"} << twoPorts
                                    << QStringLiteral("--ignore  无效");
    // The readout is the longest answer in these tests, with 67 bytes numbered 0 to 66, so
    // position 67 is the first one outside it.
    QTest::newRow("--ignore past the readout") << QStringList{"replay", "--ignore", "@60-67", "-"}
                                               << twoPorts << QStringLiteral("字节位置“60-67”");
}

// Status 2 before any port is opened (the port given does not exist).
void TestReplay::replayRefuses() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, record);
    QFETCH(QString, error);
    // Since the port does not exist, a run that tried to open it first would fail for that reason,
    // and the expected message would be missing. The record arrives through standard input, which
    // the "-" in the arguments stands for.
    const CtlRun run = ctl(QStringList{"--port", "/dev/kerv-no-such-device"} + arguments, record);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(error), qPrintable(described(run)));
}

void TestReplay::readsTheFilesOfEarlierBuilds_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("rows");
    const QString save = fixture("console-save.txt");
    QTest::newRow("console's saved record") << save << textRows(save);
    QTest::newRow("saved on Windows (BOM, CRLF)")
        << fixture("console-save-windows.txt") << textRows(save);
    // The capture keeps the record's rows; the line's statistics are the text's alone.
    QTest::newRow("console's saved capture")
        << fixture("console-save.pcapng") << textRows(save, 14);
    const QString trace = fixture("kerv-ctl-trace.txt");
    QTest::newRow("kerv-ctl --trace text") << trace << textRows(trace);
    QTest::newRow("kerv-ctl --trace capture")
        << fixture("kerv-ctl-trace.pcapng") << textRows(trace);
}

// Files the programs wrote (checked in as they were) read back, by kerv-ctl decode, to the rows
// they hold: each row the kind, bytes and request that give the file's own words again (an
// echo, a late answer to the request that timed out, no answer, skipped and dropped bytes, the
// links' events and the line's statistics among them).
void TestReplay::readsTheFilesOfEarlierBuilds() {
    QFETCH(QString, file);
    QFETCH(QStringList, rows);
    QVERIFY(rows.size() > 10);
    const CtlRun run = ctl({"--json", "decode", file});
    // Each file holds bytes that are no whole frame or answer (skipped, dropped): status 1.
    QVERIFY2(run.status == 1 && run.err.isEmpty(), qPrintable(described(run)));
    QStringList read;
    const bool capture = file.endsWith(QLatin1String(".pcapng"));
    for (const QJsonObject& row : jsonLines(run.out)) {
        // The console's capture names its port as its link events do; its text has no port.
        const QString port = capture && !file.contains(QLatin1String("kerv-ctl"))
                                 ? QString()
                                 : row.value("port").toString();
        read << QStringList{port, row.value("direction").toString(), row.value("hex").toString(),
                            row.value("meaning").toString()}
                    .join(u'\t');
    }
    QCOMPARE(read, rows);
}

void TestReplay::replaysTheTracesOfEarlierBuilds_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("text") << fixture("kerv-ctl-trace.txt");
    QTest::newRow("capture") << fixture("kerv-ctl-trace.pcapng");
}

// kerv-ctl's traces of an earlier build (against a board that echoes every frame and sent one
// stray byte) replayed against a board that answers alike: every frame sent again, every answer
// the recorded one.
void TestReplay::replaysTheTracesOfEarlierBuilds() {
    QFETCH(QString, file);
    BoardProcess board({"--echo"});
    const CtlRun run = ctl({"--port", board.device(), "replay", "--fast", file});
    QVERIFY2(run.status == 0, qPrintable(described(run)));
    QCOMPARE(run.out, QStringLiteral("重放 7 帧：应答与记录全部相同\n"));
}

// Provides main with a QCoreApplication, which the tests need for their processes and timers, and
// without a GUI, so they run on a machine with no display.
QTEST_GUILESS_MAIN(TestReplay)
#include "tst_replay.moc"
