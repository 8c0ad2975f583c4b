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
    // Read from a record or a capture: the row, its time, port and direction.
    std::optional<Receive::ReadRow> row;
    bool captured = false;
};

// The rows of a recorded session: the record's text (the saved record, a --trace file) or a
// capture (pcapng). A capture cut short gives the rows before the cut, and `notice` says where
// it was cut.
struct RecordedRows {
    QList<Receive::ReadRow> rows;  // a capture's numbered by packet, from 1, in `line`
    bool capture = false;
    QString notice;
};
// Nothing, with the reason, for bytes that are neither, or a record with a line of no record.
std::optional<RecordedRows> readRecorded(const QByteArray& data, QString* error);
// Where a row stands in its file, for the operator: "记录第 4 行", "捕获第 3 个包".
QString placeOf(const Receive::ReadRow& row, bool capture);

// What decode is given on its command line: hexadecimal bytes (one or more arguments, blanks
// anywhere), or one file, or "-" for standard input, holding the record's text, a capture or
// hexadecimal. A capture cut short says so in `notice`.
// The items in order, or what is wrong in words.
std::optional<QList<DecodeItem>> decodeInput(const QStringList& args, QString* error,
                                             QString* notice);

// The bytes of the file `path`, or of standard input for "-"; nothing, with the reason.
std::optional<QByteArray> readInput(const QString& path, QString* error);

// Bytes in hexadecimal, blanks (spaces, tabs, line ends) anywhere; nothing, with the reason,
// for anything else or an odd count of digits.
std::optional<QByteArray> parseHex(const QString& text, QString* error);
// A run of bytes cut into the frames and the answers in it, in order, and the bytes between
// them; each answer with the frame last before it as its request.
QList<DecodeItem> piecesOf(const QByteArray& bytes);

// Text read from a file (a port's name, a note) as a terminal is to show it: each control
// character (tabs and line ends among them) as \xHH, so that none moves, colours or clears
// what the terminal shows, nor breaks the lines and columns it stands in.
QString shownText(const QString& text);

// An item for the operator: its bytes, what it is in the record's words, and each field on a
// line of its own; what it holds of the file's own text as shownText shows it.
QString decodeText(const DecodeItem& item);
QJsonObject decodeJson(const DecodeItem& item);
// True for a whole frame with its checksum right or a whole answer, and for a record's row
// that has no bytes.
bool decodedWhole(const DecodeItem& item);

}  // namespace Ctl
