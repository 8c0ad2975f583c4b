// SPDX-License-Identifier: MIT
// The station file as the station's engine reads it: every fault refused with its file, line
// and cause before anything opens, the paths taken relative to the file, and the engineer's
// lock made by kerv-ctl password and checked by the engine.
#include <termios.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "ctl/stationfile.h"
#include "ctlprocess.h"
#include "link/portmap.h"
#include "pty.h"

namespace {

// A plan with one step, beside the station file as station-plan.toml.
const QByteArray kPlan = R"(name = "出厂测试"
retest_limit = 5

[[step]]
name = "设备ID"
do = "id"
expect = 1
)";

// The lines every good station file of the table begins with; a row's own lines follow, from
// line 4 on.
const QByteArray kHead =
    "name = \"工位1\"\nplan = \"station-plan.toml\"\nserial_pattern = \"^SN[0-9]{4}$\"\n";
const QByteArray kSocket = "[[socket]]\nname = \"A\"\nport = \"/dev/ttyS0\"\n";

}  // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data only fills the
// table for its namesake, which then runs once per row. The class has no fields, so no test
// depends on what another left behind.
class TestStationFile : public QObject {
    Q_OBJECT
private slots:
    void refused_data();
    void refused();
    void inputsThatAreNoStationFile_data();
    void inputsThatAreNoStationFile();
    void readWhole();
    void exampleReads();
    void serialsAgainstThePattern_data();
    void serialsAgainstThePattern();
    void passwordFromKervCtl();
    void passwordUnseenAtATerminal();
    void stationValueIsAFile_data();
    void stationValueIsAFile();
};

// Each fault names the station file (or the plan it names), the line and the cause.
void TestStationFile::refused_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("where");  // "station.toml:N" or another file's name and line
    QTest::addColumn<QString>("cause");
    QTest::newRow("an unknown key") << kHead + "colour = \"red\"\n" + kSocket << "station.toml:4"
                                    << "没有键 colour";
    QTest::newRow("no name") << QByteArray("plan = \"station-plan.toml\"\n") + kSocket
                             << "station.toml:1"
                             << "没有 name";
    QTest::newRow("a blank name") << "name = \" \"\nplan = \"station-plan.toml\"\n" + kSocket
                                  << "station.toml:1"
                                  << "name 不能为空";
    QTest::newRow("a plan that is no text")
        << "name = \"工位1\"\nplan = 3\n" + kSocket << "station.toml:2"
        << "plan 应为文字";
    // The plan cannot be opened, so there is no line to name and the expected place is the file
    // name alone. refused() sees that it has no colon and leaves out the check for what follows
    // the number.
    QTest::newRow("no plan file") << "name = \"工位1\"\nplan = \"missing.toml\"\n" + kSocket
                                  << "missing.toml"
                                  << "无法读取测试计划";
    QTest::newRow("a fault in the plan")
        << "name = \"工位1\"\nplan = \"bad-plan.toml\"\n" + kSocket << "bad-plan.toml:3"
        << "未知的步骤：fly";
    QTest::newRow("a pattern that is no regular expression")
        << "name = \"工位1\"\nplan = \"station-plan.toml\"\nserial_pattern = \"^SN[0-9\"\n" +
               kSocket
        << "station.toml:3"
        << "不是有效的正则表达式";
    QTest::newRow("no socket") << kHead << "station.toml:1"
                               << "没有插座";
    QTest::newRow("socket as a text") << kHead + "socket = \"A\"\n"
                                      << "station.toml:4"
                                      << "[[socket]]";
    QByteArray seventeen = kHead;
    for (int i = 1; i <= 17; ++i) {
        seventeen +=
            QStringLiteral("[[socket]]\nname = \"S%1\"\nport = \"/dev/pts/%1\"\n").arg(i).toUtf8();
    }
    QTest::newRow("17 sockets") << seventeen << "station.toml:4"
                                << "应为 1 到 16 个";
    QTest::newRow("a socket without a name") << kHead + "[[socket]]\nport = \"/dev/ttyS0\"\n"
                                             << "station.toml:4"
                                             << "插座需要 name";
    QTest::newRow("a socket's name twice")
        << kHead + kSocket + "[[socket]]\nname = \"A\"\nport = \"/dev/ttyS1\"\n"
        << "station.toml:7"
        << "插座名“A”用了两次";
    QTest::newRow("a port twice") << kHead + kSocket +
                                         "[[socket]]\nname = \"B\"\nport = \"/dev/ttyS0\"\n"
                                  << "station.toml:7"
                                  << "同一个串口";
    // The first socket gives the number 1 and the second the device path that PortMap has for 1.
    // As written the two values differ, so they clash only if ports are compared after the number
    // has been turned into its device.
    QTest::newRow("a port number and its device")
        << kHead + "[[socket]]\nname = \"A\"\nport = 1\n" + "[[socket]]\nname = \"B\"\nport = \"" +
               PortMap().device(1).toUtf8() + "\"\n"
        << "station.toml:7"
        << "同一个串口";
    QTest::newRow("a socket without a port") << kHead + "[[socket]]\nname = \"A\"\n"
                                             << "station.toml:4"
                                             << "没有 port";
    // A value that is present but wrong is reported at its own line: header 4, name 5, port 6. The
    // row above lacks the key and is reported at the header.
    QTest::newRow("port 0") << kHead + "[[socket]]\nname = \"A\"\nport = 0\n"
                            << "station.toml:6"
                            << "串口号 0 无效";
    QTest::newRow("an unknown socket key") << kHead + kSocket + "speed = 9600\n"
                                           << "station.toml:7"
                                           << "插座没有键 speed";
    QTest::newRow("an ID out of range") << kHead + kSocket + "id = 300\n"
                                        << "station.toml:7"
                                        << "0 到 255";
    // 189 is 0xBD and lies within 0 to 255, so the range check of the row above lets it through.
    // It needs a refusal of its own, because that byte marks a set-ID frame where other frames
    // carry the address.
    QTest::newRow("an ID that is a marker") << kHead + kSocket + "id = 189\n"
                                            << "station.toml:7"
                                            << "设定ID和读取ID帧的标记";
    // The key stands before kSocket because after it the line would be a key of socket A and would
    // fail as an unknown socket key.
    QTest::newRow("a password written as it is")
        << kHead + "engineer_password = \"geheim\"\n" + kSocket << "station.toml:4"
        << "不能写密码本身";
    QTest::newRow("a server URL with a password")
        << kHead + "db_server = \"postgresql://u:pw@host/db\"\n" + kSocket << "station.toml:4"
        << "db_server 中不能写密码";
    QTest::newRow("a server that is no PostgreSQL URL")
        << kHead + "db_server = \"http://host/db\"\n" + kSocket << "station.toml:4"
        << "db_server http://host/db 无效";
    QTest::newRow("a retest limit below 0")
        << kHead + "retest_limit = -1\n" + kSocket << "station.toml:4"
        << "retest_limit 应为";
    QTest::newRow("hold_ports as a text")
        << kHead + "hold_ports = \"yes\"\n" + kSocket << "station.toml:4"
        << "true 或 false";
    // The path is taken relative to the station file, so it meets the plan that refused() wrote
    // there: something that exists and is not a folder.
    QTest::newRow("junit a file") << kHead + "junit = \"station-plan.toml\"\n" + kSocket
                                  << "station.toml:4"
                                  << "不是文件夹";
    QTest::newRow("log the plan") << kHead + "log = \"station-plan.toml\"\n" + kSocket
                                  << "station.toml:4"
                                  << "会把它覆盖";
    // The log would be the very file being read. refused() saves the text under this name, so both
    // paths lead to one file.
    QTest::newRow("log the station file")
        << kHead + "log = \"station.toml\"\n" + kSocket << "station.toml:4"
        << "会把它覆盖";
    QTest::newRow("a TOML fault") << kHead + "[[socket]\n"
                                  << "station.toml:4"
                                  << "TOML 语法错误";
    // These bytes are not valid UTF-8, so the text is refused as a whole and the place expected
    // has no line number.
    QTest::newRow("saved as GBK") << QByteArray("name = \"\xb9\xa4\xce\xbb\"\n") << "station.toml"
                                  << "不是 UTF-8";
}

// Both plans are written for each row, whether it uses them or not, so a row that names a good
// plan can fail only for the fault in its own text.
void TestStationFile::refused() {
    QFETCH(QByteArray, text);
    QFETCH(QString, where);
    QFETCH(QString, cause);
    QTemporaryDir dir;
    QVERIFY(!written(dir, "station-plan.toml", kPlan).isEmpty());
    QVERIFY(!written(dir, "bad-plan.toml", "[[step]]\nname = \"x\"\ndo = \"fly\"\n").isEmpty());
    const QString path = written(dir, "station.toml", text);
    const Ctl::StationFileRead read = Ctl::readStationFile(path);
    QVERIFY2(!read.station, qPrintable(QStringLiteral("read: %1").arg(QString::fromUtf8(text))));
    QVERIFY2(read.error.contains(where + (where.contains(u':') ? QStringLiteral("：") : QString())),
             qPrintable(read.error));
    QVERIFY2(read.error.contains(cause), qPrintable(read.error));
}

// Inputs that would hang or exhaust a reader, refused in bounded memory as plans are.
void TestStationFile::inputsThatAreNoStationFile_data() {
    QTest::addColumn<QString>("path");  // DIR stands for the test's folder
    QTest::addColumn<QString>("cause");
    QTest::newRow("/dev/zero") << "/dev/zero"
                               << "不是普通文件";
    QTest::newRow("a folder") << "DIR"
                              << "不是普通文件";
    QTest::newRow("2 MiB") << "DIR/huge.toml"
                           << "文件大于 1024 KiB，不是工位文件";
    // 300,000 brackets are about 293 KiB, well below the 1024 KiB limit, so it must be the nesting
    // limit that refuses this file and not its size.
    QTest::newRow("300,000 levels deep") << "DIR/deep.toml"
                                         << "嵌套超过";
    QTest::newRow("missing") << "DIR/none.toml"
                             << "无法读取工位文件";
}

void TestStationFile::inputsThatAreNoStationFile() {
    QFETCH(QString, path);
    QFETCH(QString, cause);
    QTemporaryDir dir;
    // The content is one long TOML comment, which breaks no rule of syntax, so size is the only
    // ground for refusing it.
    QVERIFY(!written(dir, "huge.toml", "# " + QByteArray(2 * 1024 * 1024, 'x') + "\n").isEmpty());
    QVERIFY(!written(dir, "deep.toml", "a = " + QByteArray(300000, '[')).isEmpty());
    const Ctl::StationFileRead read = Ctl::readStationFile(path.replace("DIR", dir.path()));
    QVERIFY(!read.station);
    QVERIFY2(read.error.contains(cause), qPrintable(read.error));
}

// A whole file, read from another folder: every relative path is the station file's, the plan
// read with the station's retest limit in place of its own, ports as the link opens them.
void TestStationFile::readWhole() {
    QTemporaryDir dir;
    // mkpath also makes the folder line, which has to exist before the station file is written
    // into it further down.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("line/plans")));
    QFile plan(dir.filePath(QStringLiteral("line/plans/plan.toml")));
    // The byte count is compared because a short write would leave a cut plan. The close that
    // follows empties QFile's buffer, so the reader finds the whole text on disk.
    QVERIFY(plan.open(QIODevice::WriteOnly) && plan.write(kPlan) == kPlan.size());
    plan.close();
    const QString path = written(dir, "line/station.toml", R"(# 工位1 的插座
name = "工位1"
plan = "plans/plan.toml"
serial_pattern = "^SN[0-9]{4}$"
log = "records/station.csv"
junit = "records/junit"
report = "/var/tmp/reports"
retest_limit = 2
hold_ports = true

[[socket]]
name = "A"
port = 3
id = 7

[[socket]]
name = "B"
port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0"
)");
    QVERIFY(!path.isEmpty());
    const QString before = QDir::currentPath();
    // The working folder is moved away from the station file, so a path wrongly resolved against
    // it would not give the paths expected below.
    QVERIFY(QDir::setCurrent(QDir::tempPath()));
    const Ctl::StationFileRead read = Ctl::readStationFile(path);
    // Put back before the first check on the result, since a failing QVERIFY2 or QCOMPARE returns
    // at once and would leave the later tests in the wrong folder.
    QDir::setCurrent(before);
    QVERIFY2(read.station, qPrintable(read.error));
    const Ctl::StationFile& station = *read.station;
    const QDir line(dir.filePath(QStringLiteral("line")));
    QCOMPARE(station.name, QStringLiteral("工位1"));
    QCOMPARE(station.planPath, line.filePath(QStringLiteral("plans/plan.toml")));
    QCOMPARE(station.log, line.filePath(QStringLiteral("records/station.csv")));
    QCOMPARE(station.junit, line.filePath(QStringLiteral("records/junit")));
    // An absolute path stays as it was written; only relative ones are joined to the station
    // file's folder.
    QCOMPARE(station.report, QStringLiteral("/var/tmp/reports"));
    QCOMPARE(station.serialPattern, QStringLiteral("^SN[0-9]{4}$"));
    QVERIFY(station.holdPorts);
    QVERIFY(station.passwordHash.isEmpty());
    QVERIFY(station.dbServer.isEmpty());
    QVERIFY(station.plan);
    QCOMPARE(station.plan->name, QStringLiteral("出厂测试"));
    QCOMPARE(station.plan->steps.size(), size_t(1));
    // kPlan says 5 and the station file says 2. Both the station and the plan it holds must show
    // 2, so code that looks only at the plan gets the station's limit.
    QCOMPARE(station.retestLimit, std::optional<int>(2));
    QCOMPARE(station.plan->retestLimit, std::optional<int>(2));
    QCOMPARE(station.sockets.size(), size_t(2));
    QCOMPARE(station.sockets[0].name, QStringLiteral("A"));
    QCOMPARE(station.sockets[0].port, portNamed(QStringLiteral("3")));
    QCOMPARE(station.sockets[0].device, PortMap().device(3));
    QCOMPARE(station.sockets[0].id, 7);
    // The line of the [[socket]] header, counted with the opening comment and the blank line: nine
    // lines of comment and keys, one blank, then 11.
    QCOMPARE(station.sockets[0].line, 11);
    QCOMPARE(station.sockets[1].device,
             QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0"));
    // Socket B gives no id, so it gets 1.
    QCOMPARE(station.sockets[1].id, 1);
    // The addresses are compared, not the contents: socketOf returns a pointer into
    // station.sockets, which is good only as long as that station and its list stay as they are.
    QCOMPARE(Ctl::socketOf(station, station.sockets[1].port), &station.sockets[1]);
    // With no engineer_password in the file there is no lock, and any password matches.
    QVERIFY(Ctl::engineerPasswordMatches(station, QStringLiteral("anything")));
}

// The example shipped beside the example plan reads, with that plan and its parameter set.
void TestStationFile::exampleReads() {
    const Ctl::StationFileRead read =
        Ctl::readStationFile(QStringLiteral(KERV_SOURCE_DIR "/examples/station.toml"));
    QVERIFY2(read.station, qPrintable(read.error));
    QCOMPARE(read.station->sockets.size(), size_t(2));
    QCOMPARE(read.station->plan->name, QStringLiteral("双轴控制板出厂测试"));
    // One serial that the example's pattern takes and one that it refuses show that the pattern
    // was read and is in force.
    QVERIFY(Ctl::serialRefusal(*read.station, QStringLiteral("SN0001")).isEmpty());
    QVERIFY(!Ctl::serialRefusal(*read.station, QStringLiteral("SN1")).isEmpty());
}

// The pattern as written: anchored where it is anchored, and an unanchored one matching
// anywhere in the serial.
void TestStationFile::serialsAgainstThePattern_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("taken");
    QTest::newRow("anchored, matching") << "^SN[0-9]{4}$"
                                        << "SN0001" << true;
    QTest::newRow("anchored, longer") << "^SN[0-9]{4}$"
                                      << "SN00012" << false;
    QTest::newRow("anchored, other letters") << "^SN[0-9]{4}$"
                                             << "XSN0001" << false;
    QTest::newRow("unanchored, inside") << "SN[0-9]{4}"
                                        << "XSN00012" << true;
    // Without a pattern even a text that looks like a spreadsheet formula is taken; the next row
    // shows that a serial of blanks alone is still refused.
    QTest::newRow("none, any serial") << ""
                                      << "=HYPERLINK(1)" << true;
    QTest::newRow("none, blank") << ""
                                 << "  " << false;
}

void TestStationFile::serialsAgainstThePattern() {
    QFETCH(QString, pattern);
    QFETCH(QString, serial);
    QFETCH(bool, taken);
    // serialRefusal needs nothing but the pattern, so a station built in memory will do. An empty
    // result means the serial is taken; otherwise it holds the reason.
    Ctl::StationFile station;
    station.serialPattern = pattern;
    const QString refusal = Ctl::serialRefusal(station, serial);
    QVERIFY2(refusal.isEmpty() == taken, qPrintable(refusal));
}

// kerv-ctl password reads the password from standard input and prints the line for the file;
// the file then holds a salted hash, never the password, and opens to that password alone.
void TestStationFile::passwordFromKervCtl() {
    const CtlRun first = ctl({"password"}, "工程师 1\n");
    QVERIFY2(first.status == 0, qPrintable(described(first)));
    QVERIFY2(first.out.startsWith("engineer_password = \"sha256:"), qPrintable(described(first)));
    QVERIFY(!first.out.contains(QStringLiteral("工程师")));
    // The same password again: without a salt both runs would print the same line.
    const CtlRun second = ctl({"password"}, "工程师 1\n");
    QVERIFY2(second.status == 0, qPrintable(described(second)));
    QVERIFY2(first.out != second.out, "the same hash twice: no salt");

    QTemporaryDir dir;
    QVERIFY(!written(dir, "station-plan.toml", kPlan).isEmpty());
    // The printed line goes in as it came, its own line end included, and ahead of kSocket so that
    // it is a key of the station. This is the way an engineer would paste it.
    const QString path = written(dir, "station.toml", kHead + first.out.toUtf8() + kSocket);
    const Ctl::StationFileRead read = Ctl::readStationFile(path);
    QVERIFY2(read.station, qPrintable(read.error));
    QVERIFY(Ctl::engineerPasswordMatches(*read.station, QStringLiteral("工程师 1")));
    QVERIFY(!Ctl::engineerPasswordMatches(*read.station, QStringLiteral("工程师 2")));
    QVERIFY(!Ctl::engineerPasswordMatches(*read.station, QString()));

    // With no password given the run ends with status 2 and prints nothing to standard output, so
    // no line is there to be copied by mistake.
    const CtlRun none = ctl({"password"}, "");
    QVERIFY2(none.status == 2 && none.out.isEmpty(), qPrintable(described(none)));
}

// At a terminal the password is asked twice and not echoed while it is typed; the terminal's
// echo is back once kerv-ctl has ended.
void TestStationFile::passwordUnseenAtATerminal() {
    PtyPair terminal;
    QVERIFY(terminal.ok());
    termios settings{};
    QVERIFY(::tcgetattr(terminal.masterFd(), &settings) == 0);
    // Echo is turned on first. On a terminal that began without it, the check that echo is off
    // would pass even if kerv-ctl did nothing, and the check that it is back would fail.
    settings.c_lflag |= ECHO | ICANON;
    QVERIFY(::tcsetattr(terminal.masterFd(), TCSANOW, &settings) == 0);
    // A terminal whose settings cannot be read counts as not echoing. The second check, which
    // needs true, would catch that.
    const auto echoing = [&terminal] {
        termios now{};
        return ::tcgetattr(terminal.masterFd(), &now) == 0 && (now.c_lflag & ECHO) != 0;
    };
    QProcess process;
    // Only standard input is the terminal. Output and errors stay on pipes, so the prompts are
    // read from the process and whatever shows on the terminal can only be echo.
    process.setStandardInputFile(terminal.slavePath());
    process.start(QStringLiteral(KERV_CTL_PATH), {"password"});
    QVERIFY(process.waitForStarted());
    QString err;
    // Reads in slices of 50 ms until the text has come or 20 s are over. err keeps all that was
    // read so far, so each text waited for must be one that no earlier prompt contains.
    const auto shown = [&](const QString& text) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000 && !err.contains(text)) {
            process.waitForReadyRead(50);
            err += QString::fromUtf8(process.readAllStandardError());
        }
        return err.contains(text);
    };
    // The prompt is awaited before echo is checked and anything is typed: by the time the user is
    // asked, echo must already be off.
    QVERIFY2(shown(QStringLiteral("工程师密码")), qPrintable(err));
    QVERIFY(!echoing());
    QVERIFY(terminal.write("seven 7\n"));
    QVERIFY2(shown(QStringLiteral("再输入一次")), qPrintable(err));
    QVERIFY(terminal.write("seven 7\n"));
    const CtlRun run = finished(process);
    QVERIFY2(run.status == 0, qPrintable(described(run)));
    // Checked after the process has ended; the test still holds the terminal open, so its settings
    // outlive kerv-ctl.
    QVERIFY(echoing());
    // The terminal showed nothing of what was typed.
    QVERIFY(!terminal.drain(200).contains("seven"));
    Ctl::StationFile station;
    const QString line = run.out.trimmed();
    // Takes the value between the quotes: everything after the first quote, less the last
    // character. The line was trimmed before, or chopped(1) would remove the line end and leave
    // the closing quote.
    station.passwordHash = line.mid(line.indexOf(u'"') + 1).chopped(1);
    QVERIFY2(Ctl::engineerPasswordMatches(station, QStringLiteral("seven 7")), qPrintable(line));
}

// kerv-ctl test --station takes a file where the value ends in .toml or names a file, and a
// station's name otherwise.
void TestStationFile::stationValueIsAFile_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("file");
    QTest::newRow("a name") << "工位1" << false;
    // The ending alone decides, in either case of letters, even though no such file exists.
    QTest::newRow("a .toml not yet there") << "line/工位1.TOML" << true;
    QTest::newRow("a file without .toml") << "FILE" << true;
}

void TestStationFile::stationValueIsAFile() {
    QFETCH(QString, value);
    QFETCH(bool, file);
    QTemporaryDir dir;
    // A file named station, without .toml, so only its existence can make the value a path. Its
    // text lacks a socket, which does not matter because only the path is judged.
    const QString existing = written(dir, "station", kHead);
    QCOMPARE(Ctl::isStationFilePath(value == QLatin1String("FILE") ? existing : value), file);
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestStationFile)
#include "tst_stationfile.moc"
