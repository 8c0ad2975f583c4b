// SPDX-License-Identifier: MIT
#include <QTest>

#include "link/linkerror.h"

Q_DECLARE_METATYPE(LinkError)

class TestLinkError : public QObject {
    Q_OBJECT
private slots:
    void messages_data();
    void messages();
    void noPortNamesTheRule();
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
    QTest::newRow("write failed") << LinkError::WriteFailed
                                  << QStringList{"发送", "Resource temporarily unavailable"};
    QTest::newRow("link lost") << LinkError::LinkLost
                               << QStringList{"断开", "“连 接”",
                                              "Resource temporarily unavailable"};
    QTest::newRow("other") << LinkError::Other
                           << QStringList{"无法打开", "Resource temporarily unavailable"};
}

void TestLinkError::messages() {
    QFETCH(LinkError, error);
    QFETCH(QStringList, phrases);
    LinkOutcome outcome;
    outcome.error = error;
    outcome.number = 3;
    outcome.device = QStringLiteral("/dev/ttyUSB2");
    outcome.detail = QStringLiteral("Resource temporarily unavailable");
    const QString message = describeLinkOutcome(outcome);
    QVERIFY2(message.contains(QStringLiteral("串口 3（/dev/ttyUSB2）")), qPrintable(message));
    for (const QString& phrase : phrases) {
        QVERIFY2(message.contains(phrase), qPrintable(phrase + QStringLiteral(" / ") + message));
    }
}

void TestLinkError::noPortNamesTheRule() {
    for (const qint16 number : {qint16(0), qint16(-1)}) {
        LinkOutcome outcome;
        outcome.error = LinkError::NoPort;
        outcome.number = number;
        const QString message = describeLinkOutcome(outcome);
        QVERIFY2(message.contains(QStringLiteral("串口号 %1 ").arg(number)), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("1 或更大")), qPrintable(message));
    }
}

QTEST_GUILESS_MAIN(TestLinkError)
#include "tst_linkerror.moc"
