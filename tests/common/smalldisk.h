// SPDX-License-Identifier: MIT
#pragma once

#include <sys/mount.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

// A disk of a few KiB that fills up: a tmpfs mounted on a temporary folder for the test's
// life. Mounting needs root (the tests run as root here and in CI); where it is not
// permitted, ok() is false and why() says so, for the test to skip with.
class SmallDisk {
public:
    explicit SmallDisk(int kib = 16) {
        if (!m_mountPoint.isValid()) {
            m_why = QStringLiteral("no temporary folder to mount a small disk on");
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(kib) + "k,mode=0755";
        if (::mount("tmpfs", QFile::encodeName(m_mountPoint.path()).constData(), "tmpfs", 0,
                    options.constData()) != 0) {
            m_why = QStringLiteral(
                        "cannot mount a small tmpfs to fill up (%1): this test needs "
                        "root or the right to mount")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_mounted = true;
    }
    ~SmallDisk() {
        if (m_mounted) {
            ::umount2(QFile::encodeName(m_mountPoint.path()).constData(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return m_mounted; }
    const QString& why() const { return m_why; }
    QString filePath(const QString& name) const { return m_mountPoint.filePath(name); }
    // The disk's files, by name.
    QStringList files() const { return QDir(m_mountPoint.path()).entryList(QDir::Files); }

    // Fills what is left of the disk with a file of its own; true once a write was refused
    // for want of room.
    bool fill() {
        QFile filler(filePath(QStringLiteral("filler-%1").arg(m_fillers++)));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            return false;
        }
        const QByteArray block(512, 'f');
        while (filler.write(block) > 0) {
        }
        return filler.error() != QFileDevice::NoError;
    }
    // Gives back the room the fill took.
    void empty() {
        for (const QString& name : QDir(m_mountPoint.path()).entryList({"filler-*"}, QDir::Files)) {
            QFile::remove(filePath(name));
        }
    }

private:
    QTemporaryDir m_mountPoint;
    QString m_why;
    bool m_mounted = false;
    int m_fillers = 0;
};
