// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

#include "receive/record.h"

namespace Receive {

// A row read back from the record's text: the saved record, a copy of its rows, or a trace file
// of the console or of kerv-ctl (traceLine, recordHeader).
struct ReadRow {
    // Its kind is what its direction and bytes make it, with the port's rows before it: a frame
    // sent, an answer, the echo of the frame sent last, other bytes, a request that got no
    // answer, a link event; the words only set apart a frame not sent, a late answer and a
    // partial answer dropped. An answer's request is the frame its port sent last, where the
    // answer fits it; a late answer's, the newest of its port that got no answer.
    RecordRow row;
    QString port;  // where the file names ports
    int line = 0;  // from 1
};

// True when `text` begins as the record's files do: a column line, after a byte order mark.
bool isRecordText(QByteArrayView text);

// The rows of a text in the record's format, in order; a line of a direction no row has (a
// kind of a later program) is passed over. Nothing, with the line and what is wrong with it in
// words, when a line is neither a column line nor a row.
std::optional<QList<ReadRow>> readRecordText(QByteArrayView text, QString* error);

}  // namespace Receive
