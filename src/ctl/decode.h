// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "receive/recordreader.h"

// kerv-ctl decode: frames and answers given as hexadecimal, or read from the record's text, in
// words, field by field, with each frame's checksum verdict. Opens no port.
namespace Ctl {

struct DecodeItem {
    QByteArray bytes;
    QByteArray request;  // an answer's: the frame before it
    // Read from a record: the row, its time, port and direction.
    std::optional<Receive::ReadRow> row;
};

// What decode is given on its command line: hexadecimal bytes (one or more arguments, blanks
// anywhere), or one file, or "-" for standard input, holding the record's text or hexadecimal.
// The items in order, or what is wrong in words.
std::optional<QList<DecodeItem>> decodeInput(const QStringList& args, QString* error);

// The bytes of the file `path`, or of standard input for "-"; nothing, with the reason.
std::optional<QByteArray> readInput(const QString& path, QString* error);

// Bytes in hexadecimal, blanks (spaces, tabs, line ends) anywhere; nothing, with the reason,
// for anything else or an odd count of digits.
std::optional<QByteArray> parseHex(const QString& text, QString* error);
// A run of bytes cut into the frames and the answers in it, in order, and the bytes between
// them; each answer with the frame last before it as its request.
QList<DecodeItem> piecesOf(const QByteArray& bytes);

// An item for the operator: its bytes, what it is in the record's words, and each field on a
// line of its own.
QString decodeText(const DecodeItem& item);
QJsonObject decodeJson(const DecodeItem& item);
// True for a whole frame with its checksum right or a whole answer, and for a record's row
// that has no bytes.
bool decodedWhole(const DecodeItem& item);

}  // namespace Ctl
