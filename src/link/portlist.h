// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "link/portmap.h"

// A serial port the system has, as the port field's tooltip and `kerv-ctl ports` tell of it: the
// adapter behind it where the system knows it, its name that survives re-plugging, and the
// number that reaches it.
struct SerialPortEntry {
    // What a port number or --port is given: the COM name on Windows, the path elsewhere.
    QString device;
    QString description;
    QString manufacturer;
    QString serialNumber;
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;
    // Its /dev/serial/by-id/ name on Linux, which stays the same however often it is re-plugged
    // and whatever number the system gives it; empty where there is none.
    QString stableName;
    // The number that reaches it: one that --port gives its stable name, else one that reaches
    // its device; 0 for none.
    int number = 0;
};

// The links in `directory` to devices, by the device each resolves to (its canonical path).
QHash<QString, QString> linksByTarget(const QString& directory);
// The stable names of the system's serial devices, by device: on Linux the links of
// /dev/serial/by-id/; none elsewhere. One file per platform (portnames_unix.cpp,
// portnames_windows.cpp).
QHash<QString, QString> stableSerialNames();

// Every serial port present now (QSerialPortInfo), in the system's order, its number in
// `ports`.
QList<SerialPortEntry> presentSerialPorts(const PortMap& ports);
// The same with the stable names `stable` (by device, as stableSerialNames gives them); a device
// that a stable name reaches but the system lists as no serial port (a pseudo-terminal behind a
// link) is listed after the others, by its name alone.
QList<SerialPortEntry> presentSerialPorts(const PortMap& ports,
                                          const QHash<QString, QString>& stable);
// The numbers of `entries` as `ports` gives them.
void numberPorts(QList<SerialPortEntry>& entries, const PortMap& ports);

// What the system knows of the adapter, in a few words: "FT232R USB UART，FTDI，USB
// 0403:6001，序列号 A10K1ABC"; empty when it knows nothing.
QString adapterText(const SerialPortEntry& entry);
// The port in lines: "/dev/ttyUSB0 → 1" (or that no number reaches it and how to give one), what
// the system knows of the adapter, and its stable name.
QStringList portLines(const SerialPortEntry& entry);
// How to give an adapter a number that survives re-plugging, where one of `entries` has a
// stable name; empty otherwise.
QString stableNumberHint(const QList<SerialPortEntry>& entries);
