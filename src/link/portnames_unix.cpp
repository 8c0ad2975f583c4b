// SPDX-License-Identifier: MIT
// udev names every USB serial adapter in /dev/serial/by-id/ after its maker, model and serial
// number; other Unix systems have no such folder, and so no names.
#include "link/portlist.h"

QHash<QString, QString> stableSerialNames() {
    return linksByTarget(QStringLiteral("/dev/serial/by-id"));
}
