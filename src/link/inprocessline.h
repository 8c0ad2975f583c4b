// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QObject>

// One end of an in-process line: a sequential device that reads what the other end writes.
// Bytes arrive as a serial port delivers them, from the event loop: none can be read before,
// and one readyRead brings however many came meanwhile. Bytes written while this end is closed
// are lost, as on a wire with nobody listening. Open it ReadWrite | Unbuffered.
class LineEnd : public QIODevice {
    Q_OBJECT
public:
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    // Fails once the line is hung up, as a device that is gone.
    bool open(OpenMode mode) override;
    // What had arrived and was not read is dropped.
    void close() override;

    // This end goes away, as an unplugged adapter or a killed board: writes fail at both ends
    // from now on, and the other end, if open, ends its reading (readChannelFinished) from the
    // event loop.
    void hangUp();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    friend class InProcessLine;
    explicit LineEnd(QObject* parent) : QIODevice(parent) {}

    void arrive(const char* data, qint64 size);
    void cut();

    LineEnd* m_peer = nullptr;
    // Written by the other end, not yet delivered by the event loop.
    QByteArray m_inTransit;
    // Delivered, not yet read.
    QByteArray m_incoming;
    bool m_deliveryQueued = false;
    bool m_hungUp = false;
};

// A serial line inside the program, with its two ends: what one writes, the other reads. The
// host's end takes the place of a serial port (PortMap::setInProcessDevice), a device is
// served on the other.
class InProcessLine : public QObject {
    Q_OBJECT
public:
    explicit InProcessLine(QObject* parent = nullptr);

    LineEnd& hostEnd() { return *m_host; }
    LineEnd& deviceEnd() { return *m_device; }

private:
    LineEnd* m_host;
    LineEnd* m_device;
};
