// SPDX-License-Identifier: MIT
// The command line of the real kerv-console: what it accepts, what it refuses and how, and
// how it starts and ends without a display of its own.
#include <signal.h>
#include <sys/stat.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "sigcaught.h"

namespace {

constexpr int kPatience = 30000;

// The environment of a machine with no display: neither X nor Wayland, no platform chosen.
QProcessEnvironment noDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(QString::fromLatin1(name));
    }
    return env;
}

// One run of the console that is to come up: started, waited for until its window is up,
// then ended with SIGTERM. False when it ended on its own before.
bool runUntilUp(QProcess& console, const QStringList& arguments) {
    console.start(QStringLiteral(KERV_CONSOLE_PATH), arguments);
    if (!console.waitForStarted(kPatience)) {
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (!catches(console.processId(), SIGTERM)) {
        if (console.waitForFinished(20) || timer.elapsed() > kPatience) {
            return false;
        }
    }
    ::kill(pid_t(console.processId()), SIGTERM);
    return console.waitForFinished(kPatience);
}

}  // namespace

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void answers_data();
    void answers();
    void qtOptions_data();
    void qtOptions();
    void unreachableDisplay_data();
    void unreachableDisplay();
    void chineseFont_data();
    void chineseFont();
    void traceIntoAPipe();

private:
    QTemporaryDir m_dir;
};

void TestCommandLine::initTestCase() {
    QVERIFY(m_dir.isValid());
}

void TestCommandLine::answers_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    const auto utf8 = [](const char* text) { return QByteArray(text); };
    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << 2 << QByteArray()
        << utf8("kerv-console：未知的选项：--bogus\n用 kerv-console --help 查看用法。\n");
    QTest::newRow("port without device") << QStringList{"--port", "1="} << 2 << QByteArray()
                                         << utf8("--port 1= 无效：应为 N=DEVICE");
    QTest::newRow("port without number") << QStringList{"--port", "/dev/ttyS0"} << 2 << QByteArray()
                                         << utf8("--port /dev/ttyS0 无效");
    QTest::newRow("port number not a number") << QStringList{"--port", "x=/dev/ttyS0"} << 2
                                              << QByteArray() << utf8("--port x=/dev/ttyS0 无效");
    QTest::newRow("port number twice")
        << QStringList{"--port", "1=/dev/a", "--port", "1=/dev/b"} << 2 << QByteArray()
        << utf8("串口号 1 的 --port 给出了两次：1=/dev/a 和 1=/dev/b");
    QTest::newRow("port missing its value")
        << QStringList{"--port"} << 2 << QByteArray() << utf8("选项 --port 缺少值");
    QTest::newRow("positional argument")
        << QStringList{"/dev/ttyUSB0"} << 2 << QByteArray() << utf8("多余的参数：/dev/ttyUSB0");
    QTest::newRow("trace file that cannot be opened")
        << QStringList{"--trace", "/nonexistent-kerv-folder/trace.txt"} << 2 << QByteArray()
        << utf8("无法打开记录文件 /nonexistent-kerv-folder/trace.txt：文件或文件夹不存在");
    QTest::newRow("trace without its file")
        << QStringList{"--trace"} << 2 << QByteArray() << utf8("选项 --trace 缺少值");
    QTest::newRow("version") << QStringList{"--version"} << 0
                             << QByteArray("kerv-console " KERV_VERSION "\n") << QByteArray();
    QTest::newRow("help") << QStringList{"--help"} << 0 << utf8("用法：kerv-console")
                          << QByteArray();
    QTest::newRow("help names the options")
        << QStringList{"-h"} << 0 << utf8("--port <N=DEVICE>     串口号 N 打开设备 DEVICE")
        << QByteArray();
    QTest::newRow("help with Qt's options")
        << QStringList{"--help-all"} << 0 << utf8("-platform NAME            窗口系统的插件")
        << QByteArray();
    // Qt's options are Qt's: the console's own rules still hold around them.
    QTest::newRow("Qt option, then an unknown one")
        << QStringList{"-platform", "offscreen", "--bogus"} << 2 << QByteArray()
        << utf8("未知的选项：--bogus");
    QTest::newRow("Qt option missing its value")
        << QStringList{"-style"} << 2 << QByteArray() << utf8("选项 -style 缺少值");
    QTest::newRow("Qt option in a form Qt does not read")
        << QStringList{"-platform=offscreen"} << 2 << QByteArray()
        << utf8("未知的选项：--platform");
    QTest::newRow("help among Qt options") << QStringList{"-style", "fusion", "--help"} << 0
                                           << QByteArray("--port <N=DEVICE>") << QByteArray();
}

// All of these are answered without a display: the command line is read before the window
// system is reached.
void TestCommandLine::answers() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QProcess console;
    console.setProcessEnvironment(noDisplay());
    console.start(QStringLiteral(KERV_CONSOLE_PATH), arguments);
    QVERIFY(console.waitForFinished(kPatience));
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.exitCode(), exitCode);
    const QByteArray gotOut = console.readAllStandardOutput();
    const QByteArray gotErr = console.readAllStandardError();
    if (exitCode == 0) {
        QVERIFY2(gotOut.contains(out), gotOut.constData());
    } else {
        QVERIFY2(gotOut.isEmpty(), gotOut.constData());
        QVERIFY2(gotErr.contains(err), gotErr.constData());
    }
}

void TestCommandLine::qtOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    // What Qt says once it has the option, where it says anything.
    QTest::addColumn<QByteArray>("qtSays");
    const QString badSheet = m_dir.filePath(QStringLiteral("bad.qss"));
    QFile sheet(badSheet);
    QVERIFY(sheet.open(QIODevice::WriteOnly));
    sheet.write("QWidget { color: ");
    sheet.close();
    const QStringList offscreen{QStringLiteral("-platform"), QStringLiteral("offscreen")};

    // With no display, only a platform that Qt was given starts the window.
    QTest::newRow("-platform") << offscreen << QByteArray();
    QTest::newRow("--platform") << QStringList{"--platform", "offscreen"} << QByteArray();
    const struct {
        const char* tag;
        QStringList arguments;
        const char* qtSays;
    } rows[] = {
        {"-style", {"-style", "bogus"}, "invalid style override 'bogus'"},
        {"-style=", {"-style=bogus"}, "invalid style override 'bogus'"},
        {"--style", {"--style", "fusion"}, ""},
        {"-stylesheet", {"-stylesheet", badSheet}, "Could not parse application stylesheet"},
        {"-stylesheet=", {"-stylesheet=" + badSheet}, "Could not parse application stylesheet"},
        {"-plugin", {"-plugin", "nonesuch"}, "No such plugin for spec \"nonesuch\""},
        {"-widgetcount", {"-widgetcount"}, "Widgets left:"},
        {"-reverse", {"-reverse"}, ""},
        {"-geometry", {"-geometry", "849x616+10+10"}, ""},
        {"-qwindowgeometry", {"-qwindowgeometry", "849x616+10+10"}, ""},
        {"-qwindowtitle", {"-qwindowtitle", "--demo"}, ""},
        {"-qwindowicon", {"-qwindowicon", "icon.png"}, ""},
        {"-display", {"-display", ":1"}, ""},
        {"-platformpluginpath", {"-platformpluginpath", m_dir.path()}, ""},
        {"-platformtheme", {"-platformtheme", "nonesuch"}, ""},
        {"-session", {"-session", "s1"}, ""},
        {"-qmljsdebugger=", {"-qmljsdebugger=port:34567"}, ""},
        {"between the console's own", {"--port", "2=/dev/null", "-reverse", "--demo"}, ""},
    };
    for (const auto& row : rows) {
        QTest::newRow(row.tag) << offscreen + row.arguments << QByteArray(row.qtSays);
    }
}

// Qt's own options are accepted as Qt documents them and reach Qt: the window comes up, and
// Qt says what it made of those it has something to say about.
void TestCommandLine::qtOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, qtSays);
    QProcess console;
    console.setProcessEnvironment(noDisplay());
    const bool cameUp = runUntilUp(console, arguments);
    const QByteArray err = console.readAllStandardError();
    QVERIFY2(cameUp, err.constData());
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QVERIFY2(console.exitCode() == 0, err.constData());
    QVERIFY2(err.contains(qtSays), err.constData());
}

void TestCommandLine::unreachableDisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("display");
    // What the line must name.
    QTest::addColumn<QByteArray>("named");
    // A display number no server has: no socket for it.
    int free = 4999;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(free))) {
        --free;
    }
    const QString unused = QStringLiteral(":%1").arg(free);
    QTest::newRow("DISPLAY not set") << QStringList() << QString() << QByteArray("未设置 DISPLAY");
    QTest::newRow("DISPLAY without a server")
        << QStringList() << unused << ("DISPLAY=" + unused).toLatin1();
    QTest::newRow("-display without a server")
        << QStringList{"-display", unused} << QString() << ("-display " + unused).toLatin1();
    QTest::newRow("-platform xcb") << QStringList{"-platform", "xcb"} << unused
                                   << ("-platform xcb, DISPLAY=" + unused).toLatin1();
    QTest::newRow("-platform wayland")
        << QStringList{"-platform", "wayland"} << QString() << QByteArray("-platform wayland");
}

// No display: one line says which could not be reached, and the console ends with status 1
// instead of aborting.
void TestCommandLine::unreachableDisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, display);
    QFETCH(QByteArray, named);
    QProcessEnvironment env = noDisplay();
    if (!display.isEmpty()) {
        env.insert(QStringLiteral("DISPLAY"), display);
    }
    QProcess console;
    console.setProcessEnvironment(env);
    console.start(QStringLiteral(KERV_CONSOLE_PATH), arguments);
    QVERIFY(console.waitForFinished(kPatience));
    const QByteArray err = console.readAllStandardError();
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.exitCode(), 1);
    QVERIFY2(err.startsWith(QByteArray("kerv-console：无法连接到任何显示（")), err.constData());
    QVERIFY2(err.contains(named), err.constData());
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(!err.contains("Reinstalling"), err.constData());
}

void TestCommandLine::chineseFont_data() {
    QTest::addColumn<bool>("latinOnly");
    QTest::newRow("fonts as installed") << false;
    QTest::newRow("a Latin font alone") << true;
}

// Where no installed font can draw the window's Chinese, the console says so in English and
// names the packages that bring one; the window comes up all the same.
void TestCommandLine::chineseFont() {
    QFETCH(bool, latinOnly);
    QProcessEnvironment env = noDisplay();
    if (latinOnly) {
        // fontconfig sees one folder of Latin faces (none where the system has no DejaVu).
        const QString fonts = QDir(QStringLiteral("/usr/share/fonts/truetype/dejavu")).exists()
                                  ? QStringLiteral("/usr/share/fonts/truetype/dejavu")
                                  : m_dir.path();
        const QString config = m_dir.filePath(QStringLiteral("fonts.conf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("<?xml version=\"1.0\"?>\n"
                                  "<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                  "<fontconfig><dir>%1</dir><cachedir>%2</cachedir></fontconfig>\n")
                       .arg(fonts, m_dir.filePath(QStringLiteral("cache")))
                       .toUtf8());
        file.close();
        env.insert(QStringLiteral("FONTCONFIG_FILE"), config);
    }
    QProcess console;
    console.setProcessEnvironment(env);
    const bool cameUp =
        runUntilUp(console, {QStringLiteral("-platform"), QStringLiteral("offscreen")});
    const QByteArray err = console.readAllStandardError();
    QVERIFY2(cameUp, err.constData());
    QCOMPARE(console.exitCode(), 0);
    QCOMPARE(err.contains("No installed font can draw the window's Chinese text"), latinOnly);
    QCOMPARE(err.contains("sudo apt-get install fonts-arphic-uming fonts-noto-cjk"), latinOnly);
}

// A FIFO that no program reads is refused before anything starts, where an open would wait
// for a reader without a word; a trace on standard error, a pipe with its reader, is written.
void TestCommandLine::traceIntoAPipe() {
    const QString fifo = m_dir.filePath(QStringLiteral("trace.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QProcess unread;
    unread.setProcessEnvironment(noDisplay());
    unread.start(QStringLiteral(KERV_CONSOLE_PATH),
                 {QStringLiteral("--trace"), fifo, QStringLiteral("-platform"),
                  QStringLiteral("offscreen")});
    QVERIFY(unread.waitForFinished(kPatience));
    QCOMPARE(unread.exitCode(), 2);
    const QString said = QString::fromUtf8(unread.readAllStandardError());
    QVERIFY2(
        said.contains(QStringLiteral("无法打开记录文件 %1：这是一个管道（FIFO），但没有程序在读它")
                          .arg(fifo)),
        qPrintable(said));

    QProcess console;
    console.setProcessEnvironment(noDisplay());
    QVERIFY(runUntilUp(console, {QStringLiteral("--trace"), QStringLiteral("/dev/stderr"),
                                 QStringLiteral("-platform"), QStringLiteral("offscreen")}));
    QCOMPARE(console.exitCode(), 0);
    const QString header = QStringLiteral("时间（%1）\t方向\t字节（十六进制）\t含义\n")
                               .arg(QDate::currentDate().toString(Qt::ISODate));
    const QString written = QString::fromUtf8(console.readAllStandardError());
    QVERIFY2(written.contains(header), qPrintable(written));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
