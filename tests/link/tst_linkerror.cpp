// SPDX-License-Identifier: MIT
#include <QTest>
#include <cerrno>

#include "link/linkerror.h"
#include "link/portmap.h"
#include "link/systemerror.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// Checks the Chinese text an operator reads when a port operation fails. One half sets a LinkError
// in a LinkOutcome and looks at what describeLinkOutcome makes of it; the other half starts from
// the system's own error text and follows it through systemErrorReason, systemErrorText,
// systemDetail and linkReason. Rows come from the _data slots, and each test builds its own
// outcomes, so no state passes from one row to the next.
Q_DECLARE_METATYPE(LinkError)

class TestLinkError : public QObject {
    Q_OBJECT
private slots:
    void messages_data();
    void messages();
    void noPortNamesTheRule();
    void systemErrors_data();
    void systemErrors();
    void systemTextAsDetail();
};

void TestLinkError::messages_data() {
    QTest::addColumn<LinkError>("error");
    QTest::addColumn<QStringList>("phrases");
    QTest::newRow("not found") << LinkError::NotFound
                               << QStringList{"找不到该设备", "USB-RS485 转换器"};
    QTest::newRow("permission denied")
        << LinkError::PermissionDenied << QStringList{"权限", "dialout", "重新登录"};
    QTest::newRow("busy") << LinkError::Busy << QStringList{"其他程序", "窗口", "“连 接”"};
    QTest::newRow("stale lock") << LinkError::StaleLock
                                << QStringList{"锁文件", "已经结束的程序", "sudo rm", "“连 接”"};
    QTest::newRow("not serial") << LinkError::NotSerial << QStringList{"不是串口"};
    QTest::newRow("not open") << LinkError::NotOpen
                              << QStringList{"尚未打开", "“串口号：”", "“连 接”"};
    QTest::newRow("away") << LinkError::Away
                          << QStringList{"已断开", "正在等待它重新接入", "没有发送", "“连 接”"};
    // The system's reason in Chinese where it is known, else ours.
    QTest::newRow("write failed") << LinkError::WriteFailed
                                  << QStringList{"发送命令失败：%reason。命令没有完整发出"};
    QTest::newRow("link lost") << LinkError::LinkLost
                               << QStringList{"的连接已断开：设备被拔出或对方已关闭。", "“连 接”"};
    QTest::newRow("other") << LinkError::Other << QStringList{"无法打开", "：%reason。"};
}

void TestLinkError::messages() {
    QFETCH(LinkError, error);
    QFETCH(QStringList, phrases);
    LinkOutcome outcome;
    outcome.error = error;
    outcome.number = 3;
    outcome.device = QStringLiteral("/dev/ttyUSB2");
#ifdef Q_OS_WIN
    outcome.detail = qt_error_string(ERROR_GEN_FAILURE);
#else
    outcome.detail = qt_error_string(EAGAIN);
#endif
    const QString reason = systemErrorReason(outcome.detail);
    QVERIFY(!reason.isEmpty());
    const QString message = describeLinkOutcome(outcome, PortMap());
    // The port by the name the status bar and the record give it.
    QVERIFY2(message.contains(QStringLiteral("串口 3 → /dev/ttyUSB2")), qPrintable(message));
    for (QString phrase : phrases) {
        phrase.replace(QStringLiteral("%reason"), reason);
        QVERIFY2(message.contains(phrase), qPrintable(phrase + QStringLiteral(" / ") + message));
    }
    // One reason, in Chinese: the system's own words are a detail of their own (a stale lock's
    // detail is the lock file's path, which the message names).
    if (error != LinkError::StaleLock) {
        QVERIFY2(!message.contains(outcome.detail) && !message.contains(QStringLiteral("系统信息")),
                 qPrintable(message));
    }
    QCOMPARE(systemWords(outcome), QStringLiteral("系统信息：") + outcome.detail);
    // Only a lost link speaks of the port waiting for its device, where it waits; a click while
    // it is away always does.
    const QString awaiting = describeLinkOutcome(outcome, PortMap(), true);
    QCOMPARE(awaiting.contains(QStringLiteral("自动重新连接")),
             error == LinkError::LinkLost || error == LinkError::Away);
    QCOMPARE(message.contains(QStringLiteral("自动重新连接")), error == LinkError::Away);
    // The demo's board is named as the operator knows it, whatever befell it.
    PortMap demo;
    demo.setDemoDevice(3, outcome.device);
    const QString named = describeLinkOutcome(outcome, demo);
    QVERIFY2(named.contains(QStringLiteral("串口 3 → 演示板（/dev/ttyUSB2）")), qPrintable(named));
    QCOMPARE(QString(named).replace(QStringLiteral("演示板（/dev/ttyUSB2）"), outcome.device),
             message);
}

void TestLinkError::noPortNamesTheRule() {
    for (const qint16 number : {qint16(0), qint16(-1)}) {
        LinkOutcome outcome;
        outcome.error = LinkError::NoPort;
        outcome.number = number;
        const QString message = describeLinkOutcome(outcome, PortMap());
        QVERIFY2(message.contains(QStringLiteral("串口号 %1 ").arg(number)), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("串口号：请输入 1 到 32767 之间的数")),
                 qPrintable(message));
    }
}

// Every system error that the line, a save or a trace meets, as the system reports it to
// Qt: the operator reads its reason in Chinese.
void TestLinkError::systemErrors_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
#ifdef Q_OS_WIN
    // The Windows codes are long constants, so int() is needed to match the column's type, which
    // Qt Test checks for each value; the errno macros below are int already.
    QTest::newRow("ERROR_FILE_NOT_FOUND") << int(ERROR_FILE_NOT_FOUND) << "找不到该文件或设备";
    QTest::newRow("ERROR_PATH_NOT_FOUND") << int(ERROR_PATH_NOT_FOUND) << "路径不存在";
    QTest::newRow("ERROR_ACCESS_DENIED")
        << int(ERROR_ACCESS_DENIED) << "拒绝访问，可能已被其他程序占用或没有权限";
    QTest::newRow("ERROR_SHARING_VIOLATION") << int(ERROR_SHARING_VIOLATION) << "已被其他程序占用";
    QTest::newRow("ERROR_GEN_FAILURE") << int(ERROR_GEN_FAILURE) << "设备故障，可能已被拔出";
    QTest::newRow("ERROR_DEVICE_NOT_CONNECTED") << int(ERROR_DEVICE_NOT_CONNECTED) << "设备未连接";
    QTest::newRow("ERROR_OPERATION_ABORTED")
        << int(ERROR_OPERATION_ABORTED) << "操作被中止，设备可能已被拔出";
    QTest::newRow("ERROR_BAD_COMMAND")
        << int(ERROR_BAD_COMMAND) << "设备不接受该命令，可能已被拔出";
    QTest::newRow("ERROR_DISK_FULL") << int(ERROR_DISK_FULL) << "磁盘已满";
    // Two different codes report a full disk, and both must lead to the same reason.
    QTest::newRow("ERROR_HANDLE_DISK_FULL") << int(ERROR_HANDLE_DISK_FULL) << "磁盘已满";
    QTest::newRow("ERROR_WRITE_PROTECT") << int(ERROR_WRITE_PROTECT) << "磁盘有写保护，不能写入";
#else
    // These reasons serve files as well as ports, which is why EIO speaks of a device or a disk.
    QTest::newRow("ENOTTY") << ENOTTY << "设备不接受串口操作，不是串口或已断开";
    QTest::newRow("EIO") << EIO << "输入/输出错误，设备或磁盘出了故障或已被拔出";
    QTest::newRow("ENXIO") << ENXIO << "设备不存在或未连接";
    QTest::newRow("EBUSY") << EBUSY << "设备正忙，已被占用";
    QTest::newRow("EAGAIN") << EAGAIN << "设备暂时无法访问";
    QTest::newRow("EACCES") << EACCES << "没有访问权限";
    QTest::newRow("ENOENT") << ENOENT << "文件或文件夹不存在";
    QTest::newRow("ENOSPC") << ENOSPC << "磁盘已满";
    QTest::newRow("EROFS") << EROFS << "只读的文件系统，不能写入";
    QTest::newRow("EISDIR") << EISDIR << "这是一个文件夹，不是文件";
    QTest::newRow("ENODEV") << ENODEV << "设备已不存在";
    QTest::newRow("EPIPE") << EPIPE << "读取的一方已关闭";
#endif
}

void TestLinkError::systemErrors() {
    QFETCH(int, code);
    QFETCH(QString, reason);
    const QString systemText = qt_error_string(code);
    QCOMPARE(systemErrorReason(systemText), reason);
    QCOMPARE(systemErrorText(systemText, QStringLiteral("写入失败")),
             QStringLiteral("%1（系统信息：%2）").arg(reason, systemText));
    // A lost link or a failed write names the cause before the system's words, where the
    // words are given beside a reason.
    LinkOutcome lost;
    lost.error = LinkError::LinkLost;
    lost.number = 1;
    lost.device = QStringLiteral("COM1");
    lost.detail = systemText;
    QCOMPARE(systemDetail(lost), QStringLiteral("（%1；系统信息：%2）").arg(reason, systemText));
    // The operator's message of a loss gives one reason, the same whatever the system said.
    QCOMPARE(describeLinkOutcome(lost, PortMap()),
             QStringLiteral("与串口 1 → COM1 的连接已断开：设备被拔出或对方已关闭。串口已关闭，"
                            "请检查连接后点击“连 接”重新连接。"));
    // An open or a write that failed for the system's own cause is named by it.
    LinkOutcome refused = lost;
    refused.error = LinkError::Other;
    QCOMPARE(linkReason(refused), reason);
    QCOMPARE(describeLinkOutcome(refused, PortMap()),
             QStringLiteral("无法打开串口 1 → COM1：%1。").arg(reason));
    LinkOutcome failed = lost;
    failed.error = LinkError::WriteFailed;
    QCOMPARE(linkReason(failed), reason);
}

// Where the system's text names nothing known, the message's own words stand, the system's
// after them; where the system said nothing, no detail.
void TestLinkError::systemTextAsDetail() {
    // An unrecognised text gives an empty reason, which is how callers can tell that it is
    // unknown.
    QCOMPARE(systemErrorReason(QStringLiteral("Something odd happened")), QString());
    QCOMPARE(systemErrorText(QStringLiteral("Something odd happened"), QStringLiteral("写入失败")),
             QStringLiteral("写入失败（系统信息：Something odd happened）"));
    // "Unknown error" is what Qt reports when it has no text of its own, so it counts as silence,
    // just like the empty string below: the fallback stands without a bracket.
    QCOMPARE(systemErrorText(QStringLiteral("Unknown error"), QStringLiteral("写入失败")),
             QStringLiteral("写入失败"));
    QCOMPARE(systemErrorText(QString(), QStringLiteral("写入失败")), QStringLiteral("写入失败"));
    // Qt's own words for a directory opened as a file.
    QCOMPARE(systemErrorReason(QStringLiteral("file to open is a directory")),
             QStringLiteral("这是一个文件夹，不是文件"));
    // A cause the outcome names itself keeps the system's words as detail only.
    LinkOutcome busy;
    // The message for Busy already states the cause, so repeating a reason looked up from the
    // detail would say it twice.
    busy.error = LinkError::Busy;
    busy.detail = qt_error_string(EBUSY);
    QCOMPARE(systemDetail(busy), QStringLiteral("（系统信息：%1）").arg(qt_error_string(EBUSY)));
    busy.detail = QStringLiteral("Unknown error");
    // With nothing to tell, the whole bracket goes, not just its content.
    QCOMPARE(systemDetail(busy), QString());
}

QTEST_GUILESS_MAIN(TestLinkError)
#include "tst_linkerror.moc"
