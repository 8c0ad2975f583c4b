// SPDX-License-Identifier: MIT
// The in-process line, through the serial control that opens its host end by name in place of
// a serial port; the test plays the device on the other end.
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "link/inprocessline.h"
#include "link/serialcontrol.h"

namespace {

constexpr int kQuietMs = 200;
constexpr int kPatience = 2000;
const QString kName = QStringLiteral("线路 A");

QByteArray everyByte() {
    QByteArray bytes;
    for (int value = 0; value < 256; ++value) {
        bytes.append(char(value));
    }
    return bytes;
}

// A line whose host end port number 1 opens, set up and connected as the window does.
struct Link {
    Link() : comm(portOne(line->hostEnd())) {
        device().open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        SetPortDefaults(comm, 7);
        QObject::connect(&comm, &SerialControl::OnComm, &comm, [this] {
            events.append(comm.CommEvent());
            chunks.append(comm.Input());
        });
    }

    static PortMap portOne(QIODevice& hostEnd) {
        PortMap ports;
        ports.setDevice(1, kName);
        ports.setInProcessDevice(kName, &hostEnd);
        return ports;
    }
    LineEnd& device() { return line->deviceEnd(); }
    // What reaches the device's end within the patience.
    QByteArray readDevice(int count) {
        QByteArray got;
        QDeadlineTimer deadline(kPatience);
        while (got.size() < count && !deadline.hasExpired()) {
            QTest::qWait(5);
            got += device().readAll();
        }
        return got;
    }

    std::unique_ptr<InProcessLine> line = std::make_unique<InProcessLine>();
    SerialControl comm;
    QList<int> events;
    QList<QByteArray> chunks;
};

}  // namespace

class TestInProcessLine : public QObject {
    Q_OBJECT
private slots:
    void everyByteValueBothWays();
    void arrivesFromTheEventLoopInOneEvent();
    void thresholdHoldsBackUntilReached();
    void bytesForAClosedEndAreLost();
    void secondOpenIsBusy();
    void lostLine_data();
    void lostLine();
    void writeIntoAHungUpLine();
};

void TestInProcessLine::everyByteValueBothWays() {
    Link link;
    QVERIFY(ConnectPort(link.comm, 1).ok());
    QCOMPARE(link.comm.openDevice(), kName);
    link.comm.SetRThreshold(1);
    const QByteArray bytes = QByteArray::fromHex("0d0a1113000d") + everyByte();

    QSignalSpy written(&link.comm, &SerialControl::written);
    QCOMPARE(link.comm.Output(bytes).error, LinkError::None);
    QCOMPARE(written.size(), 1);
    QCOMPARE(link.readDevice(int(bytes.size())), bytes);

    QCOMPARE(link.device().write(bytes), bytes.size());
    QTRY_COMPARE_WITH_TIMEOUT(link.chunks.join(), bytes, kPatience);
    for (const int event : link.events) {
        QCOMPARE(event, CommControl::kComEvReceive);
    }
}

// Bytes written in several pieces before the event loop runs come as a serial port brings
// them: never inside the writer's call, then all in one receive event.
void TestInProcessLine::arrivesFromTheEventLoopInOneEvent() {
    Link link;
    QVERIFY(ConnectPort(link.comm, 1).ok());
    QSignalSpy arrived(&link.comm, &SerialControl::bytesArrived);
    for (const char* piece : {"ffef01", "0301", "00f3"}) {
        link.device().write(QByteArray::fromHex(piece));
    }
    QCOMPARE(link.line->hostEnd().bytesAvailable(), 0);
    QVERIFY(link.events.isEmpty());
    QCOMPARE(arrived.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(link.events.size(), 1, kPatience);
    QCOMPARE(link.chunks.first(), QByteArray::fromHex("ffef01030100f3"));
    QTest::qWait(kQuietMs);
    QCOMPARE(arrived.size(), 1);
    QCOMPARE(link.events.size(), 1);
}

// The receive threshold works on the in-process end as on a serial port: a readout waits until
// its 67th byte, and a threshold lowered onto bytes that wait raises once, from the event loop.
void TestInProcessLine::thresholdHoldsBackUntilReached() {
    Link link;
    QVERIFY(ConnectPort(link.comm, 1).ok());
    link.comm.SetRThreshold(67);
    QByteArray readout(67, '\0');
    for (int i = 0; i < readout.size(); ++i) {
        readout[i] = char(i * 7);
    }
    for (int from = 0; from < 66; from += 11) {
        link.device().write(readout.mid(from, 11));
        QTest::qWait(20);
    }
    QTest::qWait(kQuietMs);
    QVERIFY(link.events.isEmpty());
    link.device().write(readout.right(1));
    QTRY_COMPARE_WITH_TIMEOUT(link.events.size(), 1, kPatience);
    QCOMPARE(link.chunks.first(), readout);

    link.comm.SetRThreshold(67);
    link.device().write(QByteArray::fromHex("ffef01030100f3ffef"));
    QTest::qWait(kQuietMs);
    QCOMPARE(link.events.size(), 1);
    link.comm.SetRThreshold(7);
    QCOMPARE(link.events.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(link.events.size(), 2, kPatience);
    QCOMPARE(link.chunks.last(), QByteArray::fromHex("ffef01030100f3ffef"));
    QTest::qWait(kQuietMs);
    QCOMPARE(link.events.size(), 2);
}

// Nobody listens on a closed end: what the device sent meanwhile is not there once it opens.
void TestInProcessLine::bytesForAClosedEndAreLost() {
    Link link;
    link.comm.SetRThreshold(1);
    QCOMPARE(link.device().write(QByteArray::fromHex("deadbeef")), 4);
    QVERIFY(ConnectPort(link.comm, 1).ok());
    QVERIFY(link.comm.SetPortOpen(false).ok());
    link.device().write(QByteArray::fromHex("0bad"));
    QVERIFY(ConnectPort(link.comm, 1).ok());
    link.device().write(QByteArray::fromHex("ffef01030100f3"));
    QTRY_COMPARE_WITH_TIMEOUT(link.chunks.join().size(), 7, kPatience);
    QTest::qWait(kQuietMs);
    QCOMPARE(link.chunks.join(), QByteArray::fromHex("ffef01030100f3"));
}

void TestInProcessLine::secondOpenIsBusy() {
    Link link;
    QVERIFY(ConnectPort(link.comm, 1).ok());
    SerialControl other(Link::portOne(link.line->hostEnd()));
    QSignalSpy failed(&other, &SerialControl::openFailed);
    const LinkOutcome busy = ConnectPort(other, 1);
    QCOMPARE(busy.error, LinkError::Busy);
    QCOMPARE(busy.device, kName);
    QCOMPARE(failed.size(), 1);
    QVERIFY(link.comm.PortOpen());

    QVERIFY(link.comm.SetPortOpen(false).ok());
    QVERIFY(ConnectPort(other, 1).ok());
    QCOMPARE(other.Output(QByteArray::fromHex("ffaabe00000000000067")).error, LinkError::None);
    QCOMPARE(link.readDevice(10), QByteArray::fromHex("ffaabe00000000000067"));
}

// The device hangs up, or the line is gone altogether: the loss is reported once, from the
// event loop, as an unplugged adapter's; the port is closed, and opening it again fails as
// for a device that is not there.
void TestInProcessLine::lostLine_data() {
    QTest::addColumn<bool>("destroyed");
    QTest::addColumn<bool>("reasonGiven");
    QTest::newRow("device hangs up") << false << true;
    QTest::newRow("line destroyed") << true << false;
}

void TestInProcessLine::lostLine() {
    QFETCH(bool, destroyed);
    QFETCH(bool, reasonGiven);
    Link link;
    QVERIFY(ConnectPort(link.comm, 1).ok());
    QSignalSpy lost(&link.comm, &SerialControl::linkLost);
    if (destroyed) {
        link.line.reset();
    } else {
        link.device().hangUp();
    }
    QCOMPARE(lost.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, kPatience);
    const auto outcome = lost.first().first().value<LinkOutcome>();
    QCOMPARE(outcome.error, LinkError::LinkLost);
    QCOMPARE(outcome.number, qint16(1));
    QCOMPARE(outcome.device, kName);
    QCOMPARE(!outcome.detail.isEmpty(), reasonGiven);
    QVERIFY(!link.comm.PortOpen());
    QCOMPARE(link.comm.Output(QByteArray::fromHex("ffaabe00000000000067")).error,
             LinkError::NotOpen);
    QTest::qWait(kQuietMs);
    QCOMPARE(lost.size(), 1);

    QCOMPARE(ConnectPort(link.comm, 1).error, LinkError::NotFound);
    QVERIFY(!link.comm.PortOpen());
}

// A frame sent after the hang-up, before the loss is reported: the write fails with the
// reason, and the loss still comes once.
void TestInProcessLine::writeIntoAHungUpLine() {
    Link link;
    QVERIFY(ConnectPort(link.comm, 1).ok());
    QSignalSpy lost(&link.comm, &SerialControl::linkLost);
    QSignalSpy refused(&link.comm, &SerialControl::writeFailed);
    link.device().hangUp();
    const LinkOutcome outcome = link.comm.Output(QByteArray::fromHex("ffaabe00000000000067"));
    QCOMPARE(outcome.error, LinkError::WriteFailed);
    QVERIFY(!outcome.detail.isEmpty());
    QCOMPARE(refused.size(), 1);
    QVERIFY(!link.comm.PortOpen());
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, kPatience);
    QCOMPARE(lost.first().first().value<LinkOutcome>().detail, outcome.detail);
    QTest::qWait(kQuietMs);
    QCOMPARE(lost.size(), 1);
}

QTEST_GUILESS_MAIN(TestInProcessLine)
#include "tst_inprocessline.moc"
