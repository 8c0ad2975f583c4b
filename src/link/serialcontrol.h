// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QString>
#include <QTimer>

#include "link/linkerror.h"
#include "link/portlink.h"
#include "link/portmap.h"

// The board's line: 9600 baud, no parity, 8 data bits, 1 stop bit.
inline constexpr char kLineSettings[] = "9600,N,8,1";

// The line a settings text describes.
struct LineSettings {
    qint32 baud = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};

// The serial control of the console over QSerialPort: the port is chosen by number,
// the line set from a settings text, bytes come in raw and the receive event (OnComm)
// is raised once at least RThreshold bytes wait. Event driven; the one poll is the look for a
// lost device's return, a few times a second, while a reconnecting control waits for it.
class SerialControl : public PortLink {
    Q_OBJECT
public:
    explicit SerialControl(PortMap ports = {}, QObject* parent = nullptr);
    ~SerialControl() override;

    void SetCommPort(qint16 number);
    qint16 CommPort() const { return m_commPort; }
    // "baud,parity,data bits,stop bits", e.g. "9600,N,8,1"; false for a text it cannot read.
    bool SetSettings(const QString& settings);
    QString Settings() const { return m_settings; }
    // 0: one read takes every waiting byte; n > 0: at most n bytes.
    void SetInputLen(int length) { m_inputLen = length; }
    int InputLen() const { return m_inputLen; }

    // Opening an open port on the same device keeps it as it is; any other open closes the
    // old one first, so an open that fails leaves the port closed, whatever the reason.
    // Closing always succeeds. Either ends a wait for a lost device, but an open of that same
    // device that fails, which leaves the wait as it was.
    LinkOutcome SetPortOpen(bool open);

    // How often a reconnecting control looks for its lost device: a device that comes back is
    // open again well within a second, and a look (one stat of its path) costs nothing worth
    // measuring.
    static constexpr int kWatchMs = 200;
    // Looks every `ms` instead, from the next look on.
    void setWatchInterval(int ms) { m_watch.setInterval(ms); }
    // Whether the port, once its device is lost, waits for the same device (the same path, the
    // same COM name) to come back and opens it again by itself (reconnected()). Off by default:
    // a command that runs once fails on a lost port. A pseudo-terminal named by its own path is
    // not waited for (deviceMayReturn).
    void setReconnect(bool reconnect);
    bool reconnects() const { return m_reconnect; }
    QString awaitedDevice() const override { return m_awaited.device; }
    bool fasterThanWire() const override;
    bool PortOpen() const override;
    QString openDevice() const override;
    qint16 openNumber() const override { return m_openNumber; }
    const PortMap& ports() const override { return m_ports; }
    // From now on number `number` opens `device`, as --port N=DEVICE would have it; a port
    // already open stays as it is.
    void setPortDevice(int number, const QString& device) { m_ports.setDevice(number, device); }

    LinkOutcome Output(const QByteArray& bytes) override;
    // The bytes as they came, every value from 0x00 to 0xFF intact: input is binary, always.
    QByteArray Input() override;
    int CommEvent() const override { return m_commEvent; }
    void SetRThreshold(int count) override;
    int RThreshold() const override { return m_rThreshold; }

private:
    // The device while it is open, else null.
    QIODevice* device() const;
    // Opens `outcome.device` for `outcome.number` and says nothing: the outcome tells.
    LinkOutcome openQuietly(LinkOutcome outcome);
    LinkOutcome openInProcess(QIODevice& end, LinkOutcome outcome);
    // One look for the lost device; opens it again once it is there.
    void lookForAwaited();
    void stopWaiting();
    void raiseIfThresholdReached();
    void scheduleRaise();
    void handleError(QSerialPort::SerialPortError error);
    // The open device failed: it is closed, and its loss reported from the event loop.
    void lose(const QString& detail);
    bool applySettings();
    void closePort();
    // Closes the open port and says so.
    void closeOnRequest();
    LinkOutcome openFailure(const LinkOutcome& outcome);
    LinkOutcome writeFailure(const QByteArray& bytes, const LinkOutcome& outcome);

    QSerialPort m_port;
    // The open device: m_port, or an in-process end in its place; null while closed.
    QPointer<QIODevice> m_device;
    PortMap m_ports;
    qint16 m_commPort = 1;
    QString m_settings = QString::fromLatin1(kLineSettings);
    LineSettings m_line;
    int m_inputLen = 0;
    // The receive event is owed exactly when the port is open, m_rThreshold > 0 and at
    // least m_rThreshold bytes wait: it is then raised from the event loop, never from
    // inside a call of ours. m_raisePending marks a queued check; m_delivering is true
    // while OnComm runs, and m_recheck asks for one more check once it returns.
    int m_rThreshold = 0;
    int m_commEvent = 0;
    bool m_raisePending = false;
    bool m_delivering = false;
    bool m_recheck = false;
    bool m_configuring = false;
    qint64 m_bytesTaken = 0;
    qint16 m_openNumber = 0;
    QString m_openDevice;
    // The system's words for the error that last closed the port.
    QString m_lastErrorText;
    // What had come and was not taken when the device was lost: Input() hands it on once, so
    // that the bytes of an answer cut short by the loss are not lost with it.
    QByteArray m_leftOver;
    bool m_reconnect = false;
    // The number and device of the port lost, while its return is waited for.
    LinkOutcome m_awaited;
    QTimer m_watch;
};

// The serial step of the window's load: line settings, binary input, read-all, and the
// receive threshold the protocol asks for (one short answer). The port stays closed.
void SetPortDefaults(SerialControl& comm, int receiveThreshold);
// Sets the port number, the line settings again, and opens the port.
LinkOutcome ConnectPort(SerialControl& comm, qint16 portNumber);
