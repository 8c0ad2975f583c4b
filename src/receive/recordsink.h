// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "receive/record.h"

// The files the record's rows go to, of the kind the file's name asks for: a pcapng capture
// where the name ends in .pcapng (isCapturePath), the record's text for any other. For the
// console's and kerv-ctl's --trace and the record window's save alike; a capture names the
// program and its version as QCoreApplication gives them.
namespace Receive {

// `path` opened to append the rows to as they are taken; `withPort`: the text's lines name
// their port (a capture names every row's port). Nothing, with the reason in the operator's
// words, where it cannot be opened.
std::unique_ptr<RecordSink> openRecordSink(const QString& path, bool withPort, QString* error);

// Every row of `record` shown so far as the whole file `path`, replaced only once every byte
// is written: as a capture (saveCapture) where `capture` says so or, without it, the name
// does, else as text (TrafficRecord::save). The reason when it could not be.
std::optional<QString> saveRecordFile(const QString& path, const TrafficRecord& record,
                                      std::optional<bool> capture = {});

}  // namespace Receive
