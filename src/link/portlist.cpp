// SPDX-License-Identifier: MIT
#include "link/portlist.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <utility>

// The keys are canonical paths, so a lookup must resolve its device path in the same way, as
// presentSerialPorts does.
QHash<QString, QString> linksByTarget(const QString& directory) {
    QHash<QString, QString> links;
    const QDir dir(directory);
    // QDir::System is needed because a link to a device node does not count as a regular file.
    // Sorting by name fixes which link wins when several lead to one device.
    for (const QFileInfo& entry : dir.entryInfoList(QDir::System | QDir::Files, QDir::Name)) {
        if (!entry.isSymLink()) {
            continue;
        }
        // The canonical path is empty for a link whose target is gone, and such a link is left out
        // below.
        const QString target = entry.canonicalFilePath();
        // The first link in name order stays: with a-port and b-port both leading to /dev/ttyUSB0,
        // the entry is a-port.
        if (!target.isEmpty() && !links.contains(target)) {
            links.insert(target, entry.absoluteFilePath());
        }
    }
    return links;
}

// The stable name is tried first, since the device's default number would otherwise hide the one
// given on purpose. With 7 set to the by-id name of /dev/ttyUSB0, the entry gets 7, though the
// path alone would give 1.
void numberPorts(QList<SerialPortEntry>& entries, const PortMap& ports) {
    for (SerialPortEntry& entry : entries) {
        entry.number = entry.stableName.isEmpty() ? 0 : ports.numberFor(entry.stableName);
        if (entry.number == 0) {
            entry.number = ports.numberFor(entry.device);
        }
    }
}

QList<SerialPortEntry> presentSerialPorts(const PortMap& ports) {
    return presentSerialPorts(ports, stableSerialNames());
}

// Two passes build the list: first the ports the system reports, then the targets of stable names
// that it did not report. Numbers come last, as they depend on both names of an entry.
QList<SerialPortEntry> presentSerialPorts(const PortMap& ports,
                                          const QHash<QString, QString>& stable) {
    QList<SerialPortEntry> entries;
    QStringList listed;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialPortEntry entry;
        // A COM port goes by its name (COM3) on Windows, a device by its path elsewhere.
#ifdef Q_OS_WIN
        entry.device = info.portName();
#else
        entry.device = info.systemLocation();
#endif
        entry.description = info.description();
        entry.manufacturer = info.manufacturer();
        entry.serialNumber = info.serialNumber();
        // The identifier reads as zero when the system has none, so it is stored only when present
        // and stays distinct from a real value.
        if (info.hasVendorIdentifier()) {
            entry.vendorId = info.vendorIdentifier();
        }
        if (info.hasProductIdentifier()) {
            entry.productId = info.productIdentifier();
        }
        // Resolved so that it matches the keys of linksByTarget, and remembered in `listed` so
        // that the second pass does not add the port again.
        const QString target = QFileInfo(info.systemLocation()).canonicalFilePath();
        entry.stableName = stable.value(target);
        listed << target;
        entries << entry;
    }
    QStringList others;
    for (auto it = stable.cbegin(); it != stable.cend(); ++it) {
        if (!listed.contains(it.key())) {
            others << it.key();
        }
    }
    // A QHash has no dependable order; sorting keeps the list the same from call to call.
    others.sort();
    for (const QString& target : std::as_const(others)) {
        SerialPortEntry entry;
        entry.device = target;
        entry.stableName = stable.value(target);
        entries << entry;
    }
    numberPorts(entries, ports);
    return entries;
}

QString adapterText(const SerialPortEntry& entry) {
    QStringList words;
    for (const QString& word : {entry.description, entry.manufacturer}) {
        if (!word.trimmed().isEmpty()) {
            words << word.trimmed();
        }
    }
    // Four digits, padded with zeros: 0x403 becomes "0403". When one of the two identifiers is
    // unknown, its half shows as question marks.
    const auto hex = [](std::optional<quint16> id) {
        return id ? QStringLiteral("%1").arg(*id, 4, 16, QLatin1Char('0')).toUpper()
                  : QStringLiteral("????");
    };
    if (entry.vendorId || entry.productId) {
        words << QStringLiteral("USB %1:%2").arg(hex(entry.vendorId), hex(entry.productId));
    }
    if (!entry.serialNumber.trimmed().isEmpty()) {
        words << QStringLiteral("序列号 %1").arg(entry.serialNumber.trimmed());
    }
    return words.join(QStringLiteral("，"));
}

QStringList portLines(const SerialPortEntry& entry) {
    // The hint for a port without a number proposes the stable name where there is one, so that
    // the number given survives re-plugging.
    const QString given = entry.stableName.isEmpty() ? entry.device : entry.stableName;
    QStringList lines{entry.number > 0
                          ? QStringLiteral("%1 → %2").arg(entry.device).arg(entry.number)
                          : QStringLiteral("%1 → 无编号（可用 kerv-console --port N=%2 给它编号）")
                                .arg(entry.device, given)};
    if (const QString adapter = adapterText(entry); !adapter.isEmpty()) {
        lines << adapter;
    }
    if (!entry.stableName.isEmpty()) {
        lines << entry.stableName;
    }
    return lines;
}

// One entry with a stable name is enough: the text names no particular device, so it is returned
// once for the whole list.
QString stableNumberHint(const QList<SerialPortEntry>& entries) {
    for (const SerialPortEntry& entry : entries) {
        if (!entry.stableName.isEmpty()) {
            return QStringLiteral(
                "转换器重新插拔后系统给的设备名可能改变，/dev/serial/by-id/ 下的名字不变：用 "
                "kerv-console --port N=/dev/serial/by-id/… 给它一个不变的编号，kerv-ctl 的 "
                "--port 也直接接受这个名字。");
        }
    }
    return {};
}
