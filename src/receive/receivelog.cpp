// SPDX-License-Identifier: MIT
#include "receive/receivelog.h"

#include "protocol/convert.h"

namespace Receive {

QString HexEntries(const char* bytes, qsizetype count) {
    QString entries;
    entries.reserve(3 * count);
    for (qsizetype i = 0; i < count; ++i) {
        entries += Module1::FormatHexByte(quint8(bytes[i]));
        entries += u' ';
    }
    return entries;
}

void AppendBounded(QString& log, QStringView added, qsizetype capacity) {
    if (added.size() > capacity) {
        // Only the newest whole entries of `added` fit: start after the first blank that
        // leaves at most `capacity` characters behind it.
        const qsizetype excess = added.size() - capacity;
        const qsizetype blank = added.indexOf(u' ', excess - 1);
        log = blank < 0 ? QString() : added.mid(blank + 1).toString();
        return;
    }
    const qsizetype excess = log.size() + added.size() - capacity;
    if (excess > 0) {
        // One remove() from the front: Qt moves the start of the text instead of copying
        // it, so the cost does not grow with the log.
        const qsizetype blank = log.indexOf(u' ', excess - 1);
        log.remove(0, blank < 0 ? log.size() : blank + 1);
    }
    log += added;
}

}  // namespace Receive
