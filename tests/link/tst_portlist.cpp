// SPDX-License-Identifier: MIT
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "link/portlist.h"

// Checks how serial ports are presented to the operator: which stable link leads to a device,
// which port number an entry gets, and the lines printed for it. linksByTarget, numberPorts and
// portLines are tested separately, with SerialPortEntry values filled by hand for the last two.
// The links are made in a temporary folder with ordinary files as devices, so no adapter has to be
// plugged in.
Q_DECLARE_METATYPE(SerialPortEntry)

class TestPortList : public QObject {
    Q_OBJECT
private slots:
    void linksFindTheirDevices();
    void aStableNameGivenANumberReachesTheDevice();
    void lines_data();
    void lines();
};

// The links of a folder such as /dev/serial/by-id/, by the device each leads to; a link that
// leads nowhere (its adapter gone) and a file that is no link name nothing.
void TestPortList::linksFindTheirDevices() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QDir root(dir.path());
    QVERIFY(root.mkdir(QStringLiteral("dev")) && root.mkdir(QStringLiteral("by-id")));
    const QString ttyUsb0 = root.filePath(QStringLiteral("dev/ttyUSB0"));
    const QString ttyUsb1 = root.filePath(QStringLiteral("dev/ttyUSB1"));
    // The files must exist, because canonicalFilePath() returns an empty string for a path that
    // does not.
    for (const QString& device : {ttyUsb0, ttyUsb1}) {
        QFile file(device);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString first = root.filePath(QStringLiteral("by-id/usb-FTDI_FT232R_A10K1ABC-if00"));
    const QString second = root.filePath(QStringLiteral("by-id/usb-1a86_USB_Serial-if00"));
    // One link is relative, resolved from the link's own folder, and the other absolute; both must
    // be found. The first link leads to ttyUSB1 and the second to ttyUSB0, so pairing them by
    // order would fail.
    QVERIFY(QFile::link(QStringLiteral("../dev/ttyUSB1"), first));
    QVERIFY(QFile::link(ttyUsb0, second));
    QVERIFY(QFile::link(root.filePath(QStringLiteral("dev/ttyUSB7")),
                        root.filePath(QStringLiteral("by-id/usb-gone-if00"))));
    QFile plain(root.filePath(QStringLiteral("by-id/README")));
    QVERIFY(plain.open(QIODevice::WriteOnly));

    const QHash<QString, QString> links = linksByTarget(root.filePath(QStringLiteral("by-id")));
    // Of the four names in the folder, the dangling link and the plain file drop out.
    QCOMPARE(links.size(), 2);
    // Keys are canonical device paths, since the temporary folder may itself lie behind a link;
    // values are the paths of the links, left unresolved.
    QCOMPARE(links.value(QFileInfo(ttyUsb1).canonicalFilePath()), first);
    QCOMPARE(links.value(QFileInfo(ttyUsb0).canonicalFilePath()), second);
    // A folder that does not exist gives an empty result.
    QVERIFY(linksByTarget(root.filePath(QStringLiteral("none"))).isEmpty());
}

// --port N=/dev/serial/by-id/... gives the adapter number N whatever device it is now; without
// it the device's own number, or none.
void TestPortList::aStableNameGivenANumberReachesTheDevice() {
    const QString stable = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_A10K1ABC-if00");
    PortMap ports;
    ports.setDevice(3, stable);
    ports.setDevice(5, QStringLiteral("/dev/ttyACM0"));
    QList<SerialPortEntry> entries(3);
    entries[0].device = QStringLiteral("/dev/ttyACM4");
    entries[0].stableName = stable;
    entries[1].device = QStringLiteral("/dev/ttyACM0");
    entries[1].stableName = QStringLiteral("/dev/serial/by-id/usb-other-if00");
    entries[2].device = QStringLiteral("/dev/ttyACM1");
    // Numbers are written into the entries in place. Entry 0 matches port 3 by its stable name,
    // though its device is ttyACM4; entry 1 has a stable name the map lacks and gets 5 through its
    // device; entry 2 matches neither and ends with 0, meaning no number.
    numberPorts(entries, ports);
    QCOMPARE(entries[0].number, 3);
    QCOMPARE(entries[1].number, 5);
    QCOMPARE(entries[2].number, 0);
}

void TestPortList::lines_data() {
    QTest::addColumn<SerialPortEntry>("entry");
    QTest::addColumn<QStringList>("lines");
    SerialPortEntry full;
    full.device = QStringLiteral("/dev/ttyUSB0");
    full.description = QStringLiteral("FT232R USB UART");
    full.manufacturer = QStringLiteral("FTDI");
    full.serialNumber = QStringLiteral("A10K1ABC");
    // IDs print as four upper-case hex digits with leading zeros, so 0x0403 becomes 0403, and
    // 0x1a86 in the next row becomes 1A86.
    full.vendorId = 0x0403;
    full.productId = 0x6001;
    full.stableName = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00");
    full.number = 1;
    QTest::newRow("an adapter the system knows")
        << full
        << QStringList{QStringLiteral("/dev/ttyUSB0 → 1"),
                       QStringLiteral("FT232R USB UART，FTDI，USB 0403:6001，序列号 A10K1ABC"),
                       full.stableName};
    SerialPortEntry unnumbered = full;
    unnumbered.device = QStringLiteral("/dev/ttyACM0");
    unnumbered.description.clear();
    // A manufacturer of blanks only must be left out like an empty one, with no stray separator.
    unnumbered.manufacturer = QStringLiteral(" ");
    unnumbered.serialNumber.clear();
    unnumbered.productId.reset();
    unnumbered.vendorId = 0x1a86;
    unnumbered.number = 0;
    QTest::newRow("no number: its stable name is the one to give")
        << unnumbered
        << QStringList{QStringLiteral("/dev/ttyACM0 → 无编号（可用 kerv-console --port N=%1 "
                                      "给它编号）")
                           .arg(full.stableName),
                       QStringLiteral("USB 1A86:????"), full.stableName};
    // With no USB details and no stable name a single line remains, and its hint offers the device
    // path instead.
    SerialPortEntry bare;
    bare.device = QStringLiteral("/dev/ttyS0");
    QTest::newRow("a built-in port the system tells nothing of")
        << bare
        << QStringList{QStringLiteral(
               "/dev/ttyS0 → 无编号（可用 kerv-console --port N=/dev/ttyS0 给它编号）")};
}

void TestPortList::lines() {
    QFETCH(SerialPortEntry, entry);
    QFETCH(QStringList, lines);
    QCOMPARE(portLines(entry), lines);
    // The hint depends on the stable name and not on the number: the first row has number 1 and
    // still gets one.
    QCOMPARE(stableNumberHint({entry}).isEmpty(), entry.stableName.isEmpty());
}

QTEST_GUILESS_MAIN(TestPortList)
#include "tst_portlist.moc"
