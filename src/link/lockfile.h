// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// Where Qt Serial Port may keep the lock file of `device` while it is open, in the order it
// tries them: "LCK.." and the name below /dev/ in each of its lock directories (on Debian
// /var/lock, which is /run/lock; /tmp where that may not be written). Unix only keeps them.
QStringList lockFileCandidates(const QString& device);
