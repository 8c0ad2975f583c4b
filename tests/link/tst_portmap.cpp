// SPDX-License-Identifier: MIT
#include <QTest>

#include "link/portmap.h"

// Checks the mapping between port numbers and device names in both directions, plus the helpers
// that read a number=device option, a COM name and a port given on a command line. In the
// table-driven tests a _data slot fills the rows and Qt Test runs the slot of the same name once
// per row; the slot fetches its columns by name, so both must spell the names and types alike.
// Expected names differ by platform, so some rows and checks are split on Q_OS_WIN. The tests
// share no state, and 0 stands for "no number" throughout.
class TestPortMap : public QObject {
    Q_OBJECT
private slots:
    void defaultNames_data();
    void defaultNames();
    void overrides();
    void parseOption_data();
    void parseOption();
    void comNames_data();
    void comNames();
    void windowsDevicePaths();
    void portsNamed_data();
    void portsNamed();
};

void TestPortMap::defaultNames_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("device");
#ifdef Q_OS_WIN
    QTest::newRow("1") << 1 << "COM1";
    QTest::newRow("12") << 12 << "COM12";
    QTest::newRow("256") << 256 << "COM256";
#else
    // Off Windows the default name ends in the number less one: 1 gives ttyUSB0 and 32767, the
    // largest 16-bit port number, gives ttyUSB32766.
    QTest::newRow("1") << 1 << "/dev/ttyUSB0";
    QTest::newRow("3") << 3 << "/dev/ttyUSB2";
    QTest::newRow("256") << 256 << "/dev/ttyUSB255";
    QTest::newRow("32767") << 32767 << "/dev/ttyUSB32766";
#endif
    // Numbers below 1 open nothing, so the expected name is empty on every platform.
    QTest::newRow("0") << 0 << "";
    QTest::newRow("-1") << -1 << "";
    QTest::newRow("-32768") << -32768 << "";
}

void TestPortMap::defaultNames() {
    QFETCH(int, number);
    QFETCH(QString, device);
    const PortMap ports;
    QCOMPARE(ports.device(number), device);
    // The way back from name to number is checked for 1 to 256; the row for 32767 checks the way
    // there alone, and numbers below 1 have no name to look up.
    if (number >= 1 && number <= 256) {
        QCOMPARE(ports.numberFor(device), number);
    }
}

void TestPortMap::overrides() {
    PortMap ports;
    ports.setDevice(1, QStringLiteral("/dev/ttyS0"));
    ports.setDevice(2, QStringLiteral("/dev/pts/7"));
    // Overrides for numbers below 1 must be dropped, not stored: the map keeps two entries, and a
    // lookup of /dev/ttyS9 finds no number.
    ports.setDevice(0, QStringLiteral("/dev/ttyS9"));
    ports.setDevice(-3, QStringLiteral("/dev/ttyS9"));

    QCOMPARE(ports.device(1), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(ports.device(2), QStringLiteral("/dev/pts/7"));
    QCOMPARE(ports.device(0), QString());
    QCOMPARE(ports.device(-3), QString());
    QCOMPARE(ports.overrides().size(), 2);
    QCOMPARE(ports.numberFor(QStringLiteral("/dev/pts/7")), 2);
    QCOMPARE(ports.numberFor(QStringLiteral("/dev/ttyS9")), 0);
#ifndef Q_OS_WIN
    QCOMPARE(ports.device(3), QStringLiteral("/dev/ttyUSB2"));
    // Number 1 no longer reaches its default name.
    QCOMPARE(ports.numberFor(QStringLiteral("/dev/ttyUSB0")), 0);
    // An override moves its own number alone: 3 has none, so it keeps its default name in both
    // directions.
    QCOMPARE(ports.numberFor(QStringLiteral("/dev/ttyUSB2")), 3);
#endif
}

void TestPortMap::parseOption_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("device");
    QTest::newRow("plain") << "1=/dev/ttyS0" << true << 1 << "/dev/ttyS0";
    QTest::newRow("pts") << "2=/dev/pts/7" << true << 2 << "/dev/pts/7";
    QTest::newRow("largest") << "32767=COM3" << true << 32767 << "COM3";
    QTest::newRow("leading zero") << "01=/dev/ttyS1" << true << 1 << "/dev/ttyS1";
    // The first equals sign ends the number; later ones belong to the device, so 4=/tmp/a=b gives
    // 4 and /tmp/a=b.
    QTest::newRow("equals in device") << "4=/tmp/a=b" << true << 4 << "/tmp/a=b";
    QTest::newRow("zero") << "0=/dev/ttyS0" << false << 0 << "";
    QTest::newRow("negative") << "-1=/dev/ttyS0" << false << 0 << "";
    // The number must be bare digits: a sign, a blank, a hex prefix or a fraction is refused,
    // although a leading zero passes, 01 reading as 1.
    QTest::newRow("plus sign") << "+1=/dev/ttyS0" << false << 0 << "";
    // One past the largest port number, and in the next row a value too big even for 64 bits: both
    // must be refused, not wrapped round to a usable number.
    QTest::newRow("too large") << "32768=/dev/ttyS0" << false << 0 << "";
    QTest::newRow("huge") << "99999999999999999999=/dev/ttyS0" << false << 0 << "";
    QTest::newRow("blank before number") << " 1=/dev/ttyS0" << false << 0 << "";
    QTest::newRow("blank after number") << "1 =/dev/ttyS0" << false << 0 << "";
    QTest::newRow("hex") << "0x1=/dev/ttyS0" << false << 0 << "";
    QTest::newRow("fraction") << "1.5=/dev/ttyS0" << false << 0 << "";
    QTest::newRow("no number") << "=/dev/ttyS0" << false << 0 << "";
    QTest::newRow("no device") << "1=" << false << 0 << "";
    QTest::newRow("no equals") << "1/dev/ttyS0" << false << 0 << "";
    QTest::newRow("device only") << "/dev/ttyS0" << false << 0 << "";
    QTest::newRow("empty") << "" << false << 0 << "";
}

void TestPortMap::parseOption() {
    QFETCH(QString, value);
    QFETCH(bool, valid);
    QFETCH(int, number);
    QFETCH(QString, device);
    const auto parsed = PortMap::parseOption(value);
    QCOMPARE(parsed.has_value(), valid);
    // A refused option gives an empty optional, which must not be dereferenced, so number and
    // device are compared for valid rows alone.
    if (valid) {
        QCOMPARE(parsed->first, number);
        QCOMPARE(parsed->second, device);
    }
}

// The names a COM port goes by: the tooltip matches QSerialPortInfo's device paths against
// the COMN names that numbers open.
void TestPortMap::comNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");
    QTest::newRow("name") << "COM1" << 1;
    QTest::newRow("device path") << "\\\\.\\COM1" << 1;
    QTest::newRow("two digits") << "COM10" << 10;
    QTest::newRow("device path, three digits") << "\\\\.\\COM256" << 256;
    QTest::newRow("lower case") << "com3" << 3;
    QTest::newRow("largest") << "COM32767" << 32767;
    QTest::newRow("too large") << "COM32768" << 0;
    QTest::newRow("zero") << "COM0" << 0;
    // Stricter than parseOption: 01 is a valid option number, but COM01 is not taken for COM1.
    QTest::newRow("leading zero") << "COM01" << 0;
    QTest::newRow("no number") << "COM" << 0;
    QTest::newRow("trailing letter") << "COM1a" << 0;
    QTest::newRow("colon") << "COM1:" << 0;
    QTest::newRow("other device path") << "\\\\.\\LPT1" << 0;
    QTest::newRow("half a prefix") << "\\\\COM1" << 0;
    QTest::newRow("unix device") << "/dev/ttyS0" << 0;
}

void TestPortMap::comNames() {
    QFETCH(QString, name);
    QFETCH(int, number);
    QCOMPARE(comPortNumber(name), number);
}

void TestPortMap::windowsDevicePaths() {
#ifdef Q_OS_WIN
    // An override given as a device path must match the plain name and the other way round, since
    // both forms name one port.
    PortMap ports;
    ports.setDevice(2, QStringLiteral("\\\\.\\COM7"));
    QCOMPARE(ports.numberFor(QStringLiteral("\\\\.\\COM1")), 1);
    QCOMPARE(ports.numberFor(QStringLiteral("\\\\.\\COM10")), 10);
    QCOMPARE(ports.numberFor(QStringLiteral("com12")), 12);
    // Given by its device path, found by its name.
    QCOMPARE(ports.numberFor(QStringLiteral("COM7")), 2);
    // Number 2 opens COM7 now: COM2 has no number.
    QCOMPARE(ports.numberFor(QStringLiteral("\\\\.\\COM2")), 0);
    QCOMPARE(ports.numberFor(QStringLiteral("\\\\.\\COM0")), 0);
#else
    QSKIP("COM ports are Windows' names");
#endif
}

// A port given on kerv-ctl's command line, as its records name it.
void TestPortMap::portsNamed_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("named");
#ifdef Q_OS_WIN
    QTest::newRow("1") << "1"
                       << "COM1";
    QTest::newRow("12") << "12"
                        << "COM12";
    // On Windows a bare port number becomes its COM name, while elsewhere it stays as given. Text
    // that is no such number, +3 and 0 among it, passes unchanged on both.
    QTest::newRow("32767") << "32767"
                           << "COM32767";
#else
    QTest::newRow("1") << "1"
                       << "1";
    QTest::newRow("12") << "12"
                        << "12";
#endif
    QTest::newRow("COM3") << "COM3"
                          << "COM3";
    QTest::newRow("device") << "/dev/ttyS0"
                            << "/dev/ttyS0";
    QTest::newRow("+3") << "+3"
                        << "+3";
    QTest::newRow("0") << "0"
                       << "0";
}

void TestPortMap::portsNamed() {
    QFETCH(QString, given);
    QFETCH(QString, named);
    QCOMPARE(portNamed(given), named);
}

QTEST_GUILESS_MAIN(TestPortMap)
#include "tst_portmap.moc"
