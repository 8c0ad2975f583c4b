// SPDX-License-Identifier: MIT
#include "link/linkerror.h"

#include <limits>

#include "link/portmap.h"
#include "link/systemerror.h"

namespace {

// The port numbers that name a port, in the words the port field's refusal uses.
QString portNumbers() {
    // The upper bound is the largest qint16, the type of LinkOutcome::number, so the text asks for
    // a number from 1 to 32767, the same range PortMap::parseOption accepts.
    return QStringLiteral("请输入 1 到 %1 之间的数").arg(std::numeric_limits<qint16>::max());
}

}  // namespace

// The result carries its own full-width brackets and is empty when the system gave no words, so it
// can be put after a message without a check by the caller.
QString systemDetail(const LinkOutcome& outcome) {
    if (!systemSaidSomething(outcome.detail)) {
        return {};
    }
    // A failed write and a lost link say little of why: the system's cause comes first in
    // Chinese. The others name their cause (linkReason).
    const bool saysLittle =
        outcome.error == LinkError::WriteFailed || outcome.error == LinkError::LinkLost;
    // Two conditions must hold for the cause to be put in front: the error is one that says
    // little, and systemErrorReason knows the detail. A Busy outcome with a known detail, or a
    // lost link with an unknown one, falls through to the system's words alone.
    if (const QString reason = systemErrorReason(outcome.detail); saysLittle && !reason.isEmpty()) {
        // Both values go into one arg call, which fills the places in a single pass: a percent
        // sign in the system's words is not taken for a place to fill.
        return QStringLiteral("（%1；系统信息：%2）").arg(reason, outcome.detail.trimmed());
    }
    return QStringLiteral("（系统信息：%1）").arg(outcome.detail.trimmed());
}

// The switch has no default label, so a compiler that checks enum switches can point out a new
// LinkError without a text. Other leaves the switch and gets the general refusal at the end.
QString linkReason(LinkError error) {
    switch (error) {
        case LinkError::None:
            return {};
        case LinkError::NoPort:
            return portNumbers();
        case LinkError::NotFound:
            return QStringLiteral("找不到该设备");
        case LinkError::PermissionDenied:
            return QStringLiteral("没有访问权限");
        case LinkError::Busy:
            return QStringLiteral("已被占用");
        case LinkError::StaleLock:
            return QStringLiteral("已结束的程序留下了当前用户无权删除的锁文件");
        case LinkError::NotSerial:
            return QStringLiteral("不是串口");
        case LinkError::NotOpen:
            return QStringLiteral("串口未打开");
        case LinkError::Away:
            return QStringLiteral("设备已断开，正在等待它重新接入");
        case LinkError::WriteFailed:
            return QStringLiteral("发送失败");
        case LinkError::LinkLost:
            return QStringLiteral("设备被拔出或对方已关闭");
        case LinkError::Other:
            break;
    }
    return QStringLiteral("系统拒绝打开该设备");
}

// The same test as in systemDetail decides whether there is something to show, but here neither
// brackets nor a Chinese cause are added.
QString systemWords(const LinkOutcome& outcome) {
    if (!systemSaidSomething(outcome.detail)) {
        return {};
    }
    return QStringLiteral("系统信息：%1").arg(outcome.detail.trimmed());
}

// The detail is consulted for two errors alone, because it is not the system's words in each case:
// for StaleLock it holds the path of the lock file. When the cause is unknown, the fixed text for
// the error is used, so a failed write still yields "发送失败".
QString linkReason(const LinkOutcome& outcome) {
    if (outcome.error == LinkError::Other || outcome.error == LinkError::WriteFailed) {
        if (const QString reason = systemErrorReason(outcome.detail); !reason.isEmpty()) {
            return reason;
        }
    }
    return linkReason(outcome.error);
}

// The port is named through PortMap::shownName, so a demo board is marked as such in the messages
// that use it. NoPort has no device to name and shows the bare number instead.
QString describeLinkOutcome(const LinkOutcome& outcome, const PortMap& ports, bool awaitingReturn) {
    const QString port = ports.shownName(outcome.number, outcome.device);
    switch (outcome.error) {
        case LinkError::None:
            return QStringLiteral("%1 已打开。").arg(port);
        case LinkError::NoPort:
            return QStringLiteral("串口号 %1 不对应任何串口，无法打开。串口号：%2。")
                .arg(QString::number(outcome.number), portNumbers());
        case LinkError::NotFound:
            return QStringLiteral(
                       "无法打开%1：找不到该设备。请检查串口号和 USB-RS485 转换器的连接。")
                .arg(port);
        case LinkError::PermissionDenied:
            return QStringLiteral(
                       "无法打开%1：当前用户没有访问该设备的权限。请把当前用户加入 dialout 组"
                       "（sudo usermod -aG dialout 用户名），然后注销并重新登录。")
                .arg(port);
        case LinkError::Busy:
            return QStringLiteral(
                       "无法打开%1：该串口已被其他程序（或本程序的另一个窗口）打开。"
                       "请先关闭占用它的程序，再点击“连 接”。")
                .arg(port);
        case LinkError::StaleLock:
            // The detail is the lock file's path here, put there by refineOpenFailure. The place
            // %2 occurs twice, and the one argument fills both, so the file named and the file in
            // the command are the same.
            return QStringLiteral(
                       "无法打开%1：锁文件 %2 是一个已经结束的程序留下的，当前用户无权删除它，"
                       "没有程序在使用该串口。请删除该文件（sudo rm %2），再点击“连 接”。")
                .arg(port, outcome.detail);
        case LinkError::NotSerial:
            return QStringLiteral(
                       "无法打开%1：该设备不是串口。请检查串口号，或用 --port 选项指定正确的设备。")
                .arg(port);
        // For NotOpen and Away the message says that nothing was sent. WriteFailed says instead
        // that the command did not go out whole, since part of it may have reached the device.
        case LinkError::NotOpen:
            return QStringLiteral(
                       "%1 尚未打开，命令没有发送。请在“串口号：”中输入串口号，然后点击“连 接”。")
                .arg(port);
        case LinkError::Away:
            return QStringLiteral(
                       "%1 的设备已断开，正在等待它重新接入，命令没有发送。设备重新接入后将自动"
                       "重新连接，本提示随之关闭；也可点击“连 接”重新打开。")
                .arg(port);
        case LinkError::WriteFailed:
            // systemErrorReason is asked directly, not through linkReason, whose fallback "发送失败"
            // would only repeat the failure this sentence already states.
            if (const QString reason = systemErrorReason(outcome.detail); !reason.isEmpty()) {
                return QStringLiteral("向%1 发送命令失败：%2。命令没有完整发出。")
                    .arg(port, reason);
            }
            return QStringLiteral("向%1 发送命令失败，命令没有完整发出。").arg(port);
        case LinkError::LinkLost:
            // The outcome does not tell whether the port waits for its device, so the caller
            // passes that in, and it picks the last sentence: wait for the automatic reconnection,
            // or check the cable and connect by hand.
            return QStringLiteral("与%1 的连接已断开：%2。串口已关闭，%3")
                .arg(port, linkReason(LinkError::LinkLost),
                     awaitingReturn
                         ? QStringLiteral("设备重新接入后将自动重新连接，本提示随之关闭；"
                                          "也可点击“连 接”重新打开。")
                         : QStringLiteral("请检查连接后点击“连 接”重新连接。"));
        case LinkError::Other:
            break;
    }
    // Here linkReason takes the whole outcome, so a known system cause replaces the general
    // refusal.
    return QStringLiteral("无法打开%1：%2。").arg(port, linkReason(outcome));
}
