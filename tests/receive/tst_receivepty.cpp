#include <QTest>
#include <memory>

#include "fakes.h"
#include "protocol/module1.h"
#include "ptylink.h"
#include "receive/receive.h"

namespace {

// How long events run when a test checks that something does NOT happen.
constexpr int quietMs = 300;

}  // namespace

// The receive handler on the real serial control, the test playing the board on the far
// side of a pseudo-terminal.
class TestReceivePty : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void splitAnswerHandledOnce();
    void readoutArrivesWholeThenShortAnswers();

private:
    std::unique_ptr<PtyLink> m_link;
    FakeControls m_controls;
};

void TestReceivePty::init() {
    Receive::Reset();
    m_controls = FakeControls();
    m_controls.texts["Text9"] = "1";
    m_controls.texts["Text17"] = "1";
    m_link = std::make_unique<PtyLink>();
    QVERIFY(m_link->ok());
    connect(&m_link->comm, &SerialControl::OnComm, this,
            [this] { Receive::OnComm(m_link->comm, m_controls); });
}

void TestReceivePty::cleanup() {
    Module1::Bind(nullptr, nullptr);
    m_link.reset();
}

void TestReceivePty::splitAnswerHandledOnce() {
    QVERIFY(m_link->pty.write(QByteArray::fromHex("ffef0103")));
    m_link->pty.drain(quietMs);
    QCOMPARE(m_controls.appends, 0);
    QVERIFY(m_link->pty.write(QByteArray::fromHex("030000")));
    QTRY_COMPARE_WITH_TIMEOUT(m_controls.appends, 1, 2000);
    QCOMPARE(m_controls.texts["Text16"], "FF EF 1 3 3 0 0 ");
    QCOMPARE(m_controls.changes, QStringList{"Command8:green"});
    m_link->pty.drain(quietMs);
    QCOMPARE(m_controls.appends, 1);
}

void TestReceivePty::readoutArrivesWholeThenShortAnswers() {
    // The first answer of the run: the device ID.
    QVERIFY(m_link->pty.write(QByteArray::fromHex("ffefbe05000000")));
    QTRY_COMPARE_WITH_TIMEOUT(m_controls.appends, 1, 2000);
    QCOMPARE(m_controls.texts["Text9"], "5");

    Module1::Bind(&m_link->comm, &m_controls);
    Module1::MotorChannel = 3;
    QVERIFY(Module1::SendReadData().sent());
    QCOMPARE(m_link->pty.read(10), QByteArray::fromHex("ffaa05030f00000000c0"));
    QCOMPARE(m_link->comm.RThreshold(), 67);

    // The board's 67 bytes in two pieces, as a slow line delivers them; motor 1's record
    // holds the values the window shows at start, with device ID 9.
    const QByteArray answer = QByteArray::fromHex(
        "ffef05000f0000"
        "0800b400000000400600000132001400c800000000010000090000000000"
        "ffff9611111111ffffff2200ff7f008010273333040201ff074444444444");
    QVERIFY(m_link->pty.write(answer.left(40)));
    m_link->pty.drain(quietMs);
    QCOMPARE(m_controls.appends, 1);
    QVERIFY(m_link->pty.write(answer.mid(40)));
    QTRY_COMPARE_WITH_TIMEOUT(m_controls.appends, 2, 2000);
    QCOMPARE(m_controls.texts["Text16"].count(u' '), 7 + 67);
    QCOMPARE(
        m_controls.changes.mid(1),
        (QStringList{"Text3=8", "Text1=1.8", "Text6=1600", "Combo5=正向", "Text10=50", "Text11=20",
                     "Text7=200", "Text13=0", "Text14=1", "Text12=0", "Text15=0", "Text9=9"}));
    QCOMPARE(m_link->comm.RThreshold(), 7);

    m_controls.changes.clear();
    QVERIFY(m_link->pty.write(QByteArray::fromHex("ffef09000e0000")));
    QTRY_COMPARE_WITH_TIMEOUT(m_controls.appends, 3, 2000);
    QCOMPARE(m_controls.changes, QStringList{"Command34:green"});
    QVERIFY(m_controls.texts["Text16"].endsWith("FF EF 9 0 E 0 0 "));
}

QTEST_GUILESS_MAIN(TestReceivePty)
#include "tst_receivepty.moc"
