// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "link/serialcontrol.h"
#include "lockfile.h"
#include "pty.h"
#include "ptylink.h"

// Drives SerialControl against pseudo-terminals: the control opens the slave as its serial device
// while the test plays the board on the master, so opens, writes and hang-ups pass through the
// system. Tests that need their own set-up map the slave with portsFor, then call SetPortDefaults
// and ConnectPort; the others start from a connected PtyLink. Receiver and signal spies record
// what the control raises. Receive events come from the event loop, so a test waits with QTRY_ for
// what must happen and lets events run for quietMs to show that nothing more does.
Q_DECLARE_METATYPE(LinkError)

namespace {

// How long events run when a test checks that something does NOT happen.
constexpr int quietMs = 300;

// The console's receive handler in small: records every receive event and what it read.
struct Receiver {
    // The control is the connection's context, so the handler is disconnected when the control
    // goes. The handler captures this, so a Receiver must stay where it was built for as long as
    // the control can raise events.
    explicit Receiver(SerialControl& comm, bool reads = true) : m_comm(comm) {
        QObject::connect(&comm, &SerialControl::OnComm, &comm, [this, reads] {
            events.append(m_comm.CommEvent());
            chunks.append(reads ? m_comm.Input() : QByteArray());
        });
    }
    // Joins the chunks, so that a test can compare the bytes without depending on how many events
    // brought them.
    QByteArray all() const { return chunks.join(); }

    QList<int> events;
    QList<QByteArray> chunks;

private:
    SerialControl& m_comm;
};

PortMap portsFor(const QStringList& devices) {
    PortMap ports;
    for (int i = 0; i < devices.size(); ++i) {
        // Port numbers start at 1, so the first device in the list becomes port 1, the second port
        // 2.
        ports.setDevice(i + 1, devices[i]);
    }
    return ports;
}

QByteArray everyByte() {
    QByteArray bytes;
    // The counter is an int because a char cannot hold 256, and the loop would not end.
    for (int value = 0; value < 256; ++value) {
        bytes.append(char(value));
    }
    return bytes;
}

// Baud and stop bits as the device holds them, e.g. "9600,1". A pseudo-terminal keeps 8 data
// bits and no parity whatever it is asked, so those two are not visible here.
QString lineOf(const QString& device) {
    // Opens the slave a second time beside the control: terminal settings belong to the device and
    // not to one descriptor, so this sees what the control has set. O_NOCTTY keeps the slave from
    // becoming the test's controlling terminal. A failed open gives a text that no test expects,
    // so the comparison fails and shows why.
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return QStringLiteral("cannot open");
    }
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::close(fd);
    // termios stores speed codes, which need not equal the baud rate, so they are looked up here.
    // A speed outside the table shows as -1.
    const QMap<speed_t, int> bauds{{B1200, 1200},    {B2400, 2400},   {B4800, 4800},
                                   {B9600, 9600},    {B19200, 19200}, {B38400, 38400},
                                   {B115200, 115200}};
    return QStringLiteral("%1,%2")
        .arg(bauds.value(::cfgetospeed(&tio), -1))
        .arg((tio.c_cflag & CSTOPB) ? 2 : 1);
}

// Reads the master without running the event loop, so only bytes already written count.
QByteArray readWithoutEvents(int fd, int count, int timeoutMs) {
    // Each poll waits no longer than the time left, and each read takes up to 64 bytes, so a frame
    // that comes in pieces is put together. On a timeout the short part is returned; if more than
    // count bytes are waiting, the extra ones may come along, and the caller's exact comparison
    // shows either case.
    QByteArray got;
    QDeadlineTimer deadline(timeoutMs);
    while (got.size() < count && !deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(deadline.remainingTime())) > 0) {
            char buf[64];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, int(n));
            }
        }
    }
    return got;
}

}  // namespace

class TestSerialControl : public QObject {
    Q_OBJECT
private slots:
    void settings_data();
    void settings();
    void settingsRefusedByOpenDevice();
    void defaultsAndConnect();

    void fewerBytesThanThresholdWaitForMore();
    void threshold67HoldsBackUntil67();
    void loweringThresholdRaisesOnceFromEventLoop();
    void bytesLeftBehindWaitForNewBytes();
    void bytesArrivingWhileHandlerRunsAreRaisedAfterIt();
    void thresholdZeroNeverRaises();
    void inputLenLimitsOneRead();
    void everyByteValueIntactBothWays();
    void frameIsOnTheLineWhenOutputReturns();
    void staleBytesAreDroppedOnOpen();

    void openFailures_data();
    void openFailures();
    void secondOpenOfSameDeviceIsBusy();
    void permissionDenied();
    void staleLockOfAnotherUser();
    void connectWhileOpen();
    void failedOpenLeavesThePortClosed_data();
    void failedOpenLeavesThePortClosed();
    void writeWhileClosedSendsNothing();
    void failedWriteCarriesTheReason();
    void lostLinkIsReportedOnceAndReconnects();
    void lostDeviceIsReopenedWhenItComesBack();
    void aWaitEndsWithAnyOtherRequest_data();
    void aWaitEndsWithAnyOtherRequest();

private:
    // One directory for the whole run, removed with the test object. The tests of failing opens
    // take from it a plain file, the directory's own path and names at which nothing was created.
    QTemporaryDir m_scratch;
};

void TestSerialControl::settings_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("line");  // baud and stop bits on the device
    // settings() first applies 2400,E,7,2, so a row with a refused text expects the device to open
    // with that speed and those stop bits.
    const QString before = QStringLiteral("2400,2");
    QTest::newRow("console") << "9600,N,8,1" << true << "9600,1";
    QTest::newRow("even 7 2") << "19200,E,7,2" << true << "19200,2";
    QTest::newRow("odd 5") << "4800,O,5,1" << true << "4800,1";
    QTest::newRow("mark 6") << "1200,M,6,1" << true << "1200,1";
    QTest::newRow("space") << "38400,S,8,2" << true << "38400,2";
    QTest::newRow("lower case, blanks") << "115200, n, 8, 1" << true << "115200,1";
    QTest::newRow("empty") << "" << false << before;
    QTest::newRow("baud only") << "9600" << false << before;
    QTest::newRow("three fields") << "9600,N,8" << false << before;
    QTest::newRow("five fields") << "9600,N,8,1,1" << false << before;
    QTest::newRow("zero baud") << "0,N,8,1" << false << before;
    QTest::newRow("negative baud") << "-9600,N,8,1" << false << before;
    QTest::newRow("text baud") << "fast,N,8,1" << false << before;
    QTest::newRow("parity X") << "9600,X,8,1" << false << before;
    QTest::newRow("parity word") << "9600,None,8,1" << false << before;
    QTest::newRow("4 data bits") << "9600,N,4,1" << false << before;
    QTest::newRow("9 data bits") << "9600,N,9,1" << false << before;
    QTest::newRow("3 stop bits") << "9600,N,8,3" << false << before;
    QTest::newRow("0 stop bits") << "9600,N,8,0" << false << before;
}

void TestSerialControl::settings() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(QString, line);
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialControl comm(portsFor({pty.slavePath()}));
    QVERIFY(comm.SetSettings(QStringLiteral("2400,E,7,2")));
    QCOMPARE(comm.SetSettings(text), accepted);
    // The text is kept as it was given, not tidied: "115200, n, 8, 1" comes back with its blanks
    // and its lower case.
    QCOMPARE(comm.Settings(), accepted ? text : QStringLiteral("2400,E,7,2"));
    comm.SetCommPort(1);
    // The texts above were set while the port was closed, so it is this open that has to carry
    // them to the device.
    QVERIFY(comm.SetPortOpen(true).ok());
    QCOMPARE(lineOf(pty.slavePath()), line);

    // While open a new text takes effect at once; one it cannot read changes nothing.
    QVERIFY(comm.SetSettings(QStringLiteral("9600,N,8,1")));
    QCOMPARE(lineOf(pty.slavePath()), QStringLiteral("9600,1"));
    if (accepted) {
        const QStringList baudAndStop = line.split(QLatin1Char(','));
        // Takes speed and stop bits from the row but always N and 8: an open pseudo-terminal
        // refuses other parity and data bits, as settingsRefusedByOpenDevice shows, and that
        // refusal would hide what is tested here.
        QVERIFY(comm.SetSettings(QStringLiteral("%1,N,8,%2").arg(baudAndStop[0], baudAndStop[1])));
        QCOMPARE(lineOf(pty.slavePath()), line);
    } else {
        QVERIFY(!comm.SetSettings(text));
        // Device and remembered text must both stay at the last accepted setting; if just one of
        // them moved, a later reopening would change the line unasked.
        QCOMPARE(lineOf(pty.slavePath()), QStringLiteral("9600,1"));
        QCOMPARE(comm.Settings(), QStringLiteral("9600,N,8,1"));
    }
    QVERIFY(comm.PortOpen());
}

void TestSerialControl::settingsRefusedByOpenDevice() {
    PtyLink link;
    QVERIFY(link.ok());
    PtyPair& pty = link.pty;
    SerialControl& comm = link.comm;
    QSignalSpy lost(&comm, &SerialControl::linkLost);
    Receiver receiver(comm);

    // A pseudo-terminal keeps 8 data bits and no parity: the whole text is refused and the
    // line stays as it was, open.
    QVERIFY(!comm.SetSettings(QStringLiteral("19200,E,7,2")));
    QCOMPARE(comm.Settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(lineOf(pty.slavePath()), QStringLiteral("9600,1"));
    // An answer must still raise its event after the refusal, which shows that the port not only
    // calls itself open but still receives.
    QVERIFY(pty.write(QByteArray::fromHex("ffef01030100f3")));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.events.size(), 1, 2000);
    QVERIFY(comm.PortOpen());
    QCOMPARE(lost.count(), 0);
}

void TestSerialControl::defaultsAndConnect() {
    PtyPair pty;
    QVERIFY(pty.ok());
    PortMap ports;
    ports.setDevice(3, pty.slavePath());
    SerialControl comm(ports);
    // Starts from values other than the defaults, so that the checks below prove that
    // SetPortDefaults sets them and does not merely find them.
    comm.SetSettings(QStringLiteral("4800,E,7,2"));
    comm.SetInputLen(5);

    SetPortDefaults(comm, 7);
    QVERIFY(!comm.PortOpen());
    QCOMPARE(comm.Settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(comm.InputLen(), 0);
    QCOMPARE(comm.RThreshold(), 7);

    // ConnectPort puts the line settings and the input length back to their defaults but leaves
    // the threshold to the caller: 4800,E,7,2 becomes 9600,1 on the device and the length 5
    // becomes 0, while 67 stays.
    comm.SetRThreshold(67);
    comm.SetSettings(QStringLiteral("4800,E,7,2"));
    comm.SetInputLen(5);
    const LinkOutcome outcome = ConnectPort(comm, 3);
    QVERIFY(outcome.ok());
    QCOMPARE(outcome.number, qint16(3));
    QCOMPARE(outcome.device, pty.slavePath());
    QVERIFY(comm.PortOpen());
    QCOMPARE(comm.CommPort(), qint16(3));
    QCOMPARE(comm.openDevice(), pty.slavePath());
    QCOMPARE(lineOf(pty.slavePath()), QStringLiteral("9600,1"));
    QCOMPARE(comm.InputLen(), 0);
    QCOMPARE(comm.RThreshold(), 67);
}

void TestSerialControl::fewerBytesThanThresholdWaitForMore() {
    PtyLink link;
    QVERIFY(link.ok());
    PtyPair& pty = link.pty;
    SerialControl& comm = link.comm;
    Receiver receiver(comm);

    // Three bytes stay below the threshold of 7 and must raise nothing. Four more reach it, and
    // the single event must offer all seven, not just the late four.
    QVERIFY(pty.write(QByteArray::fromHex("ffef01")));
    pty.drain(quietMs);
    QVERIFY(receiver.events.isEmpty());
    QVERIFY(pty.write(QByteArray::fromHex("030100f3")));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.events.size(), 1, 2000);
    QCOMPARE(receiver.events.first(), CommControl::kComEvReceive);
    QCOMPARE(receiver.chunks.first(), QByteArray::fromHex("ffef01030100f3"));
    // Runs events once more after the read: the same bytes must not be announced a second time.
    pty.drain(quietMs);
    QCOMPARE(receiver.events.size(), 1);
}

void TestSerialControl::threshold67HoldsBackUntil67() {
    PtyLink link;
    QVERIFY(link.ok());
    PtyPair& pty = link.pty;
    SerialControl& comm = link.comm;
    comm.SetRThreshold(67);
    Receiver receiver(comm);

    QByteArray readout(67, '\0');
    for (int i = 0; i < readout.size(); ++i) {
        // Cut to one byte, the multiples of 7 give 67 different values (252 at index 36, then 259
        // wraps to 3), so a lost, doubled or swapped byte shows in the comparison.
        readout[i] = char(i * 7);
    }
    // In pieces, as a slow line delivers them.
    for (int from = 0; from < 66; from += 11) {
        QVERIFY(pty.write(readout.mid(from, 11)));
        pty.drain(20);
    }
    pty.drain(quietMs);
    QVERIFY(receiver.events.isEmpty());
    QVERIFY(pty.write(readout.right(1)));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.events.size(), 1, 2000);
    QCOMPARE(receiver.chunks.first(), readout);
}

void TestSerialControl::loweringThresholdRaisesOnceFromEventLoop() {
    PtyLink link;
    QVERIFY(link.ok());
    PtyPair& pty = link.pty;
    SerialControl& comm = link.comm;
    comm.SetRThreshold(67);
    Receiver receiver(comm);

    // Twelve bytes: one whole answer of seven and the first five of the next. Once the threshold
    // drops to 7 they are enough, and one event hands over all twelve, not one event for each
    // seven.
    const QByteArray twoAnswers = QByteArray::fromHex("ffef01030100f3ffef010301");
    QVERIFY(pty.write(twoAnswers));
    pty.drain(quietMs);
    QVERIFY(receiver.events.isEmpty());

    comm.SetRThreshold(7);
    // A handler may set the threshold itself, as the one in bytesLeftBehindWaitForNewBytes does.
    // Raising from inside the setter would call such a handler again while it is still running.
    QVERIFY2(receiver.events.isEmpty(), "raised from inside SetRThreshold");
    QTRY_COMPARE_WITH_TIMEOUT(receiver.events.size(), 1, 2000);
    QCOMPARE(receiver.chunks.first(), twoAnswers);
    pty.drain(quietMs);
    QCOMPARE(receiver.events.size(), 1);
}

void TestSerialControl::bytesLeftBehindWaitForNewBytes() {
    PtyLink link;
    QVERIFY(link.ok());
    PtyPair& pty = link.pty;
    SerialControl& comm = link.comm;
    // A handler that reads nothing but sets the threshold, as the receive handler does.
    int events = 0;
    connect(&comm, &SerialControl::OnComm, &comm, [&] {
        ++events;
        // Seven unread bytes meet a threshold of 7 here, inside the event they caused. If setting
        // it counted them afresh, each event would bring on the next without end.
        comm.SetRThreshold(7);
    });

    QVERIFY(pty.write(QByteArray::fromHex("ffef01030100f3")));
    QTRY_COMPARE_WITH_TIMEOUT(events, 1, 2000);
    pty.drain(quietMs);
    QCOMPARE(events, 1);

    // One new byte is enough for the second event, because the seven left behind count too: eight
    // bytes wait against a threshold of 7.
    QVERIFY(pty.write(QByteArray::fromHex("ff")));
    QTRY_COMPARE_WITH_TIMEOUT(events, 2, 2000);
    pty.drain(quietMs);
    QCOMPARE(events, 2);
    // Leaving bytes unread must not lose them: a single read still returns the eight in order.
    QCOMPARE(comm.Input(), QByteArray::fromHex("ffef01030100f3ff"));
}

void TestSerialControl::bytesArrivingWhileHandlerRunsAreRaisedAfterIt() {
    PtyLink link;
    QVERIFY(link.ok());
    PtyPair& pty = link.pty;
    SerialControl& comm = link.comm;
    // A handler that lets events run after reading, as a pause would: the next answer comes
    // in meanwhile and must not wait for bytes that may never come.
    QByteArray got;
    int events = 0;
    connect(&comm, &SerialControl::OnComm, &comm, [&] {
        ++events;
        got += comm.Input();
        // Just the first event sends another answer; otherwise each answer would call for one more
        // and the events would not stop. A QVERIFY that fails in here leaves the handler, not the
        // test, which then goes on to its own checks.
        if (events == 1) {
            QVERIFY(pty.write(QByteArray::fromHex("ffef01050100f5")));
            pty.drain(quietMs);
        }
    });

    QVERIFY(pty.write(QByteArray::fromHex("ffef01030100f3")));
    // The second event has to come without further bytes: the answer that arrived during the first
    // event lies complete in the buffer, and nothing else will follow to announce it.
    QTRY_COMPARE_WITH_TIMEOUT(events, 2, 2000);
    QCOMPARE(got, QByteArray::fromHex("ffef01030100f3ffef01050100f5"));
    pty.drain(quietMs);
    QCOMPARE(events, 2);
}

void TestSerialControl::thresholdZeroNeverRaises() {
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialControl comm(portsFor({pty.slavePath()}));
    SetPortDefaults(comm, 7);
    // Has to come after SetPortDefaults, which sets the threshold to 7. Zero turns the events off
    // but not the receiving: the hundred bytes are there for Input to fetch.
    comm.SetRThreshold(0);
    QVERIFY(ConnectPort(comm, 1).ok());
    Receiver receiver(comm);

    QVERIFY(pty.write(QByteArray(100, 'x')));
    pty.drain(quietMs);
    QVERIFY(receiver.events.isEmpty());
    QCOMPARE(comm.Input(), QByteArray(100, 'x'));
}

void TestSerialControl::inputLenLimitsOneRead() {
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialControl comm(portsFor({pty.slavePath()}));
    SetPortDefaults(comm, 7);
    comm.SetRThreshold(0);
    QVERIFY(ConnectPort(comm, 1).ok());

    QVERIFY(pty.write(QByteArray::fromHex("0102030405060708")));
    pty.drain(quietMs);
    // With a length of 3, eight bytes come out as three and three; a length of 0 lifts the limit
    // and the next read takes the remaining two. Reading an empty buffer gives an empty array, not
    // an error.
    comm.SetInputLen(3);
    QCOMPARE(comm.Input(), QByteArray::fromHex("010203"));
    QCOMPARE(comm.Input(), QByteArray::fromHex("040506"));
    comm.SetInputLen(0);
    QCOMPARE(comm.Input(), QByteArray::fromHex("0708"));
    QCOMPARE(comm.Input(), QByteArray());
}

void TestSerialControl::everyByteValueIntactBothWays() {
    PtyLink link;
    QVERIFY(link.ok());
    PtyPair& pty = link.pty;
    SerialControl& comm = link.comm;
    // With a threshold of 1 no byte has to wait for others. The 262 bytes may come in any number
    // of events, so the joined chunks are compared and not single ones.
    comm.SetRThreshold(1);
    Receiver receiver(comm);
    // Line-discipline bytes first (CR LF XON XOFF NUL), then every value in order.
    const QByteArray bytes = QByteArray::fromHex("0d0a1113000d") + everyByte();

    QCOMPARE(comm.Output(bytes).error, LinkError::None);
    QCOMPARE(pty.read(int(bytes.size())), bytes);

    QVERIFY(pty.write(bytes));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.all().size(), bytes.size(), 2000);
    QCOMPARE(receiver.all(), bytes);
    // None of these byte values may be turned into an event of another kind, such as an error or a
    // break.
    for (const int event : receiver.events) {
        QCOMPARE(event, CommControl::kComEvReceive);
    }
}

void TestSerialControl::staleBytesAreDroppedOnOpen() {
    PtyPair pty;
    QVERIFY(pty.ok());
    // Written before the control opens the device. The threshold of 1 set below would report even
    // a single one of these bytes if it survived the open.
    QVERIFY(pty.write(QByteArray::fromHex("deadbeef")));
    SerialControl comm(portsFor({pty.slavePath()}));
    SetPortDefaults(comm, 7);
    comm.SetRThreshold(1);
    Receiver receiver(comm);
    QVERIFY(ConnectPort(comm, 1).ok());

    QVERIFY(pty.write(QByteArray::fromHex("ffef01030100f3")));
    // Surviving old bytes would come first and make the total eleven, or put wrong bytes among the
    // first seven, so size and content together show that the open dropped them.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.all().size(), 7, 2000);
    QCOMPARE(receiver.all(), QByteArray::fromHex("ffef01030100f3"));
}

void TestSerialControl::openFailures_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("device");
    // LinkError can be a column type because it is declared as a metatype at the top.
    QTest::addColumn<LinkError>("error");
    QVERIFY(m_scratch.isValid());
    const QString file = m_scratch.filePath(QStringLiteral("plain-file"));
    QFile plain(file);
    // Opening for writing creates the file, empty; it is closed when this function ends and stays
    // in the directory for the row that uses it.
    QVERIFY(plain.open(QIODevice::WriteOnly));
    QTest::newRow("missing") << 1 << m_scratch.filePath(QStringLiteral("ttyUSB-absent"))
                             << LinkError::NotFound;
    QTest::newRow("directory") << 1 << m_scratch.path() << LinkError::NotSerial;
    QTest::newRow("regular file") << 1 << file << LinkError::NotSerial;
    // This one opens for reading and writing like a serial port, so a successful open is not proof
    // enough: the control must find out that no terminal is behind it.
    QTest::newRow("device, no terminal") << 1 << "/dev/null" << LinkError::NotSerial;
    QTest::newRow("number 0") << 0 << "" << LinkError::NoPort;
    QTest::newRow("number -1") << -1 << "" << LinkError::NoPort;
}

void TestSerialControl::openFailures() {
    QFETCH(int, number);
    QFETCH(QString, device);
    QFETCH(LinkError, error);
    PortMap ports;
    if (number > 0) {
        ports.setDevice(number, device);
    }
    SerialControl comm(ports);
    SetPortDefaults(comm, 7);
    Receiver receiver(comm);
    QSignalSpy lost(&comm, &SerialControl::linkLost);

    const LinkOutcome outcome = ConnectPort(comm, qint16(number));
    QCOMPARE(outcome.error, error);
    QCOMPARE(outcome.number, qint16(number));
    QCOMPARE(outcome.device, device);
    QVERIFY(!comm.PortOpen());
    QCOMPARE(comm.openDevice(), QString());
    // A control whose open failed behaves like one that was not opened: sending is refused with
    // NotOpen, and reading gives nothing.
    QCOMPARE(comm.Output(QByteArray::fromHex("ffaabe00000000000067")).error, LinkError::NotOpen);
    QCOMPARE(comm.Input(), QByteArray());
    QTest::qWait(50);  // a queued signal would have been delivered by now
    // A device that could not be opened was not lost, so the failure comes back as ConnectPort's
    // result and must not be followed by linkLost.
    QCOMPARE(lost.count(), 0);
}

void TestSerialControl::secondOpenOfSameDeviceIsBusy() {
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialControl first(portsFor({pty.slavePath()}));
    SerialControl second(portsFor({pty.slavePath()}));
    QVERIFY(ConnectPort(first, 1).ok());

    const LinkOutcome outcome = ConnectPort(second, 1);
    QCOMPARE(outcome.error, LinkError::Busy);
    QCOMPARE(outcome.device, pty.slavePath());
    QVERIFY(!outcome.detail.isEmpty());
    QVERIFY(!second.PortOpen());
    QVERIFY(first.PortOpen());
    // The refused second open must leave the holder undisturbed: its port still sends, and the ten
    // bytes reach the board.
    QCOMPARE(first.Output(QByteArray::fromHex("ffaabe00000000000067")).error, LinkError::None);
    QCOMPARE(pty.read(10), QByteArray::fromHex("ffaabe00000000000067"));
}

// The probe, copied where an unprivileged user may run it, and started as that user: when
// this test is root, as nobody through setpriv. False when there is no way to.
bool startUnprivileged(QProcess& process, QTemporaryDir& directory, const QStringList& arguments) {
    const QString probe = directory.filePath(QStringLiteral("link_openprobe"));
    // The probe is copied once per directory and reused after that. The directory needs its mode
    // changed as well as the probe, because QTemporaryDir makes it for its owner alone and another
    // user could not reach the file inside. If any step fails the result is false, and the caller
    // skips its test.
    if (!directory.isValid() ||
        (!QFile::exists(probe) && !QFile::copy(QStringLiteral(LINK_OPENPROBE), probe)) ||
        ::chmod(QFile::encodeName(directory.path()).constData(), 0755) != 0 ||
        ::chmod(QFile::encodeName(probe).constData(), 0755) != 0) {
        return false;
    }
    // Without root rights this process is an unprivileged user already, and the probe can be
    // started directly.
    if (::geteuid() != 0) {
        process.start(probe, arguments);
        return true;
    }
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        return false;
    }
    // The group and the supplementary groups are given up along with the user, since one of root's
    // groups could still grant access to the device. The double dash ends setpriv's own options,
    // so what follows is the probe and its arguments.
    process.start(setpriv,
                  QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups"), QStringLiteral("--"), probe} +
                      arguments);
    // True means that a start was asked for, not that the probe ran; the caller finds that out by
    // waiting for it and looking at its exit code.
    return true;
}

void TestSerialControl::permissionDenied() {
    PtyPair pty;
    QVERIFY(pty.ok());
    const QByteArray slave = QFile::encodeName(pty.slavePath());
    // Mode 0 shuts out the owner too, so the probe is refused even when it runs as the user who
    // owns the slave. Root passes over file modes, which is why the probe must not run as root.
    QCOMPARE(::chmod(slave.constData(), 0), 0);

    // An unprivileged user meets the device as an operator outside the dialout group does.
    QTemporaryDir directory;
    QProcess process;
    if (!startUnprivileged(process, directory, {pty.slavePath()})) {
        QSKIP("running as root without setpriv: no unprivileged user to test with");
    }
    QVERIFY(process.waitForFinished(10000));
    // The exit code tells just whether the probe accepted its arguments, as it ends with 2
    // otherwise. What the open gave is the number it prints.
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput().trimmed().toInt(), int(LinkError::PermissionDenied));
}

// A program run as root and killed while it held the port leaves a lock file that no other
// user may remove. Nothing holds the port, and the operator is told which file to remove.
void TestSerialControl::staleLockOfAnotherUser() {
    if (::geteuid() != 0) {
        QSKIP(
            "a lock file of another user needs root to leave it; the user's own stale lock "
            "files QSerialPort removes itself");
    }
    PtyPair pty;
    QVERIFY(pty.ok());
    // Anyone may open the device itself, so the lock file is what remains to make the probe's open
    // fail.
    QCOMPARE(::chmod(QFile::encodeName(pty.slavePath()).constData(), 0666), 0);
    QProcess holder;
    holder.start(QStringLiteral(LINK_OPENPROBE), {pty.slavePath(), QStringLiteral("hold")});
    QVERIFY(holder.waitForStarted(10000));
    // The probe prints its line after the open, so once a line can be read the port is held and
    // its lock file can be looked for.
    QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine(), 10000);
    QCOMPARE(holder.readLine().trimmed().toInt(), int(LinkError::None));
    const QString lock = lockFileOf(pty.slavePath());
    QVERIFY(!lock.isEmpty());
    // A killed process gets no chance to clean up, so the lock file stays behind and names a
    // process that no longer exists.
    holder.kill();
    // Waiting also collects the ended process. Until then its number would still exist, and a lock
    // naming it could pass for one in use.
    QVERIFY(holder.waitForFinished(10000));
    QVERIFY(QFile::exists(lock));

    QTemporaryDir directory;
    QProcess process;
    if (!startUnprivileged(process, directory, {pty.slavePath()})) {
        QFile::remove(lock);
        QSKIP("running as root without setpriv: no unprivileged user to test with");
    }
    QVERIFY(process.waitForFinished(10000));
    // Removed before the checks that follow, because a failing one returns at once and would leave
    // the lock file in the system's lock directory.
    QFile::remove(lock);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput().trimmed().toInt(), int(LinkError::StaleLock));
}

void TestSerialControl::connectWhileOpen() {
    PtyPair pty1;
    PtyPair pty2;
    QVERIFY(pty1.ok() && pty2.ok());
    SerialControl comm(portsFor({pty1.slavePath(), pty2.slavePath()}));
    SetPortDefaults(comm, 7);
    QVERIFY(ConnectPort(comm, 1).ok());
    // A high threshold holds the seven bytes below unread in the control, so that they are still
    // waiting when the second connect comes.
    comm.SetRThreshold(67);
    Receiver receiver(comm);

    // Bytes waiting in the open port survive a second connect to the same number.
    QVERIFY(pty1.write(QByteArray::fromHex("ffef01030100f3")));
    pty1.drain(quietMs);
    // Connecting to the number that is already open must not reopen the device: an open drops
    // waiting bytes, as staleBytesAreDroppedOnOpen shows, and these seven would be gone. Lowering
    // the threshold to 7 then brings them out.
    const LinkOutcome again = ConnectPort(comm, 1);
    QVERIFY(again.ok());
    QCOMPARE(again.device, pty1.slavePath());
    QCOMPARE(comm.openDevice(), pty1.slavePath());
    comm.SetRThreshold(7);
    QTRY_COMPARE_WITH_TIMEOUT(receiver.events.size(), 1, 2000);
    QCOMPARE(receiver.chunks.first(), QByteArray::fromHex("ffef01030100f3"));

    // Another number: the first device is let go, frames go to the second.
    const LinkOutcome other = ConnectPort(comm, 2);
    QVERIFY(other.ok());
    QCOMPARE(other.number, qint16(2));
    QCOMPARE(comm.openDevice(), pty2.slavePath());
    // Another control can open the first device just if this one has let go of it; otherwise the
    // answer would be Busy, as in secondOpenOfSameDeviceIsBusy.
    SerialControl elsewhere(portsFor({pty1.slavePath()}));
    QVERIFY(ConnectPort(elsewhere, 1).ok());
    QCOMPARE(comm.Output(QByteArray::fromHex("ffaa0103010800b4006a")).error, LinkError::None);
    QCOMPARE(pty2.read(10), QByteArray::fromHex("ffaa0103010800b4006a"));
    QVERIFY(pty1.drain(quietMs).isEmpty());
}

// Whatever makes an open fail, the port is closed afterwards, also when another one was open
// before: the old device is let go (and said to be), and the failure is said once.
void TestSerialControl::failedOpenLeavesThePortClosed_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<LinkError>("error");
    QTest::newRow("number 0") << 0 << LinkError::NoPort;
    QTest::newRow("number -1") << -1 << LinkError::NoPort;
    // Numbers 2 and 3 are the second and third entries of the list that the test maps: a path
    // where nothing exists, and a directory.
    QTest::newRow("no such device") << 2 << LinkError::NotFound;
    QTest::newRow("no serial device") << 3 << LinkError::NotSerial;
}

void TestSerialControl::failedOpenLeavesThePortClosed() {
    QFETCH(int, number);
    QFETCH(LinkError, error);
    PtyPair pty;
    QVERIFY(pty.ok() && m_scratch.isValid());
    SerialControl comm(portsFor(
        {pty.slavePath(), m_scratch.filePath(QStringLiteral("absent")), m_scratch.path()}));
    SetPortDefaults(comm, 7);
    QVERIFY(ConnectPort(comm, 1).ok());
    // The spies are set up after the first connect, so they count nothing but what the failing
    // connect brings about.
    QSignalSpy closed(&comm, &SerialControl::closed);
    QSignalSpy failed(&comm, &SerialControl::openFailed);
    QSignalSpy opened(&comm, &SerialControl::opened);

    QCOMPARE(ConnectPort(comm, qint16(number)).error, error);
    QVERIFY(!comm.PortOpen());
    QCOMPARE(comm.openDevice(), QString());
    QCOMPARE(comm.openNumber(), qint16(0));
    QCOMPARE(closed.size(), 1);
    // The closed signal carries the device that was let go, not the one that was asked for and
    // refused.
    QCOMPARE(closed.first().first().value<LinkOutcome>().device, pty.slavePath());
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().value<LinkOutcome>().error, error);
    QCOMPARE(opened.size(), 0);

    // Connecting again to the same number fails the same way and has nothing left to close.
    QCOMPARE(ConnectPort(comm, qint16(number)).error, error);
    // Still one: the port was closed already, so the repeated failure adds to openFailed alone. A
    // good port can then be opened with the same control.
    QCOMPARE(closed.size(), 1);
    QCOMPARE(failed.size(), 2);
    QVERIFY(ConnectPort(comm, 1).ok());
    QCOMPARE(opened.size(), 1);
    QCOMPARE(comm.openNumber(), qint16(1));
}

// A frame sent from a click handler must not wait for the event loop, where it would queue
// behind the click's repaints.
void TestSerialControl::frameIsOnTheLineWhenOutputReturns() {
    PtyLink link;
    QVERIFY(link.ok());
    PtyPair& pty = link.pty;
    SerialControl& comm = link.comm;
    const QByteArray frame = QByteArray::fromHex("ffaa01030340060000f6");

    QCOMPARE(comm.Output(frame).error, LinkError::None);
    // Nothing here runs the event loop. If Output had merely queued the frame, this read would run
    // out its two seconds and come back empty.
    QCOMPARE(readWithoutEvents(pty.masterFd(), int(frame.size()), 2000), frame);
}

void TestSerialControl::writeWhileClosedSendsNothing() {
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialControl comm(portsFor({pty.slavePath()}));
    SetPortDefaults(comm, 7);
    const QByteArray frame = QByteArray::fromHex("ffaabe00000000000067");
    QSignalSpy refused(&comm, &SerialControl::writeFailed);
    QSignalSpy written(&comm, &SerialControl::written);

    QCOMPARE(comm.Output(frame).error, LinkError::NotOpen);
    QCOMPARE(refused.size(), 1);
    // writeFailed gives the refused frame first and the outcome last, so a listener can tell what
    // was not sent as well as why.
    QCOMPARE(refused.first().first().toByteArray(), frame);
    QCOMPARE(refused.first().last().value<LinkOutcome>().error, LinkError::NotOpen);
    // Opens and closes the port once, since a port that has been closed must refuse the frame just
    // like one that was not opened before.
    QVERIFY(ConnectPort(comm, 1).ok());
    QVERIFY(comm.SetPortOpen(false).ok());
    QVERIFY(!comm.PortOpen());
    QCOMPARE(comm.Output(frame).error, LinkError::NotOpen);
    QCOMPARE(refused.size(), 2);
    QCOMPARE(written.size(), 0);
    // Neither refused frame may have been kept for later: nothing reaches the board, although the
    // port was open between the two attempts.
    QVERIFY(pty.drain(quietMs).isEmpty());
}

// A frame the device refuses is reported with the system's reason and the port it went to.
void TestSerialControl::failedWriteCarriesTheReason() {
    PtyLink link;
    QVERIFY(link.ok());
    // Closing the master hangs up the slave. No events run before the frame is sent, so Output
    // itself meets the failure before any report of the lost link.
    link.pty.closeMaster();
    QSignalSpy refused(&link.comm, &SerialControl::writeFailed);
    const LinkOutcome outcome = link.comm.Output(QByteArray::fromHex("ffaabe00000000000067"));
    QCOMPARE(outcome.error, LinkError::WriteFailed);
    QCOMPARE(refused.size(), 1);
    // The signal and the return value must give the same reason, as a caller may listen to either.
    QCOMPARE(refused.first().last().value<LinkOutcome>().detail, outcome.detail);
    QCOMPARE(outcome.number, qint16(1));
    QCOMPARE(outcome.device, link.pty.slavePath());
    QVERIFY2(!outcome.detail.isEmpty(), "no reason given");
    // A write that fails because the device is gone leaves the port closed.
    QVERIFY(!link.comm.PortOpen());
}

void TestSerialControl::lostLinkIsReportedOnceAndReconnects() {
    PtyPair board;
    PtyPair nextBoard;
    QVERIFY(board.ok() && nextBoard.ok());
    SerialControl comm(portsFor({board.slavePath(), nextBoard.slavePath()}));
    SetPortDefaults(comm, 7);
    QVERIFY(ConnectPort(comm, 1).ok());
    Receiver receiver(comm);
    QSignalSpy lost(&comm, &SerialControl::linkLost);

    board.closeMaster();
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 2000);
    QVERIFY(!comm.PortOpen());
    QCOMPARE(comm.openDevice(), QString());
    // A hung-up descriptor can go on signalling, so events run on to show that the loss is not
    // reported again.
    QTest::qWait(quietMs);
    QCOMPARE(lost.count(), 1);
    const auto outcome = lost.first().first().value<LinkOutcome>();
    QCOMPARE(outcome.error, LinkError::LinkLost);
    QCOMPARE(outcome.number, qint16(1));
    QCOMPARE(outcome.device, board.slavePath());
    QCOMPARE(comm.Output(QByteArray::fromHex("ffaabe00000000000067")).error, LinkError::NotOpen);

    // The same control recovers by opening another port: the receiver connected before the loss
    // still gets its events, and frames go to the new board.
    QVERIFY(ConnectPort(comm, 2).ok());
    QVERIFY(nextBoard.write(QByteArray::fromHex("ffef01030100f3")));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.events.size(), 1, 2000);
    QCOMPARE(receiver.chunks.first(), QByteArray::fromHex("ffef01030100f3"));
    QCOMPARE(comm.Output(QByteArray::fromHex("ffaabe00000000000067")).error, LinkError::None);
    QCOMPARE(nextBoard.read(10), QByteArray::fromHex("ffaabe00000000000067"));
    QCOMPARE(lost.count(), 1);
}

// A reconnecting control waits for the device it lost, by its path (here a link, as
// /dev/serial/by-id/ names an adapter), and opens it again once it is back: a new line behind the
// same name. An open of it that fails meanwhile leaves the wait as it was.
void TestSerialControl::lostDeviceIsReopenedWhenItComesBack() {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("usb-adapter-if00"));
    // Held by pointer so that the board can be destroyed in the middle of the test while its link
    // and the control live on.
    auto board = std::make_unique<PtyPair>();
    QVERIFY(QFile::link(board->slavePath(), link));
    SerialControl comm(portsFor({link}));
    comm.setReconnect(true);
    SetPortDefaults(comm, 7);
    Receiver receiver(comm);
    QVERIFY(ConnectPort(comm, 1).ok());
    QSignalSpy lost(&comm, &SerialControl::linkLost);
    QSignalSpy reconnected(&comm, &SerialControl::reconnected);
    QSignalSpy openFailed(&comm, &SerialControl::openFailed);

    // The line hangs up and its name disappears, as when an adapter is unplugged. If the link
    // stayed, the path would still have an entry, pointing at a slave that is gone.
    board.reset();
    QVERIFY(QFile::remove(link));
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 2000);
    QCOMPARE(comm.awaitedDevice(), link);
    // This attempt by hand is reported as a failed open, the single one that openFailed may count.
    // The control's own looks for the missing device must stay silent, so the count is still 1
    // after the pause.
    QCOMPARE(ConnectPort(comm, 1).error, LinkError::NotFound);
    QCOMPARE(openFailed.count(), 1);
    QTest::qWait(quietMs);
    QCOMPARE(reconnected.count(), 0);
    QCOMPARE(openFailed.count(), 1);
    QCOMPARE(comm.awaitedDevice(), link);

    PtyPair back;
    // Sent before the link exists, so these bytes are in the device before the control can find it
    // by its name.
    QVERIFY(back.write(QByteArray::fromHex("ffef01030100f3")));
    QVERIFY(QFile::link(back.slavePath(), link));
    QTRY_COMPARE_WITH_TIMEOUT(reconnected.count(), 1, 2000);
    QVERIFY(comm.PortOpen());
    QCOMPARE(comm.openDevice(), link);
    QCOMPARE(comm.awaitedDevice(), QString());
    // What waited in the device before the reopening belongs to nobody.
    QTest::qWait(quietMs);
    QVERIFY(receiver.chunks.isEmpty());
    QCOMPARE(comm.Output(QByteArray::fromHex("ffaabe00000000000067")).error, LinkError::None);
    QCOMPARE(back.read(10), QByteArray::fromHex("ffaabe00000000000067"));
    QCOMPARE(lost.count(), 1);
    QCOMPARE(openFailed.count(), 1);
}

void TestSerialControl::aWaitEndsWithAnyOtherRequest_data() {
    QTest::addColumn<QString>("request");
    QTest::newRow("no reconnecting asked") << "none";
    QTest::newRow("closed") << "close";
    QTest::newRow("another port opened") << "other";
    QTest::newRow("reconnecting turned off") << "off";
    // This row maps port 1 to the slave's own path, while the others reach it through the link.
    // "none" and "pty" make no request after the loss, because there no wait should start at all.
    QTest::newRow("a pseudo-terminal named by itself") << "pty";
}

// Only a control asked to reconnect waits, and a close, an open of another device or turning
// reconnecting off ends its wait: the device coming back then is left alone. A pseudo-terminal
// named by its own path is not waited for at all: its number goes to whoever asks next. The
// control looks often, so that a few looks that must find nothing take little time.
void TestSerialControl::aWaitEndsWithAnyOtherRequest() {
    constexpr int watchMs = 20;
    QFETCH(QString, request);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("adapter"));
    auto board = std::make_unique<PtyPair>();
    PtyPair other;
    QVERIFY(QFile::link(board->slavePath(), link));
    const QString device = request == QLatin1String("pty") ? board->slavePath() : link;
    SerialControl comm(portsFor({device, other.slavePath()}));
    comm.setReconnect(request != QLatin1String("none"));
    comm.setWatchInterval(watchMs);
    QVERIFY(ConnectPort(comm, 1).ok());
    QSignalSpy lost(&comm, &SerialControl::linkLost);
    QSignalSpy reconnected(&comm, &SerialControl::reconnected);
    // The loss is reported in each row, whether or not the control then waits; the request must
    // come after it, since there is no wait to end before.
    board.reset();
    QVERIFY(QFile::remove(link));
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 2000);
    if (request == QLatin1String("close")) {
        QVERIFY(comm.SetPortOpen(false).ok());
    } else if (request == QLatin1String("other")) {
        QVERIFY(ConnectPort(comm, 2).ok());
    } else if (request == QLatin1String("off")) {
        comm.setReconnect(false);
    }
    // With no awaited device left, the return of the name below has nobody to answer it.
    QCOMPARE(comm.awaitedDevice(), QString());

    // The new pair may be given the number that the first board freed, and with it the same slave
    // path. In the "pty" row a control that still waited would then open a stranger's terminal.
    PtyPair back;
    QVERIFY(QFile::link(back.slavePath(), link));
    // Five looks of 20 ms and the usual quiet time, 400 ms in all: long enough for a wait that had
    // wrongly gone on to find the device.
    QTest::qWait(5 * watchMs + quietMs);
    QCOMPARE(reconnected.count(), 0);
    // Just the row that connected to port 2 ends with an open port, and it must still be that
    // second device, not the one that came back.
    QCOMPARE(comm.openDevice(), request == QLatin1String("other") ? other.slavePath() : QString());
}

QTEST_GUILESS_MAIN(TestSerialControl)
#include "tst_serialcontrol.moc"
