// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringView>

namespace Receive {

// The log text of a chunk: each byte in hexadecimal followed by one blank.
QString HexEntries(const char* bytes, qsizetype count);
// Appends `added` to `log`; if the result is longer than `capacity`, drops whole
// entries (each ending in a blank) from the front until it fits.
void AppendBounded(QString& log, QStringView added, qsizetype capacity);

}  // namespace Receive
