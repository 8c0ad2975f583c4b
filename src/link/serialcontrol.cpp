// SPDX-License-Identifier: MIT
#include "link/serialcontrol.h"

#include <QMetaObject>
#include <QStringList>
#include <utility>

#include "link/opendiagnosis.h"

namespace {

bool parseSettings(const QString& text, LineSettings& line) {
    const QStringList fields = text.split(QLatin1Char(','));
    if (fields.size() != 4) {
        return false;
    }
    bool ok = false;
    line.baud = fields[0].trimmed().toInt(&ok);
    if (!ok || line.baud <= 0) {
        return false;
    }
    const QString parity = fields[1].trimmed().toUpper();
    if (parity == QLatin1String("N")) {
        line.parity = QSerialPort::NoParity;
    } else if (parity == QLatin1String("E")) {
        line.parity = QSerialPort::EvenParity;
    } else if (parity == QLatin1String("O")) {
        line.parity = QSerialPort::OddParity;
    } else if (parity == QLatin1String("M")) {
        line.parity = QSerialPort::MarkParity;
    } else if (parity == QLatin1String("S")) {
        line.parity = QSerialPort::SpaceParity;
    } else {
        return false;
    }
    const int dataBits = fields[2].trimmed().toInt(&ok);
    if (!ok || dataBits < 5 || dataBits > 8) {
        return false;
    }
    line.dataBits = QSerialPort::DataBits(dataBits);
    const QString stopBits = fields[3].trimmed();
    if (stopBits == QLatin1String("1")) {
        line.stopBits = QSerialPort::OneStop;
    } else if (stopBits == QLatin1String("1.5")) {
        line.stopBits = QSerialPort::OneAndHalfStop;
    } else if (stopBits == QLatin1String("2")) {
        line.stopBits = QSerialPort::TwoStop;
    } else {
        return false;
    }
    return true;
}

LinkError classifyOpenError(QSerialPort::SerialPortError error, bool mayAccess) {
    switch (error) {
        case QSerialPort::DeviceNotFoundError:
            return LinkError::NotFound;
        case QSerialPort::PermissionError:
            // A device that is already open (here or elsewhere) fails its lock with the same
            // error as one the user may not touch.
            return mayAccess ? LinkError::Busy : LinkError::PermissionDenied;
        default:
            return LinkError::Other;
    }
}

}  // namespace

SerialControl::SerialControl(PortMap ports, QObject* parent)
    : PortLink(parent), m_ports(std::move(ports)) {
    connect(&m_port, &QSerialPort::readyRead, this, &SerialControl::bytesArrived);
    connect(&m_port, &QSerialPort::readyRead, this, &SerialControl::raiseIfThresholdReached);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialControl::handleError);
    m_watch.setInterval(kWatchMs);
    connect(&m_watch, &QTimer::timeout, this, &SerialControl::lookForAwaited);
    applySettings();
}

SerialControl::~SerialControl() {
    disconnect(&m_port, nullptr, this, nullptr);
    closePort();
}

QIODevice* SerialControl::device() const {
    return m_device && m_device->isOpen() ? m_device.data() : nullptr;
}

void SerialControl::SetCommPort(qint16 number) {
    m_commPort = number;
}

bool SerialControl::SetSettings(const QString& settings) {
    LineSettings line;
    if (!parseSettings(settings, line)) {
        return false;
    }
    const LineSettings before = m_line;
    m_line = line;
    if (!applySettings()) {
        // The open device refused the line: keep it as it was.
        m_line = before;
        applySettings();
        return false;
    }
    m_settings = settings;
    return true;
}

bool SerialControl::applySettings() {
    // Errors from setting the line are answers to this call, not a lost link.
    m_configuring = true;
    bool ok = true;
    if (m_port.baudRate() != m_line.baud) {
        ok = m_port.setBaudRate(m_line.baud) && ok;
    }
    if (m_port.parity() != m_line.parity) {
        ok = m_port.setParity(m_line.parity) && ok;
    }
    if (m_port.dataBits() != m_line.dataBits) {
        ok = m_port.setDataBits(m_line.dataBits) && ok;
    }
    if (m_port.stopBits() != m_line.stopBits) {
        ok = m_port.setStopBits(m_line.stopBits) && ok;
    }
    m_configuring = false;
    return ok;
}

LinkOutcome SerialControl::SetPortOpen(bool open) {
    LinkOutcome outcome;
    outcome.number = m_commPort;
    if (!open) {
        stopWaiting();
        if (device()) {
            outcome.number = m_openNumber;
            outcome.device = m_openDevice;
            closeOnRequest();
        }
        return outcome;
    }
    outcome.device = m_ports.device(m_commPort);
    if (device()) {
        if (!outcome.device.isEmpty() && m_openDevice == outcome.device) {
            return outcome;
        }
        closeOnRequest();
    }
    if (outcome.device.isEmpty()) {
        stopWaiting();
        outcome.error = LinkError::NoPort;
        return openFailure(outcome);
    }
    outcome = openQuietly(outcome);
    if (!outcome.ok()) {
        // The operator who tries the lost device before it is back still has it reopened
        // once it is.
        if (outcome.device != m_awaited.device) {
            stopWaiting();
        }
        return openFailure(outcome);
    }
    stopWaiting();
    emit opened();
    return outcome;
}

LinkOutcome SerialControl::openQuietly(LinkOutcome outcome) {
    if (QIODevice* end = m_ports.inProcessDevice(outcome.device)) {
        return openInProcess(*end, outcome);
    }
    outcome.error = refusalBeforeOpen(outcome.device);
    if (!outcome.ok()) {
        return outcome;
    }
    m_port.setPortName(outcome.device);
    if (!m_port.open(QIODevice::ReadWrite)) {
        outcome.error = classifyOpenError(m_port.error(), userMayAccess(outcome.device));
        outcome.detail = m_port.errorString();
        refineOpenFailure(outcome);
        return outcome;
    }
    // Bytes left in the device from before the connect belong to nobody.
    m_port.clear(QSerialPort::AllDirections);
    m_leftOver.clear();
    m_device = &m_port;
    m_openNumber = outcome.number;
    m_openDevice = outcome.device;
    return outcome;
}

LinkOutcome SerialControl::openInProcess(QIODevice& end, LinkOutcome outcome) {
    if (end.isOpen()) {
        outcome.error = LinkError::Busy;
        return outcome;
    }
    if (!end.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        outcome.error = LinkError::NotFound;
        outcome.detail = end.errorString();
        return outcome;
    }
    m_device = &end;
    m_leftOver.clear();
    connect(&end, &QIODevice::readyRead, this, &SerialControl::bytesArrived);
    connect(&end, &QIODevice::readyRead, this, &SerialControl::raiseIfThresholdReached);
    connect(&end, &QIODevice::readChannelFinished, this, [this, &end] { lose(end.errorString()); });
    connect(&end, &QObject::destroyed, this, [this] { lose(QString()); });
    m_openNumber = outcome.number;
    m_openDevice = outcome.device;
    return outcome;
}

void SerialControl::setReconnect(bool reconnect) {
    m_reconnect = reconnect;
    if (!reconnect) {
        stopWaiting();
    }
}

void SerialControl::lookForAwaited() {
    if (!m_ports.inProcessDevice(m_awaited.device) && !devicePresent(m_awaited.device)) {
        return;
    }
    LinkOutcome attempt;
    attempt.number = m_awaited.number;
    attempt.device = m_awaited.device;
    // A device just plugged in may refuse its first opens (its permissions are set a moment
    // after it appears): the next look tries again.
    if (!openQuietly(attempt).ok()) {
        return;
    }
    stopWaiting();
    emit reconnected();
}

void SerialControl::stopWaiting() {
    m_watch.stop();
    m_awaited = {};
}

LinkOutcome SerialControl::openFailure(const LinkOutcome& outcome) {
    emit openFailed(outcome);
    return outcome;
}

void SerialControl::closeOnRequest() {
    LinkOutcome outcome;
    outcome.number = m_openNumber;
    outcome.device = m_openDevice;
    closePort();
    emit closed(outcome);
}

bool SerialControl::PortOpen() const {
    return device() != nullptr;
}

bool SerialControl::fasterThanWire() const {
    return device() && (m_device != &m_port || isPseudoTerminal(m_openDevice));
}

QString SerialControl::openDevice() const {
    return m_openDevice;
}

void SerialControl::closePort() {
    if (m_device && m_device != &m_port) {
        disconnect(m_device, nullptr, this, nullptr);
    }
    if (m_device && m_device->isOpen()) {
        m_device->close();
    }
    m_device = nullptr;
    m_openNumber = 0;
    m_openDevice.clear();
}

LinkOutcome SerialControl::Output(const QByteArray& bytes) {
    LinkOutcome outcome;
    QIODevice* const io = device();
    if (!io) {
        if (!m_awaited.device.isEmpty()) {
            outcome.error = LinkError::Away;
            outcome.number = m_awaited.number;
            outcome.device = m_awaited.device;
            return writeFailure(bytes, outcome);
        }
        outcome.error = LinkError::NotOpen;
        outcome.number = m_commPort;
        outcome.device = m_ports.device(m_commPort);
        return writeFailure(bytes, outcome);
    }
    outcome.number = m_openNumber;
    outcome.device = m_openDevice;
    // The error text is read before anything can close the port, which resets it.
    if (io->write(bytes) != bytes.size()) {
        outcome.error = LinkError::WriteFailed;
        outcome.detail = io->errorString();
        // A serial port reports the failure itself (handleError).
        if (io != &m_port) {
            lose(outcome.detail);
        }
        return writeFailure(bytes, outcome);
    }
    if (io != &m_port) {
        emit written(bytes);
        return outcome;
    }
    // Out at once: left to the event loop, the frame would wait behind the repaints of the
    // click that sent it. A write that fails here closes the port (handleError), which
    // keeps the reason for the loss it reports.
    m_port.flush();
    if (!m_port.isOpen()) {
        outcome.error = LinkError::WriteFailed;
        outcome.detail = m_lastErrorText;
        return writeFailure(bytes, outcome);
    }
    emit written(bytes);
    return outcome;
}

LinkOutcome SerialControl::writeFailure(const QByteArray& bytes, const LinkOutcome& outcome) {
    emit writeFailed(bytes, outcome);
    return outcome;
}

QByteArray SerialControl::Input() {
    QIODevice* const io = device();
    if (!io) {
        return std::exchange(m_leftOver, {});
    }
    const QByteArray bytes = m_inputLen > 0 ? io->read(m_inputLen) : io->readAll();
    m_bytesTaken += bytes.size();
    return bytes;
}

void SerialControl::SetRThreshold(int count) {
    // The receive handler sets the threshold on every event: only a new value counts, and
    // the raise never comes from inside this call.
    if (count == m_rThreshold) {
        return;
    }
    m_rThreshold = count;
    scheduleRaise();
}

void SerialControl::scheduleRaise() {
    if (m_raisePending) {
        return;
    }
    m_raisePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_raisePending) {
                m_raisePending = false;
                raiseIfThresholdReached();
            }
        },
        Qt::QueuedConnection);
}

void SerialControl::raiseIfThresholdReached() {
    if (m_delivering) {
        m_recheck = true;
        return;
    }
    QIODevice* const io = device();
    if (m_rThreshold <= 0 || !io || io->bytesAvailable() < m_rThreshold) {
        return;
    }
    m_raisePending = false;
    m_recheck = false;
    const qint64 waiting = io->bytesAvailable();
    const qint64 taken = m_bytesTaken;
    m_delivering = true;
    m_commEvent = kComEvReceive;
    emit OnComm();
    m_delivering = false;
    // Bytes the handler leaves behind wait for new bytes or a new threshold; bytes that came
    // in while it ran (it may process events) have had no readyRead of their own.
    const qint64 left = device() ? device()->bytesAvailable() : 0;
    const bool arrivedMeanwhile = left + (m_bytesTaken - taken) > waiting;
    if (m_recheck || arrivedMeanwhile) {
        m_recheck = false;
        scheduleRaise();
    }
}

void SerialControl::handleError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || m_configuring || !m_port.isOpen()) {
        return;
    }
    // On a closed pseudo-terminal Qt repeats the error endlessly until the port is closed.
    lose(m_port.errorString());
}

void SerialControl::lose(const QString& detail) {
    LinkOutcome outcome;
    outcome.error = LinkError::LinkLost;
    outcome.number = m_openNumber;
    outcome.device = m_openDevice;
    outcome.detail = detail;
    m_lastErrorText = detail;
    if (QIODevice* const io = device()) {
        m_leftOver = io->readAll();
    }
    closePort();
    if (m_reconnect && deviceMayReturn(outcome.device)) {
        m_awaited = outcome;
        m_watch.start();
    }
    QMetaObject::invokeMethod(
        this, [this, outcome] { emit linkLost(outcome); }, Qt::QueuedConnection);
}

void SetPortDefaults(SerialControl& comm, int receiveThreshold) {
    comm.SetSettings(QString::fromLatin1(kLineSettings));
    comm.SetInputLen(0);
    comm.SetRThreshold(receiveThreshold);
}

LinkOutcome ConnectPort(SerialControl& comm, qint16 portNumber) {
    comm.SetCommPort(portNumber);
    comm.SetSettings(QString::fromLatin1(kLineSettings));
    comm.SetInputLen(0);
    return comm.SetPortOpen(true);
}
