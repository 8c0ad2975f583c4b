// The command line of the real kerv-console: what it accepts, what it refuses and how.
#include <QProcess>
#include <QTest>

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
};

void TestCommandLine::answers_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << 2 << QByteArray() << QByteArray("bogus");
    QTest::newRow("port without device")
        << QStringList{"--port", "1="} << 2 << QByteArray() << QByteArray("Bad --port value '1='");
    QTest::newRow("port without number") << QStringList{"--port", "/dev/ttyS0"} << 2 << QByteArray()
                                         << QByteArray("Bad --port value");
    QTest::newRow("port number not a number") << QStringList{"--port", "x=/dev/ttyS0"} << 2
                                              << QByteArray() << QByteArray("Bad --port value");
    QTest::newRow("port missing its value")
        << QStringList{"--port"} << 2 << QByteArray() << QByteArray("port");
    QTest::newRow("positional argument") << QStringList{"/dev/ttyUSB0"} << 2 << QByteArray()
                                         << QByteArray("Unexpected argument: /dev/ttyUSB0");
    QTest::newRow("trace file that cannot be opened")
        << QStringList{"--trace", "/nonexistent-kerv-folder/trace.txt"} << 2 << QByteArray()
        << QByteArray("Cannot open the trace file '/nonexistent-kerv-folder/trace.txt'");
    QTest::newRow("trace without its file")
        << QStringList{"--trace"} << 2 << QByteArray() << QByteArray("trace");
    QTest::newRow("version") << QStringList{"--version"} << 0
                             << QByteArray("kerv-console " KERV_VERSION "\n") << QByteArray();
    QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("--port <N=DEVICE>")
                          << QByteArray();
}

void TestCommandLine::answers() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    console.setProcessEnvironment(env);
    console.start(QStringLiteral(KERV_CONSOLE_PATH), arguments);
    QVERIFY(console.waitForFinished(30000));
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

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
