// SPDX-License-Identifier: MIT
#include "receive/recordsink.h"

#include <QCoreApplication>

#include "receive/capture.h"

namespace Receive {

namespace {

QString application() {
    // Read at each call, so the application's name and version must be set before a capture is
    // opened or saved.
    return QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion();
}

}  // namespace

std::unique_ptr<RecordSink> openRecordSink(const QString& path, bool withPort, QString* error) {
    if (isCapturePath(path)) {
        auto capture = std::make_unique<CaptureFile>();
        // A failed open destroys the new object here, so the caller gets either an open sink or
        // null.
        return capture->open(path, application(), error) ? std::move(capture) : nullptr;
    }
    auto trace = std::make_unique<TraceFile>();
    return trace->open(path, error, withPort) ? std::move(trace) : nullptr;
}

std::optional<QString> saveRecordFile(const QString& path, const TrafficRecord& record,
                                      std::optional<bool> capture) {
    // An explicit choice beats the name: false writes text even to a path ending in .pcapng.
    if (capture.value_or(isCapturePath(path))) {
        return saveCapture(path, application(), record);
    }
    return record.save(path);
}

}  // namespace Receive
