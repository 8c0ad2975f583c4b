// SPDX-License-Identifier: MIT
#include <signal.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "board/ptyboard.h"
#include "boardprocess.h"
#include "console/monitorfrm.h"
#include "link/serialcontrol.h"
#include "protocol/catalogue.h"
#include "protocol/describe.h"
#include "pty.h"
#include "receive/capture.h"
#include "receive/receive.h"
#include "receive/record.h"
#include "windowprobe.h"

namespace {

using Receive::RecordRow;
using Kind = RecordRow::Kind;

constexpr int kPatience = 20'000;

// A packet as tshark shows it through the dissector.
struct Packet {
    int number = 0;
    QString meaning;
    QString direction;
    QString port;        // as the packet names it
    QString rtt;         // seconds (a relative time), empty where the packet answers nothing
    int requestIn = 0;   // the packet of the request it answers
    int responseIn = 0;  // a request's: the packet of its answer
};

// A row of the record's text (a trace or a saved record): the time, direction, bytes and
// meaning; with kerv-ctl's port column after the time.
struct TextRow {
    QTime time;
    QString direction;
    QString hex;
    QString meaning;
};

QList<TextRow> textRows(const QString& path, bool withPort) {
    QFile file(path);
    QList<TextRow> rows;
    if (!file.open(QIODevice::ReadOnly)) {
        return rows;
    }
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.isEmpty() || line.startsWith(QStringLiteral("时间（"))) {
            continue;
        }
        QStringList fields = line.split(u'\t');
        if (withPort) {
            fields.removeAt(1);
        }
        rows << TextRow{QTime::fromString(fields[0], u"HH:mm:ss.zzz"), fields[1], fields[2],
                        fields[3]};
    }
    return rows;
}

class Tshark {
public:
    Tshark() : m_path(QStandardPaths::findExecutable(QStringLiteral("tshark"))) {}

    QString missing() const {
        if (m_path.isEmpty()) {
            return QStringLiteral("tshark is not installed (Debian's package tshark)");
        }
        // An installed dissector would be loaded before the one built here and refuse it.
        for (const QString& dir : {QStringLiteral("/usr/lib/x86_64-linux-gnu/wireshark/plugins"),
                                   QDir::homePath() + "/.local/lib/wireshark/plugins"}) {
            if (QFile::exists(dir + QStringLiteral("/kerv.lua"))) {
                return QStringLiteral(
                           "a dissector is installed in %1: it would stand in for the "
                           "one under test")
                    .arg(dir);
            }
        }
        return {};
    }

    // tshark's output for `arguments` on `capture`, with the dissector under test; its
    // standard error in `errors`.
    QString run(const QString& capture, const QStringList& arguments, QString* errors) const {
        QProcess tshark;
        tshark.start(m_path, QStringList{QStringLiteral("-r"), capture, QStringLiteral("-X"),
                                         QStringLiteral("lua_script:" KERV_DISSECTOR_PATH)} +
                                 arguments);
        if (!tshark.waitForFinished(kPatience)) {
            tshark.kill();
            tshark.waitForFinished();
        }
        *errors = QString::fromUtf8(tshark.readAllStandardError());
        return QString::fromUtf8(tshark.readAllStandardOutput());
    }

    // For each packet (that `filter` lets through), the first value of each of `fields`, in
    // one pass or two.
    QList<QStringList> fields(const QString& capture, bool twoPasses, const QStringList& fields,
                              QString* errors, const QString& filter = {}) const {
        QStringList arguments{"-T", "fields", "-E", "separator=/t", "-E", "occurrence=f"};
        if (twoPasses) {
            arguments.prepend(QStringLiteral("-2"));
        }
        if (!filter.isEmpty()) {
            arguments << QStringLiteral("-Y") << filter;
        }
        for (const QString& field : fields) {
            arguments << QStringLiteral("-e") << field;
        }
        QList<QStringList> rows;
        for (const QString& line :
             run(capture, arguments, errors).split(u'\n', Qt::SkipEmptyParts)) {
            rows << line.split(u'\t');
        }
        return rows;
    }

    // Every packet of `capture` as the dissector shows it (two passes, so that a request
    // knows its answer).
    QList<Packet> packets(const QString& capture, QString* errors) const {
        QList<Packet> packets;
        for (const QStringList& f :
             fields(capture, true,
                    {"frame.number", "kerv.meaning", "kerv.direction", "kerv.port", "kerv.rtt",
                     "kerv.request_in", "kerv.response_in"},
                    errors)) {
            if (f.size() == 7) {
                packets << Packet{f[0].toInt(), f[1], f[2], f[3], f[4], f[5].toInt(), f[6].toInt()};
            }
        }
        return packets;
    }

    // The packets that tshark finds malformed or on which the dissector failed.
    QStringList malformed(const QString& capture) const {
        QString errors;
        return run(capture, {"-Y", "_ws.malformed or _ws.lua.error"}, &errors)
            .split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QString m_path;
};

// stderr of tshark but the warning it gives when it runs as root.
QString realErrors(const QString& errors) {
    QStringList lines = errors.split(u'\n', Qt::SkipEmptyParts);
    lines.removeIf([](const QString& line) { return line.startsWith("Running as user"); });
    return lines.join(u'\n');
}

RecordRow row(Kind kind, const QByteArray& bytes, const QString& note = {},
              const QByteArray& request = {}) {
    RecordRow r;
    r.kind = kind;
    r.bytes = bytes;
    r.length = bytes.size();
    r.note = note;
    r.request = request;
    r.msecs = 1'767'225'600'000;
    r.port = QStringLiteral("串口 1 → /dev/ttyUSB0");
    return r;
}

// A frame as a host sends it: the header, bytes 2 to 8, the checksum.
QByteArray frame(const char* middle) {
    QByteArray f = QByteArray::fromHex("ffaa") + QByteArray::fromHex(middle);
    f.append(char(Wire::frameChecksum(f + QByteArray(1, '\0'))));
    return f;
}

QByteArray readout(quint8 id) {
    QByteArray r = QByteArray::fromHex("ffef01030f0000");
    for (int motor = 0; motor < 2; ++motor) {
        QByteArray record(30, '\0');
        record[0] = char(16), record[1] = char(1);                               // 272 microsteps
        record[2] = char(5);                                                     // 0.05 degrees
        record[7] = char(0x40), record[8] = char(0x42), record[9] = char(0x0F);  // 1000000
        record[11] = char(motor);                                                // reverse, forward
        record[12] = char(50), record[14] = char(20), record[16] = char(200);
        record[20] = char(3), record[21] = char(1), record[22] = char(1), record[23] = char(2);
        record[24] = char(id);
        r += record;
    }
    return r;
}

}  // namespace

class TestWireshark : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void everyCommandAndAnswer();
    void consoleSession();
    void kervCtlSession();
    void cutShort();
    void trimmedByEditcap();
    void lateAnswerToTheRequestThatTimedOut();
    void fourPortsAndWatchInEveryPass();

private:
    // The dissector's packets of `capture` against the rows read back from it, and no packet
    // malformed.
    void compareWithRows(const QString& capture, const QList<Packet>& packets);
    // kerv-ctl's capture and text trace of the same commands against one board, made once by
    // whichever test needs them first, so that each test also runs alone; the board's device
    // in `m_ctlDevice`.
    void traceCtlSession();

    Tshark m_tshark;
    QTemporaryDir m_dir;
    QString m_ctlDevice;
};

void TestWireshark::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_tshark.missing().isEmpty(), qPrintable(m_tshark.missing()));
}

void TestWireshark::compareWithRows(const QString& capture, const QList<Packet>& packets) {
    const Receive::CaptureContents read = Receive::readCaptureFile(capture);
    QVERIFY2(read.ok(), qPrintable(read.reason));
    QCOMPARE(packets.size(), read.rows.size());
    for (int i = 0; i < packets.size(); ++i) {
        const RecordRow& r = read.rows[i].row;
        QCOMPARE(packets[i].meaning, r.meaning());
        QCOMPARE(packets[i].direction, r.direction());
        QCOMPARE(packets[i].port, read.rows[i].port);
    }
    QCOMPARE(m_tshark.malformed(capture), QStringList());
}

// Every command in every form, every answer the host recognises and a few it does not, and a
// row of every kind, through the dissector: its words are the console's for each (the
// protocol's names are the dissector's own copy, and this is what keeps the two together).
void TestWireshark::everyCommandAndAnswer() {
    QList<RecordRow> rows;
    // Each command with parameters in every byte it carries, both motors, another channel.
    const QList<QByteArray> frames{
        frame("010301100105000000"),
        frame("010401b40064000000"),
        frame("0103034042ff000000"),
        frame("010304013200000000"),
        frame("010304003200000000"),
        frame("01030514c8c8000000"),
        frame("010306000000000000"),
        frame("010307000000000000"),
        frame("010308000000000000"),
        frame("010309000000000000"),
        frame("01030a030000000000"),
        frame("01030b010000000000"),
        frame("01030c010000000000"),
        frame("01030d020000000000"),
        frame("01030e000000000000"),
        frame("01030f000000000000"),
        frame("010302000000000000"),
        frame("bd0500000000000000"),
        frame("be0000000000000000"),
        frame("010709000000000000"),
        frame("0a000c050a00000000"),
        frame("010310000000000000"),                  // no command of the board
        QByteArray::fromHex("ffaa01030900000000ff"),  // a checksum that does not fit
        QByteArray::fromHex("ffaa0103"),              // too short for a frame
    };
    for (int function = 0; function <= 9; ++function) {
        rows << row(
            Kind::Sent,
            frame(QByteArray("01000c05" + QByteArray::number(function, 16).rightJustified(2, '0') +
                             "0000")
                      .constData()));
    }
    for (const QByteArray& f : frames) {
        rows << row(Kind::Sent, f);
    }
    const QByteArray run = frame("010309000000000000");
    const QByteArray ledOn = frame("01000c050100000000");
    const QByteArray distance = frame("0103034006000000");
    const QList<std::pair<QByteArray, QByteArray>> answers{
        {QByteArray::fromHex("ffef0103030000"), distance},
        {QByteArray::fromHex("ffef01030e0000"), {}},
        {QByteArray::fromHex("ffef01000c0900"), {}},
        {QByteArray::fromHex("ffef01000c090f"), {}},
        {QByteArray::fromHex("ffef01000c08f0"), {}},
        {QByteArray::fromHex("ffef01000c08ff"), {}},
        {QByteArray::fromHex("ffef01000c0812"), {}},
        {QByteArray::fromHex("ffefbe07000000"), {}},
        {QByteArray::fromHex("ffefbe05030000"), {}},  // a device-ID answer that is also an ack
        {readout(9), {}},
        {readout(9).left(40), {}},
        {QByteArray::fromHex("ffef0103090000"), run},
        {QByteArray::fromHex("ffef01000c0100"), ledOn},
        {QByteArray::fromHex("ffef0103090000"), QByteArray::fromHex("ffaa0103")},
        {QByteArray::fromHex("ffef0103090000"), {}},
    };
    for (const auto& [answer, request] : answers) {
        rows << row(Kind::Answer, answer, {}, request);
    }
    RecordRow longRun = row(Kind::Skipped, QByteArray(67, '\x55'));
    longRun.length = 300;
    rows << longRun << row(Kind::Skipped, QByteArray::fromHex("ff"))
         << row(Kind::Dropped, QByteArray::fromHex("ffef01"))
         << row(Kind::WriteFailed, run, QStringLiteral("（串口未打开）"))
         << row(Kind::Link, {}, QStringLiteral("已连接：串口 1 → /dev/ttyUSB0"))
         << row(Kind::NoAnswer, distance, QStringLiteral("500"), distance)
         << row(Kind::LateAnswer, readout(1), QStringLiteral("600"), frame("01030f000000000000"))
         << row(Kind::Doubtful, {}, Receive::DoubtfulReadoutText());
    const QString path = m_dir.filePath(QStringLiteral("every.pcapng"));
    Receive::CaptureFile capture;
    QString error;
    QVERIFY2(capture.open(path, QStringLiteral("tst_wireshark"), &error), qPrintable(error));
    for (const RecordRow& r : rows) {
        QVERIFY(capture.write(r));
    }
    QString errors;
    const QList<Packet> packets = m_tshark.packets(path, &errors);
    QVERIFY2(realErrors(errors).isEmpty(), qPrintable(errors));
    compareWithRows(path, packets);
}

// A session of the console's window on three boards, one after the other (one that answers
// every button, one that answers too late, one whose answers come in pieces too far apart),
// traced as a capture and as text at once: the dissector says for each packet
// what the text says for its row, and the round trips are the text's within a millisecond.
void TestWireshark::consoleSession() {
    std::vector<std::unique_ptr<PtyBoard>> boards;
    BoardOptions late;
    late.delayMs = 700;
    BoardOptions pieces;
    pieces.splitBytes = 3;
    pieces.splitGapMs = 900;
    PortMap ports;
    for (const BoardOptions& options : {BoardOptions{}, late, pieces}) {
        boards.push_back(std::make_unique<PtyBoard>(options));
        QString error;
        QVERIFY2(boards.back()->start(&error), qPrintable(error));
        ports.setDevice(int(boards.size()), boards.back()->devicePath());
    }
    SerialControl comm(ports);
    Monitorfrm window(comm);
    const QString capturePath = m_dir.filePath(QStringLiteral("console.pcapng"));
    const QString textPath = m_dir.filePath(QStringLiteral("console.txt"));
    Receive::CaptureFile capture;
    Receive::TraceFile trace;
    QString error;
    QVERIFY2(capture.open(capturePath, QStringLiteral("kerv-console 0.1.0"), &error),
             qPrintable(error));
    QVERIFY2(trace.open(textPath, &error), qPrintable(error));
    window.followTrace(capture);
    window.followTrace(trace);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    Receive::TrafficRecord& record = window.record();
    // Clicks and waits until the record has `rows` more rows.
    const auto press = [&](Control button, int rows) {
        record.publish();
        const int before = record.rowCount() + rows;
        clickButton(window, button);
        QTRY_VERIFY_WITH_TIMEOUT((record.publish(), record.rowCount() >= before), kPatience);
    };
    const auto connectTo = [&](int number) {
        window.controls().setText(Control::Text2, QString::number(number));
        clickButton(window, Control::Command1);
        QVERIFY(comm.PortOpen());
    };
    connectTo(1);
    for (const Control button :
         {Control::Command25, Control::Command8,  Control::Command34, Control::Command36,
          Control::Command35, Control::Command19, Control::Command11, Control::Command10,
          Control::Command9,  Control::Command12, Control::Command16, Control::Command26,
          Control::Command15, Control::Command22, Control::Command23, Control::Command6,
          Control::Command7,  Control::Command27, Control::Command29, Control::Command28,
          Control::Command30, Control::Command32, Control::Command24}) {
        press(button, 2);
        if (QTest::currentTestFailed()) {
            QFAIL(qPrintable(QStringLiteral("no answer to %1").arg(controlName(button))));
        }
    }
    // No board 2 on this line: no answer.
    window.controls().setText(Control::Text9, QStringLiteral("2"));
    press(Control::Command8, 2);
    window.controls().setText(Control::Text9, QStringLiteral("1"));
    connectTo(2);
    press(Control::Command8, 3);
    connectTo(3);
    // The save's acknowledgement cut after six bytes, its last byte alone.
    press(Control::Command34, 4);
    boards[2].reset();
    const auto lost = [&] {
        record.publish();
        return record.row(record.rowCount() - 1).note.startsWith(QStringLiteral("连接已断开"));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(lost(), qPrintable(record.text()), kPatience);

    QString errors;
    const QList<Packet> packets = m_tshark.packets(capturePath, &errors);
    QVERIFY2(realErrors(errors).isEmpty(), qPrintable(errors));
    compareWithRows(capturePath, packets);
    const QList<TextRow> text = textRows(textPath, false);
    QCOMPARE(packets.size(), text.size());
    QSet<QString> kinds;
    for (int i = 0; i < packets.size(); ++i) {
        QCOMPARE(packets[i].meaning, text[i].meaning);
        QCOMPARE(packets[i].direction, text[i].direction);
        if (!packets[i].rtt.isEmpty()) {
            const TextRow& request = text[packets[i].requestIn - 1];
            QCOMPARE(request.direction, QStringLiteral("发送"));
            const double textRtt = request.time.msecsTo(text[i].time);
            QVERIFY2(qAbs(packets[i].rtt.toDouble() * 1000 - textRtt) <= 1.0,
                     qPrintable(QStringLiteral("%1: %2 ms, the text %3 ms")
                                    .arg(packets[i].number)
                                    .arg(packets[i].rtt)
                                    .arg(textRtt)));
        }
        kinds << packets[i].meaning.section(u'：', 0, 0);
    }
    // The session had what it was made for.
    for (const char* kind : {"无应答", "不完整的应答，已丢弃", "未识别", "连接已断开"}) {
        QVERIFY2(kinds.contains(QString::fromUtf8(kind)), kind);
    }
    QVERIFY(std::any_of(packets.begin(), packets.end(), [](const Packet& p) {
        return p.meaning.startsWith(QStringLiteral("迟到的应答")) && p.requestIn > 0;
    }));

    // The record saved as a capture holds what the trace holds, byte for byte.
    const QString saved = m_dir.filePath(QStringLiteral("saved.pcapng"));
    QCOMPARE(Receive::saveCapture(saved, QStringLiteral("kerv-console 0.1.0"), record),
             std::nullopt);
    QFile a(saved), b(capturePath);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), b.readAll());
}

void TestWireshark::traceCtlSession() {
    const QString capturePath = m_dir.filePath(QStringLiteral("ctl.pcapng"));
    const QString textPath = m_dir.filePath(QStringLiteral("ctl.txt"));
    if (!m_ctlDevice.isEmpty()) {
        return;
    }
    BoardOptions options;
    options.deviceIds = {1, 5};
    PtyBoard board(options);
    QString error;
    QVERIFY2(board.start(&error), qPrintable(error));
    const QList<QStringList> commands{
        {"params"},
        {"inputs"},
        {"--id", "5", "set", "speed=300", "accel=20"},
        {"--id", "7", "--timeout", "100", "save"},
        {"led", "on"},
    };
    for (const QString& trace : {capturePath, textPath}) {
        for (const QStringList& command : commands) {
            QProcess ctl;
            ctl.start(QStringLiteral(KERV_CTL_PATH),
                      QStringList{"--port", board.devicePath(), "--trace", trace} + command);
            // The board answers from this test's event loop.
            QTRY_COMPARE_WITH_TIMEOUT(ctl.state(), QProcess::NotRunning, kPatience);
            QVERIFY2(ctl.exitStatus() == QProcess::NormalExit, qPrintable(command.join(' ')));
        }
    }
    m_ctlDevice = board.devicePath();
}

// kerv-ctl, the program, traces a capture as it traces text: the same commands against the
// same board give the same rows in the same words, and the capture's round trips are its
// packets' times apart.
void TestWireshark::kervCtlSession() {
    traceCtlSession();
    if (QTest::currentTestFailed()) {
        return;
    }
    const QString capturePath = m_dir.filePath(QStringLiteral("ctl.pcapng"));
    const QString textPath = m_dir.filePath(QStringLiteral("ctl.txt"));
    QString errors;
    const QList<Packet> packets = m_tshark.packets(capturePath, &errors);
    QVERIFY2(realErrors(errors).isEmpty(), qPrintable(errors));
    compareWithRows(capturePath, packets);
    const QList<TextRow> text = textRows(textPath, true);
    QCOMPARE(packets.size(), text.size());
    const Receive::CaptureContents read = Receive::readCaptureFile(capturePath);
    QCOMPARE(read.application, QStringLiteral("kerv-ctl " KERV_VERSION));
    int paired = 0;
    for (int i = 0; i < packets.size(); ++i) {
        QCOMPARE(packets[i].meaning, text[i].meaning);
        QCOMPARE(packets[i].direction, text[i].direction);
        QCOMPARE(packets[i].port, m_ctlDevice);
        if (!packets[i].rtt.isEmpty()) {
            const qint64 micro =
                read.rows[i].row.usecs - read.rows[packets[i].requestIn - 1].row.usecs;
            QVERIFY(qAbs(packets[i].rtt.toDouble() - micro / 1e6) < 1e-6);
            ++paired;
        }
    }
    QVERIFY(paired >= 5);
    QVERIFY(std::any_of(packets.begin(), packets.end(), [](const Packet& p) {
        return p.meaning.startsWith(QStringLiteral("无应答：数据保存：设备 7"));
    }));
}

// A capture cut in its last packet, as a crash leaves it, still opens, with every packet before:
// cut at the packet's start, in its last byte, and at every seventh byte between, so that the
// cuts fall at each offset within the block's four-byte words and in each of its parts (one
// tshark run for each cut, not one for each byte).
void TestWireshark::cutShort() {
    traceCtlSession();
    if (QTest::currentTestFailed()) {
        return;
    }
    const QString whole = m_dir.filePath(QStringLiteral("ctl.pcapng"));
    QFile file(whole);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const Receive::CaptureContents read = Receive::readCapture(bytes);
    const RecordRow& last = read.rows.last().row;
    const qsizetype lastStart =
        bytes.size() - Receive::packetBlock(last, 0, Receive::rowMicroseconds(last)).size();
    QString errors;
    const QList<Packet> before = m_tshark.packets(whole, &errors);
    QList<qsizetype> cuts;
    for (qsizetype cut = lastStart; cut < bytes.size(); cut += 7) {
        cuts << cut;
    }
    cuts << bytes.size() - 1;
    for (const qsizetype cut : cuts) {
        const QString path = m_dir.filePath(QStringLiteral("cut.pcapng"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes.left(cut));
        out.close();
        const QList<Packet> packets = m_tshark.packets(path, &errors);
        QCOMPARE(packets.size(), before.size() - 1);
        QCOMPARE(packets.last().meaning, before[before.size() - 2].meaning);
        if (cut > lastStart) {
            QVERIFY2(errors.contains(QStringLiteral("cut short")), qPrintable(errors));
        }
    }
}

// A capture cut down with Wireshark's editcap (a few packets kept out of a long run) reads as
// those packets, as a decode or a replay of it takes them.
void TestWireshark::trimmedByEditcap() {
    traceCtlSession();
    if (QTest::currentTestFailed()) {
        return;
    }
    const QString whole = m_dir.filePath(QStringLiteral("ctl.pcapng"));
    const QString trimmed = m_dir.filePath(QStringLiteral("trimmed.pcapng"));
    const Receive::CaptureContents all = Receive::readCaptureFile(whole);
    QVERIFY2(all.ok() && all.rows.size() > 4, qPrintable(all.reason));
    QProcess editcap;
    editcap.start(QStringLiteral("editcap"), {"-r", whole, trimmed, "2-4"});
    QVERIFY(editcap.waitForFinished(kPatience));
    QCOMPARE(editcap.exitCode(), 0);
    const Receive::CaptureContents read = Receive::readCaptureFile(trimmed);
    QVERIFY2(read.ok(), qPrintable(read.reason));
    QCOMPARE(read.rows.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const RecordRow& a = all.rows[i + 1].row;
        const RecordRow& b = read.rows[i].row;
        QCOMPARE(b.meaning(), a.meaning());
        QCOMPARE(b.usecs, a.usecs);
        QCOMPARE(b.bytes, a.bytes);
        QCOMPARE(read.rows[i].port, all.rows[i + 1].port);
    }
}

// The same frame sent again after it timed out: the late answer that then comes is the first
// one's, the answer after it the second one's, with their round trips.
void TestWireshark::lateAnswerToTheRequestThatTimedOut() {
    const QByteArray save = frame("01030e000000000000");
    const QByteArray ack = QByteArray::fromHex("ffef01030e0000");
    QList<RecordRow> rows{row(Kind::Sent, save), row(Kind::NoAnswer, save, "500", save),
                          row(Kind::Sent, save), row(Kind::LateAnswer, ack, "500", save),
                          row(Kind::Answer, ack, {}, save)};
    for (int i = 0; i < rows.size(); ++i) {
        rows[i].usecs = rows[i].msecs * 1000 + qint64(i) * 100'000;
    }
    const QString path = m_dir.filePath(QStringLiteral("late.pcapng"));
    Receive::CaptureFile capture;
    QString error;
    QVERIFY2(capture.open(path, QStringLiteral("tst_wireshark"), &error), qPrintable(error));
    for (const RecordRow& r : rows) {
        QVERIFY(capture.write(r));
    }
    QString errors;
    const QList<Packet> packets = m_tshark.packets(path, &errors);
    QCOMPARE(packets.size(), 5);
    QCOMPARE(packets[1].requestIn, 1);  // the no-answer row names its frame
    QCOMPARE(packets[3].requestIn, 1);
    QCOMPARE(packets[3].rtt, QStringLiteral("0.300000000"));
    QCOMPARE(packets[4].requestIn, 3);
    QCOMPARE(packets[4].rtt, QStringLiteral("0.200000000"));
    QCOMPARE(packets[0].responseIn, 4);
    QCOMPARE(packets[2].responseIn, 5);
}

// kerv-ctl on four kerv-boards at once (one slower than the others), then watching a line on
// which another master sends a frame and one whose checksum is wrong, into one capture: one
// pass and two give every answer the same request (of its own port) and round trip; the
// parameters and the inputs are fields that filters take as numbers and booleans; watch's
// frames are frames.
void TestWireshark::fourPortsAndWatchInEveryPass() {
    std::vector<std::unique_ptr<BoardProcess>> boards;
    QStringList ports;
    for (const QStringList& options : {QStringList{}, QStringList{"--delay", "60"}, QStringList{},
                                       QStringList{"--inputs", "in1=on"}}) {
        boards.push_back(std::make_unique<BoardProcess>(options));
        QVERIFY(!boards.back()->device().isEmpty());
        ports << QStringLiteral("--port") << boards.back()->device();
    }
    const QString path = m_dir.filePath(QStringLiteral("four.pcapng"));
    for (const QStringList& command :
         {QStringList{"params"}, QStringList{"set", "speed=300"}, QStringList{"inputs"}}) {
        QProcess ctl;
        ctl.start(QStringLiteral(KERV_CTL_PATH), ports + QStringList{"--trace", path} + command);
        QVERIFY(ctl.waitForFinished(kPatience));
        QVERIFY2(ctl.exitCode() == 0, qPrintable(ctl.readAllStandardError()));
    }
    PtyPair line;
    QVERIFY(line.ok());
    QProcess watch;
    watch.start(QStringLiteral(KERV_CTL_PATH),
                {"--port", line.slavePath(), "--trace", path, "watch"});
    QVERIFY(watch.waitForStarted(kPatience));
    const QByteArray wrongSum = QByteArray::fromHex("ffaa01030e00000000bc");
    const QByteArray save = QByteArray::fromHex("ffaa01030e00000000bb");
    QString seen;
    QTRY_VERIFY_WITH_TIMEOUT((line.write(wrongSum + save), seen += watch.readAllStandardOutput(),
                              seen.contains(QStringLiteral("数据保存"))),
                             kPatience);
    ::kill(pid_t(watch.processId()), SIGINT);
    QVERIFY(watch.waitForFinished(kPatience));

    const QStringList names{"frame.number",     "kerv.kind",       "kerv.port",
                            "kerv.meaning",     "kerv.request_in", "kerv.rtt",
                            "kerv.checksum.ok", "kerv.speed",      "kerv.in1"};
    enum { kNumber, kKind, kPort, kMeaning, kRequestIn, kRtt, kChecksumOk, kSpeed, kIn1 };
    QString errors;
    const QList<QStringList> one = m_tshark.fields(path, false, names, &errors);
    QVERIFY2(realErrors(errors).isEmpty(), qPrintable(errors));
    const QList<QStringList> two = m_tshark.fields(path, true, names, &errors);
    QVERIFY2(realErrors(errors).isEmpty(), qPrintable(errors));
    const Receive::CaptureContents read = Receive::readCaptureFile(path);
    QVERIFY2(read.ok(), qPrintable(read.reason));
    QCOMPARE(one.size(), read.rows.size());
    QCOMPARE(two.size(), one.size());
    int paired = 0;
    int slow = 0;
    int fastSpeeds = 0;
    for (int i = 0; i < one.size(); ++i) {
        QCOMPARE(one[i].size(), names.size());
        QCOMPARE(two[i][kRequestIn], one[i][kRequestIn]);
        QCOMPARE(two[i][kRtt], one[i][kRtt]);
        // The port its packet names, as the writer wrote it (Wireshark 4.0 names the
        // interfaces of a section appended later after the first section's).
        QCOMPARE(one[i][kPort], read.rows[i].port);
        if (one[i][kSpeed].toInt() >= 300) {
            ++fastSpeeds;
        }
        if (one[i][kRequestIn].isEmpty()) {
            continue;
        }
        // The request of its own port, sent before it, its round trip the times apart.
        const int request = one[i][kRequestIn].toInt() - 1;
        QVERIFY(request < i);
        QCOMPARE(one[request][kKind], QStringLiteral("1"));
        QCOMPARE(one[request][kPort], one[i][kPort]);
        const qint64 micro = read.rows[i].row.usecs - read.rows[request].row.usecs;
        QVERIFY2(qAbs(one[i][kRtt].toDouble() - micro / 1e6) < 1e-6, qPrintable(one[i][kRtt]));
        ++paired;
        // The board's delay timer may fire a little early.
        slow += one[i][kPort] == boards[1]->device() && micro >= 50'000 ? 1 : 0;
    }
    // Every frame of the three commands (1, 3 and 2 a port) got its answer.
    QCOMPARE(paired, 4 * 6);
    // The slow board's answers, each to its own port's request.
    QCOMPARE(slow, 6);
    // A number that a filter compares: the speed set, in the frames and in the readouts after.
    QCOMPARE(m_tshark.fields(path, false, {"frame.number"}, &errors, "kerv.speed >= 300").size(),
             fastSpeeds);
    QVERIFY(fastSpeeds >= 4 * 2);
    // The inputs as booleans: IN1 active on the fourth board only.
    QStringList in1;
    for (const QStringList& packet : one) {
        if (!packet[kIn1].isEmpty()) {
            in1 << packet[kPort] + u'=' + packet[kIn1];
        }
    }
    in1.sort();
    QStringList expected;
    for (int b = 0; b < 4; ++b) {
        expected << boards[b]->device() + (b == 3 ? QStringLiteral("=1") : QStringLiteral("=0"));
    }
    expected.sort();
    QCOMPARE(in1, expected);
    // Watch's frames: the other master's whole and right, the other one's checksum wrong.
    const QStringList& last = one.last();
    const QStringList& before = one[one.size() - 2];
    QCOMPARE(last[kMeaning], QStringLiteral("数据保存：设备 1，电机1"));
    QCOMPARE(last[kChecksumOk], QStringLiteral("1"));
    QCOMPARE(before[kMeaning], QStringLiteral("不是帧也不是应答的字节"));
    QCOMPARE(before[kChecksumOk], QStringLiteral("0"));
    QCOMPARE(before[kPort], line.slavePath());
    compareWithRows(path, m_tshark.packets(path, &errors));
}

QTEST_MAIN(TestWireshark)
#include "tst_wireshark.moc"
