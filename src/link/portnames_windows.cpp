// SPDX-License-Identifier: MIT
// Windows keeps an adapter's COM name across re-plugging itself: there is no other name.
#include "link/portlist.h"

QHash<QString, QString> stableSerialNames() {
    return {};
}
