// SPDX-License-Identifier: MIT
#include "link/inprocessline.h"

#include <QMetaObject>
#include <cstring>

namespace {

// Joins two QIODevices in memory, so that what is written to one end is read from the other.
// writeData hands bytes to the peer's arrive, which holds them in transit until the event loop
// moves them to the incoming buffer and emits readyRead. Without a running event loop nothing
// arrives.
QString cutText() {
    return QStringLiteral("程序内线路已断开");
}

}  // namespace

qint64 LineEnd::bytesAvailable() const {
    return m_incoming.size() + QIODevice::bytesAvailable();
}

bool LineEnd::open(OpenMode mode) {
    if (m_hungUp) {
        setErrorString(cutText());
        return false;
    }
    m_incoming.clear();
    m_inTransit.clear();
    return QIODevice::open(mode);
}

void LineEnd::close() {
    QIODevice::close();
    m_incoming.clear();
    m_inTransit.clear();
}

// Cuts both ends at once and for good, since open refuses from then on. Only the peer is notified.
void LineEnd::hangUp() {
    if (m_hungUp) {
        return;
    }
    cut();
    m_peer->cut();
    if (m_peer->isOpen()) {
        QMetaObject::invokeMethod(
            m_peer,
            [peer = m_peer] {
                // Asked again because the peer may have been closed before the queued call runs.
                if (peer->isOpen()) {
                    emit peer->readChannelFinished();
                }
            },
            Qt::QueuedConnection);
    }
}

void LineEnd::cut() {
    m_hungUp = true;
    setErrorString(cutText());
}

qint64 LineEnd::readData(char* data, qint64 maxSize) {
    const qint64 count = qMin(maxSize, qint64(m_incoming.size()));
    std::memcpy(data, m_incoming.constData(), size_t(count));
    m_incoming.remove(0, count);
    return count;
}

qint64 LineEnd::writeData(const char* data, qint64 size) {
    if (m_hungUp) {
        return -1;
    }
    m_peer->arrive(data, size);
    return size;
}

void LineEnd::arrive(const char* data, qint64 size) {
    // A closed end drops the bytes, though the writer still sees them as sent.
    if (!isOpen()) {
        return;
    }
    m_inTransit.append(data, size);
    // Writes made before the delivery runs share it and give one readyRead.
    if (m_deliveryQueued) {
        return;
    }
    m_deliveryQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_deliveryQueued = false;
            if (isOpen() && !m_inTransit.isEmpty()) {
                m_incoming += m_inTransit;
                m_inTransit.clear();
                emit readyRead();
            }
        },
        Qt::QueuedConnection);
}

InProcessLine::InProcessLine(QObject* parent)
    : QObject(parent), m_host(new LineEnd(this)), m_device(new LineEnd(this)) {
    m_host->m_peer = m_device;
    m_device->m_peer = m_host;
}
