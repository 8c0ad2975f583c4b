// SPDX-License-Identifier: MIT
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "receive/capture.h"
#include "receive/record.h"
#include "receive/recordreader.h"
#include "receive/recordsink.h"

#ifdef Q_OS_UNIX
#include "smalldisk.h"
#endif

namespace {

using Receive::CaptureContents;
using Receive::CaptureFile;
using Receive::RecordRow;
using Kind = RecordRow::Kind;

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// The name mixes Chinese characters and an arrow with ASCII, so a round trip through a file also
// shows that port names survive being encoded as bytes.
const QString kPort1 = QStringLiteral("串口 1 → /dev/ttyUSB0");
const QString kPort2 = QStringLiteral("/dev/pts/7");
constexpr qint64 kStart = 1'767'225'600'000'000;  // 2026-01-01 00:00:00 UTC, in microseconds

// The true length starts out equal to the kept bytes; a caller that needs a longer run overwrites
// it afterwards. Milliseconds come from the microseconds by integer division, so 18'123 µs after
// kStart becomes 18 ms after it.
RecordRow row(Kind kind, const QByteArray& bytes, qint64 usecs, const QString& port,
              const QString& note = {}, const QByteArray& request = {}) {
    RecordRow r;
    r.kind = kind;
    r.bytes = bytes;
    r.length = bytes.size();
    r.usecs = usecs;
    r.msecs = usecs / 1000;
    r.note = note;
    r.request = request;
    r.port = port;
    return r;
}

// One row of every kind, on two ports: what a session's record holds.
QList<RecordRow> session() {
    const QByteArray distance = hex("ffaa0103034006000055");
    const QByteArray run = hex("ffaa010309000000000b");
    // Stamped kStart + 7 although the row before it has kStart + 19'001. Times that run backwards
    // hold the reader to the order of the file, since sorting by time would make compareRows fail.
    RecordRow skipped = row(Kind::Skipped, QByteArray(67, '\x11'), kStart + 7, kPort1);
    skipped.length = 4000;  // a long run keeps its first bytes and its true length
    return {
        row(Kind::Link, {}, kStart, kPort1, QStringLiteral("已连接：") + kPort1),
        row(Kind::Sent, distance, kStart + 1, kPort1),
        row(Kind::Answer, hex("ffef0101030000"), kStart + 18'123, kPort1, {}, distance),
        row(Kind::Answer, hex("ffef0101090000"), kStart + 19'000, kPort1, {}, run),
        row(Kind::Answer, hex("ffef0101090000"), kStart + 19'001, kPort1),
        skipped,
        row(Kind::Dropped, hex("ffef01"), kStart + 8, kPort2),
        row(Kind::WriteFailed, run, kStart + 9, kPort2, QStringLiteral("（串口未打开）")),
        row(Kind::NoAnswer, distance, kStart + 500'000, kPort2, QStringLiteral("500"), distance),
        row(Kind::LateAnswer, hex("ffef0101030000"), kStart + 600'000, kPort2,
            QStringLiteral("500"), distance),
        row(Kind::Doubtful, {}, kStart + 600'001, kPort1, QStringLiteral("参数读出可疑")),
        row(Kind::Echo, distance, kStart + 600'002, kPort1),
    };
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failing QCOMPARE leaves this helper, so the check of the sizes keeps expected[i] in range. The
// port is taken from the captured row itself, beside its record row, and meaning() brings the
// request into the comparison, because an answer is named by what it answers.
void compareRows(const QList<Receive::CapturedRow>& got, const QList<RecordRow>& expected) {
    QCOMPARE(got.size(), expected.size());
    for (int i = 0; i < got.size(); ++i) {
        const RecordRow& g = got[i].row;
        const RecordRow& e = expected[i];
        QCOMPARE(g.kind, e.kind);
        QCOMPARE(g.bytes, e.bytes);
        QCOMPARE(g.length, e.length);
        QCOMPARE(g.usecs, e.usecs);
        QCOMPARE(g.msecs, e.msecs);
        QCOMPARE(g.note, e.note);
        QCOMPARE(got[i].port, e.port);
        QCOMPARE(g.meaning(), e.meaning());
        QCOMPARE(g.direction(), e.direction());
    }
}

}  // namespace

// One object, and so one temporary directory, serves the whole run. A file left by one test or
// data row is still there for the next, and opening an existing capture adds to it, so a test that
// wants a fresh file needs a name of its own.
class TestCapture : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and again before each of its data rows.
    void init() { QVERIFY(m_dir.isValid()); }

    void packetBlockAsTyped();
    void writtenRowsReadBack();
    void cutShortReadsUpToTheLastWholeBlock();
    void brokenFiles_data();
    void brokenFiles();
    void unknownPacketsPassedOver();
    void sinkByTheFilesName_data();
    void sinkByTheFilesName();
    void appendsASection();
    void appendsAfterACutBlock_data();
    void appendsAfterACutBlock();
#ifdef Q_OS_UNIX
    void fullDiskEndsOnAWholeBlock();
#endif

private:
    QString writeSession(const QString& name);

    QTemporaryDir m_dir;
};

// Writes session() through a CaptureFile that is destroyed on return, before the caller reads the
// file. Called again with the same name, it goes on in the existing file, which the appending
// tests rely on.
QString TestCapture::writeSession(const QString& name) {
    const QString path = m_dir.filePath(name);
    CaptureFile capture;
    QString error;
    // QVERIFY2 returns without a value when it fails, which a function returning a QString does
    // not allow; the lambda gives it a void function to leave. A failure ends the lambda alone,
    // and the loop below still runs.
    [&] {
        QVERIFY2(capture.open(path, QStringLiteral("kerv-ctl 0.1.0"), &error), qPrintable(error));
    }();
    for (const RecordRow& r : session()) {
        capture.write(r);
    }
    return path;
}

// The blocks as the pcapng format lays them out, typed by hand from it.
void TestCapture::packetBlockAsTyped() {
    // The time has a different value in each of its lower bytes, so swapped halves or a wrong byte
    // order would show: the high word 0x00000102 is written 02 01 00 00, the low word 0x03040506
    // is written 06 05 04 03.
    const RecordRow sent =
        row(Kind::Sent, hex("ffaa0103034006000055"), 0x0000'0102'0304'0506, QStringLiteral("COM3"));
    // The 17 bytes are 3 of version, kind and name length, 4 of "COM3" and 10 of the frame. Padded
    // to 20, they make up the 64 with 28 bytes before them, 8 of flags, 4 that end the options and
    // 4 for the repeated length.
    QCOMPARE(Receive::packetBlock(sent, 1, Receive::rowMicroseconds(sent)).toHex(' '),
             QByteArray("06 00 00 00 40 00 00 00 "              // EPB, 64 bytes
                        "01 00 00 00 02 01 00 00 06 05 04 03 "  // interface 1, time high, low
                        "11 00 00 00 11 00 00 00 "              // 17 bytes kept, 17 on the line
                        "01 01 04 43 4f 4d 33 "  // version 1, kind 1, the port "COM3"
                        "ff aa 01 03 03 40 06 00 00 55 00 00 00 "  // the frame, padding
                        "02 00 04 00 02 00 00 00 "                 // epb_flags: outbound
                        "00 00 00 00 40 00 00 00"));
    // An answer carries the request it answers after its port (none here); the note is a
    // comment.
    const RecordRow late =
        row(Kind::LateAnswer, hex("ffef01"), 0, {}, QStringLiteral("5"), hex("ffaa"));
    // Nine bytes are kept: version, kind, a port length of 0, a request length of 2, the two
    // request bytes and the three received ones. The sent row above has no request length, so
    // where the frame begins depends on the kind of the row.
    QCOMPARE(Receive::packetBlock(late, 0, 0).toHex(' '),
             QByteArray("06 00 00 00 40 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                        "09 00 00 00 09 00 00 00 "
                        "01 08 00 02 ff aa ff ef 01 00 00 00 "
                        "02 00 04 00 01 00 00 00 "  // inbound
                        "01 00 01 00 35 00 00 00 "  // opt_comment "5"
                        "00 00 00 00 40 00 00 00"));
    // 93 00 is link type 147, the one the reader insists on. Option 9 with the value 6 sets the
    // time unit to 10^-6 s, which must agree with the microseconds put into the packets.
    QCOMPARE(Receive::interfaceBlock(QStringLiteral("COM3")).toHex(' '),
             QByteArray("01 00 00 00 28 00 00 00 93 00 00 00 00 00 00 00 "
                        "02 00 04 00 43 4f 4d 33 09 00 01 00 06 00 00 00 "
                        "00 00 00 00 28 00 00 00"));
    // Eight bytes of FF mean that the section's length is not given, so blocks can be added
    // without going back to change the header. Option 4 carries the application's name.
    QCOMPARE(Receive::sectionHeaderBlock(QStringLiteral("k")).toHex(' '),
             QByteArray("0a 0d 0d 0a 28 00 00 00 4d 3c 2b 1a 01 00 00 00 "
                        "ff ff ff ff ff ff ff ff 04 00 01 00 6b 00 00 00 "
                        "00 00 00 00 28 00 00 00"));
}

void TestCapture::writtenRowsReadBack() {
    const QString path = writeSession(QStringLiteral("session.pcapng"));
    const CaptureContents read = Receive::readCaptureFile(path);
    QVERIFY2(read.ok(), qPrintable(read.reason));
    QCOMPARE(read.application, QStringLiteral("kerv-ctl 0.1.0"));
    compareRows(read.rows, session());
    // The answers keep what they answer: the record names them by it.
    QCOMPARE(read.rows[3].row.meaning(), QStringLiteral("应答：运行"));
    // Same bytes as row 3 but written without a request, so the two differ in meaning only through
    // the request stored in the file.
    QCOMPARE(read.rows[4].row.meaning(), QStringLiteral("未识别的应答"));
    // The 500 ms come from the row's note and the name of the setting from its request, so both
    // must have survived the file.
    QVERIFY(read.rows[9].row.meaning().startsWith(
        QStringLiteral("迟到的应答（“运行距离设定”已等了 500 毫秒）")));
    // The suffix counts in any mix of capitals, and only at the end of the name.
    QVERIFY(Receive::isCapturePath(QStringLiteral("a/b.PcapNG")));
    QVERIFY(!Receive::isCapturePath(QStringLiteral("a/pcapng.txt")));
}

// A capture cut anywhere inside its last block (a crash while it was written) is read up to
// the block before, and says where it ends.
void TestCapture::cutShortReadsUpToTheLastWholeBlock() {
    const QByteArray whole = contents(writeSession(QStringLiteral("cut.pcapng")));
    const QList<RecordRow> rows = session();
    // The interface number and the time have fixed widths in a packet block, so zeros for both
    // give the same size as the block really written. What remains is the offset at which the last
    // block begins.
    const qsizetype last = whole.size() - Receive::packetBlock(rows.last(), 0, 0).size();
    for (qsizetype cut = last; cut < whole.size(); ++cut) {
        const CaptureContents read = Receive::readCapture(QByteArrayView(whole).first(cut));
        QCOMPARE(read.rows.size(), rows.size() - 1);
        // A cut exactly between two blocks leaves a shorter but whole capture, which is no error.
        if (cut == last) {
            QVERIFY(read.ok());
        } else {
            // The offset reported is where the incomplete block starts, not where the bytes run
            // out, so it stays the same for every cut inside the block.
            QCOMPARE(read.brokenAt, std::optional<qint64>(last));
            QVERIFY2(read.reason.contains(QString::number(last)), qPrintable(read.reason));
        }
    }
}

// Each row gives the offset of the block at which reading must stop. The header and interface
// blocks here are 40 bytes each, so a bad interface is reported at 40 and a bad packet after it at
// 80.
void TestCapture::brokenFiles_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("reason");
    const QByteArray shb = Receive::sectionHeaderBlock(QStringLiteral("k"));
    const QByteArray idb = Receive::interfaceBlock(QStringLiteral("COM1"));
    const QByteArray packet = Receive::packetBlock(row(Kind::Sent, hex("ffaa"), 0, {}), 0, 0);
    QByteArray otherLink = idb;
    // Byte 8 is the low byte of the link type, right after the block's type and length.
    otherLink[8] = 1;  // Ethernet
    QByteArray badTrailer = packet;
    // The low byte of the trailing length; the leading length stays right, so the two disagree.
    badTrailer[badTrailer.size() - 4] = 0;
    QByteArray portTooLong = packet;
    // Byte 30 is the length of the port's name, after 28 bytes of block fields, the version and
    // the kind. Only the two frame bytes follow it, fewer than the 5 claimed.
    portTooLong[30] = 5;  // a port's name longer than the packet holds
    QByteArray hugeOnLine = packet;
    // Bytes 24 to 27 hold the length on the line, low byte first: f3 ff ff ff is 0xFFFFFFF3, the
    // 4294967283 expected in the reason.
    hugeOnLine.replace(24, 4, QByteArray::fromHex("f3ffffff"));  // nearly 4 GiB on the line
    QTest::newRow("text") << QByteArray("时间\t方向\n") << qint64(0) << 0
                          << QStringLiteral("没有节头");
    QTest::newRow("empty") << QByteArray() << qint64(0) << 0 << QStringLiteral("空文件");
    QTest::newRow("other link type")
        << shb + otherLink << qint64(shb.size()) << 0 << QStringLiteral("链路类型是 1，不是 147");
    QTest::newRow("no interface") << shb + packet << qint64(shb.size()) << 0
                                  << QStringLiteral("不存在的接口 0");
    QTest::newRow("port cut off") << shb + idb + portTooLong << qint64(shb.size() + idb.size()) << 0
                                  << QStringLiteral("缺少串口名");
    QTest::newRow("length on the line past any row")
        << shb + idb + hugeOnLine << qint64(shb.size() + idb.size()) << 0
        << QStringLiteral("原长度 4294967283 不可能");
    QTest::newRow("lengths differ") << shb + idb + badTrailer << qint64(shb.size() + idb.size())
                                    << 0 << QStringLiteral("首尾长度不一致");
}

void TestCapture::brokenFiles() {
    QFETCH(QByteArray, data);
    const CaptureContents read = Receive::readCapture(data);
    // No real offset is -1, so a file wrongly taken as whole fails here.
    QTEST(read.brokenAt.value_or(-1), "offset");
    QTEST(int(read.rows.size()), "rows");
    QFETCH(QString, reason);
    QVERIFY2(read.reason.contains(reason), qPrintable(read.reason));
}

// A second run with the same file adds a section; a file of anything else is left alone.
// A packet of a pseudo-header version or a row kind of a later program is passed over; the
// packets after it are read.
void TestCapture::unknownPacketsPassedOver() {
    const QByteArray shb = Receive::sectionHeaderBlock(QStringLiteral("k"));
    const QByteArray idb = Receive::interfaceBlock(QStringLiteral("COM1"));
    const RecordRow sent = row(Kind::Sent, hex("ffaa0103034006000055"), 0, QStringLiteral("COM1"));
    const QByteArray packet = Receive::packetBlock(sent, 0, 0);
    QByteArray laterVersion = packet;
    // Bytes 28 and 29 are the version and the kind. The block's lengths stay correct, which lets
    // the reader step over a packet it cannot interpret.
    laterVersion[28] = char(Receive::Pcapng::kPseudoHeaderVersion + 1);
    QByteArray unknownKind = packet;
    unknownKind[29] = char(200);
    const CaptureContents read =
        Receive::readCapture(shb + idb + laterVersion + unknownKind + packet);
    QVERIFY2(read.ok(), qPrintable(read.reason));
    QCOMPARE(read.rows.size(), 1);
    QCOMPARE(read.rows[0].row.bytes, sent.bytes);
    QCOMPARE(read.rows[0].port, QStringLiteral("COM1"));
}

void TestCapture::sinkByTheFilesName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("capture");
    QTest::newRow("pcapng") << "trace.pcapng" << true;
    // Another name than the first row's: on Windows the two would be one file.
    QTest::newRow("suffix in capitals") << "CAPITALS.PCAPNG" << true;
    QTest::newRow("text") << "trace.txt" << false;
    QTest::newRow("pcapng inside the name") << "pcapng.log" << false;
}

// The one choice of the console's and kerv-ctl's --trace and of the record window's save: a
// capture for a name ending in .pcapng, the record's text for any other.
void TestCapture::sinkByTheFilesName() {
    QFETCH(QString, name);
    QFETCH(bool, capture);
    const QList<RecordRow> rows = session();
    const QString traced = m_dir.filePath(name);
    QString error;
    {
        // The enclosing scope destroys the sink before the file is read back, so the checks below
        // do not depend on anything it might still hold.
        const std::unique_ptr<Receive::RecordSink> sink =
            Receive::openRecordSink(traced, true, &error);
        QVERIFY2(sink, qPrintable(error));
        for (const RecordRow& r : rows) {
            QVERIFY(sink->write(r));
        }
    }
    Receive::TrafficRecord record;
    for (const RecordRow& r : rows) {
        record.add(r);
    }
    record.publish();
    // The prefix leaves the ending as it was, so the same format must be chosen again, and it
    // keeps the save off the traced file.
    const QString saved = m_dir.filePath(QStringLiteral("saved-") + name);
    // An empty optional means that the save succeeded.
    QCOMPARE(Receive::saveRecordFile(saved, record), std::nullopt);
    for (const QString& path : {traced, saved}) {
        const QByteArray data = contents(path);
        const CaptureContents read = Receive::readCapture(data);
        QCOMPARE(read.ok(), capture);
        // Each file must be recognised by exactly one of the two readers, whatever its name
        // suggests.
        QCOMPARE(Receive::isRecordText(data), !capture);
        if (capture) {
            QCOMPARE(read.rows.size(), rows.size());
        }
    }
}

void TestCapture::appendsASection() {
    const QString path = writeSession(QStringLiteral("twice.pcapng"));
    // Interface numbers count afresh in each pcapng section, so the rows of the second one get the
    // right ports only if the reader drops the first section's interfaces.
    writeSession(QStringLiteral("twice.pcapng"));
    const CaptureContents read = Receive::readCaptureFile(path);
    QVERIFY2(read.ok(), qPrintable(read.reason));
    compareRows(read.rows, session() + session());

    // The name ends in .pcapng but the content is text: open() has to judge by the bytes already
    // there.
    const QString text = m_dir.filePath(QStringLiteral("record.pcapng"));
    QFile file(text);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("时间\n");
    file.close();
    CaptureFile capture;
    QString error;
    QVERIFY(!capture.open(text, QStringLiteral("k"), &error));
    QVERIFY2(error.contains(QStringLiteral("不是 pcapng")), qPrintable(error));
    QCOMPARE(contents(text), QByteArray("时间\n"));
}

void TestCapture::appendsAfterACutBlock_data() {
    QTest::addColumn<int>("cut");
    const RecordRow last = session().last();
    // The cut is counted in bytes from the end of the file, so the first row leaves 5 bytes of the
    // block: its type and one byte of its length.
    const int lastBlock = int(Receive::packetBlock(last, 0, Receive::rowMicroseconds(last)).size());
    QTest::newRow("in its header") << lastBlock - 5;
    QTest::newRow("in its body") << lastBlock / 2;
    QTest::newRow("its last byte") << 1;
}

// A capture whose last block a crash cut short is cut back to its last whole block before the
// next section goes after it, so that every section stays readable; one broken elsewhere is
// refused and left as it was.
void TestCapture::appendsAfterACutBlock() {
    QFETCH(int, cut);
    // A name for each cut, since a file left by an earlier row would be continued instead of
    // started.
    const QString name = QStringLiteral("cut-%1.pcapng").arg(cut);
    const QString path = writeSession(name);
    QFile file(path);
    QVERIFY(file.resize(file.size() - cut));
    writeSession(name);
    const CaptureContents read = Receive::readCaptureFile(path);
    QVERIFY2(read.ok(), qPrintable(read.reason));
    // The row that was cut is gone, and the new session follows directly: 11 rows and then 12.
    compareRows(read.rows, session().mid(0, session().size() - 1) + session());

    QByteArray broken = contents(path);
    broken[broken.size() - 1] = '\x7F';  // the last block's trailing length no longer fits
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Half a copy in front of a whole one puts damage far from the end. Cutting back to the last
    // whole block would throw away everything behind it, so open() must refuse.
    file.write(broken.left(broken.size() / 2) + broken);
    file.close();
    const QByteArray before = contents(path);
    CaptureFile capture;
    QString error;
    QVERIFY(!capture.open(path, QStringLiteral("k"), &error));
    QVERIFY2(error.contains(QStringLiteral("不能在它后面续写")), qPrintable(error));
    QCOMPARE(contents(path), before);
}

#ifdef Q_OS_UNIX
void TestCapture::fullDiskEndsOnAWholeBlock() {
    SmallDisk disk;
    if (!disk.ok()) {
        QSKIP(qPrintable(disk.why()));
    }
    const QString path = disk.filePath(QStringLiteral("capture.pcapng"));
    Receive::TrafficRecord record;
    CaptureFile capture;
    QString error;
    QVERIFY2(capture.open(path, QStringLiteral("k"), &error), qPrintable(error));
    capture.follow(record);
    QSignalSpy failed(&capture, &CaptureFile::failed);
    // The file is read right after add(), with no event loop in between, so following the record
    // means writing each row as it is added.
    record.add(session().first());
    const QByteArray whole = contents(path);
    QVERIFY(disk.fill());
    // 6000 characters of three bytes each make a note of 18,000 bytes: too much for the unused
    // tail of a disk page of a few KiB, yet below the 65,535 that the 16-bit length of a pcapng
    // option can state.
    RecordRow longRow = row(Kind::Link, {}, kStart, kPort1, QString(6000, u'长'));
    record.add(longRow);
    QCOMPARE(failed.size(), 1);
    QVERIFY2(capture.failure().startsWith(QStringLiteral("磁盘已满")),
             qPrintable(capture.failure()));
    // Whatever part of the long row reached the disk has to be taken off again.
    QCOMPARE(contents(path), whole);
    QVERIFY(Receive::readCapture(whole).ok());
    // The record hears of it in a row of its own, which the ended capture does not take.
    QTRY_COMPARE(record.rowCount(), 3);
    // Row 0 is the first link row, row 1 the long one that did not fit, and row 2 the notice of
    // the failure.
    QVERIFY(record.row(2).note.contains(QStringLiteral("此后的通信不再写入该文件")));
    QCOMPARE(contents(path), whole);
}
#endif

// Supplies a QCoreApplication without a GUI, which is enough for the event processing that
// QTRY_COMPARE waits on.
QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"
