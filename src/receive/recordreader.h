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
    // Its kind is the one whose words the line holds (RecordRow::meaning gives them again); a
    // line whose words are of no kind known here is taken by its direction and bytes. An
    // answer's request is the frame its port sent last before it (a late answer's, the frame
    // its words name).
    RecordRow row;
    QString port;  // where the file names ports
    int line = 0;  // from 1
};

// True when `text` begins as the record's files do: a column line, after a byte order mark.
bool isRecordText(QByteArrayView text);

// The rows of a text in the record's format, in order; nothing, with the line and what is
// wrong with it in words, when a line is neither a column line nor a row.
std::optional<QList<ReadRow>> readRecordText(QByteArrayView text, QString* error);

}  // namespace Receive
