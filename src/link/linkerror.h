// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class PortMap;

// The few ways the serial line can fail, as the operator needs to hear of them.
enum class LinkError {
    None,
    NoPort,            // the port number names no device (0 or below)
    NotFound,          // no such device
    PermissionDenied,  // the device exists but may not be opened by this user
    Busy,              // already open, here or in another program
    StaleLock,         // a lock file left by a program that has ended, which this user may
                       // not remove (detail: its path)
    NotSerial,         // the path exists but is no serial device
    NotOpen,           // a write while the port is closed
    Away,              // a write while the device that went away is awaited to come back
    WriteFailed,       // the frame could not be handed to the device whole
    LinkLost,          // the device went away while open
    Other,
};

// What an open, a write or a loss of the line came to. `device` is the device name
// that was used, `detail` the system's own words (QSerialPort::errorString()).
struct LinkOutcome {
    LinkError error = LinkError::None;
    qint16 number = 0;
    QString device;
    QString detail;

    bool ok() const { return error == LinkError::None; }
};

// The operator's message for an outcome, in Chinese, naming the port as `ports` shows it
// (PortMap::shownName) and one reason; for a lost link, with `awaitingReturn`, that the port is
// reopened by itself once the device is back. The system's own words are no part of it
// (systemWords).
QString describeLinkOutcome(const LinkOutcome& outcome, const PortMap& ports,
                            bool awaitingReturn = false);
// The reason alone, in a few Chinese words, for the status bar and the traffic record: e.g.
// "找不到该设备"; empty for None.
QString linkReason(LinkError error);
// The same for an outcome: where an open or a write failed for a cause of the system's own
// that is known here, that cause ("设备不存在或未连接").
QString linkReason(const LinkOutcome& outcome);
// The system's own words, for a detail beside the operator's message (a tooltip, a box's
// details): "系统信息：Input/output error"; empty when the system said nothing.
QString systemWords(const LinkOutcome& outcome);
// The system's own words, as the messages put them after our reason: "（系统信息：…）", with
// the system's cause in Chinese before them where the outcome names none of its own (a
// failed write, a lost link): "（输入/输出错误，…；系统信息：Input/output error）"; empty
// when the system said nothing.
QString systemDetail(const LinkOutcome& outcome);
