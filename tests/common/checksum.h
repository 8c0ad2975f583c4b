// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

// A frame as the board takes it: `bytes`, then their checksum, the low byte of their sum.
inline QByteArray withChecksum(QByteArray bytes) {
    unsigned sum = 0;
    for (const char byte : bytes) {
        sum += quint8(byte);
    }
    bytes.append(char(sum & 0xFF));
    return bytes;
}

// A frame typed as its first nine bytes in hexadecimal, with its checksum added.
inline QByteArray frame(const char* hex) {
    return withChecksum(QByteArray::fromHex(hex));
}
