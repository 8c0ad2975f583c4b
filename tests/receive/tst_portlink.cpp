// SPDX-License-Identifier: MIT
// The receiver and the traffic record attached to a port that the test drives itself through the
// link's interface: what they make of an opening, a loss and bytes that straddle it, with no line.
#include <QSignalSpy>
#include <QTest>

#include "fakelink.h"
#include "receive/receiver.h"
#include "receive/record.h"

using Receive::RecordRow;

namespace {

const QByteArray kSave = QByteArray::fromHex("ffaa01030e00000000bb");
const QByteArray kSaved = QByteArray::fromHex("ffef01030e0000");
const QString kDevice = QStringLiteral("假设备");

}  // namespace

class TestPortLink : public QObject {
    Q_OBJECT
private slots:
    void aLostLineTakesWhatWasBegunWithIt();
};

// An answer begun when the device goes away is not finished by the bytes that come once the port
// is open again: what came of it is said, cut short, as the line goes; the request it would have
// answered is told unanswered and is gone with it: its answer, arriving later, is nobody's.
void TestPortLink::aLostLineTakesWhatWasBegunWithIt() {
    FakeLink link;
    Receive::Receiver receiver(link, nullptr);
    receiver.attach(link);
    Receive::TrafficRecord record;
    record.attach(link, receiver);
    QSignalSpy answers(&receiver, &Receive::Receiver::answerReceived);
    QSignalSpy strays(&receiver, &Receive::Receiver::strayAnswer);
    QSignalSpy dropped(&receiver, &Receive::Receiver::partialDropped);
    QSignalSpy unanswered(&receiver, &Receive::Receiver::noAnswer);

    link.open(1, kDevice);
    QCOMPARE(link.Output(kSave).error, LinkError::None);
    QCOMPARE(receiver.tracker().pending().size(), std::size_t(1));
    // Three bytes of noise and the answer's first four: the receive event is wanted again once
    // the three it still needs are there.
    link.arrive(QByteArray::fromHex("000000ffef0103"));
    QCOMPARE(link.RThreshold(), 3);

    link.lose(QStringLiteral("设备已拔出"));
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(dropped.first().first().toByteArray(), QByteArray::fromHex("ffef0103"));
    QCOMPARE(unanswered.size(), 1);
    // It waited until the loss, not its whole time.
    QVERIFY(unanswered.first().first().value<Receive::Request>().waitedMs() <
            Receive::Tracker::kAnswerTimeoutMs);
    QCOMPARE(link.RThreshold(), 7);
    QVERIFY(receiver.tracker().pending().empty());
    QCOMPARE(link.Output(kSave).error, LinkError::NotOpen);

    link.open(1, kDevice);
    link.arrive(QByteArray::fromHex("0e0000") + kSaved);
    QCOMPARE(answers.size(), 0);
    QCOMPARE(strays.size(), 1);
    QCOMPARE(strays.first().first().toByteArray(), kSaved);
    QCOMPARE(dropped.size(), 1);

    record.publish();
    const QString port = QStringLiteral("串口 1 → ") + kDevice;
    const struct {
        RecordRow::Kind kind;
        QByteArray bytes;
        QString note;  // a link event's words, from their start
    } expected[] = {
        {RecordRow::Kind::Link, {}, QStringLiteral("已连接：") + port},
        {RecordRow::Kind::Sent, kSave, {}},
        {RecordRow::Kind::Skipped, QByteArray::fromHex("000000"), {}},
        {RecordRow::Kind::Dropped, QByteArray::fromHex("ffef0103"), {}},
        // The save awaited its acknowledgement when the line went: it is told unanswered,
        // after the loss that left it so.
        {RecordRow::Kind::Link, {}, QStringLiteral("连接已断开：") + port},
        {RecordRow::Kind::NoAnswer, kSave, {}},
        {RecordRow::Kind::WriteFailed, kSave, {}},
        {RecordRow::Kind::Link, {}, QStringLiteral("已连接：") + port},
        {RecordRow::Kind::Skipped, QByteArray::fromHex("0e0000"), {}},
        {RecordRow::Kind::Answer, kSaved, {}},
    };
    QCOMPARE(record.rowCount(), int(std::size(expected)));
    for (int i = 0; i < record.rowCount(); ++i) {
        const RecordRow& row = record.row(i);
        const auto& want = expected[i];
        QCOMPARE(row.kind, want.kind);
        QCOMPARE(row.bytes, want.bytes);
        QVERIFY2(row.note.startsWith(want.note), qPrintable(row.note));
        QCOMPARE(row.request, row.kind == RecordRow::Kind::NoAnswer ? kSave : QByteArray());
    }
}

QTEST_GUILESS_MAIN(TestPortLink)
#include "tst_portlink.moc"
