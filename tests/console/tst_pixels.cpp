// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <memory>

#include "console/monitorfrm.h"
#include "earlyxserver.h"
#include "link/serialcontrol.h"
#include "pty.h"
#include "receive/receive.h"
#include "windowprobe.h"

namespace {

// Checks button colours in pixels grabbed from a private X server's screen, so the whole path from
// the widget to the display counts. main starts that server before Qt; init then joins a window to
// a pseudo-terminal, on which the test plays the board and writes its answers.
const QString kRed = rgbText(QColor(255, 0, 0));
const QString kGreen = rgbText(QColor(0, 255, 0));

}  // namespace

// The colours of the buttons as they reach the screen of a real X server.
class TestPixels : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void buttonColoursOnScreen();

private:
    QString onScreen(Control name);

    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<SerialControl> m_comm;
    std::unique_ptr<Monitorfrm> m_window;
};

void TestPixels::init() {
    m_pty = std::make_unique<PtyPair>();
    QVERIFY(m_pty->ok());
    PortMap ports;
    ports.setDevice(1, m_pty->slavePath());
    m_comm = std::make_unique<SerialControl>(ports);
    m_window = std::make_unique<Monitorfrm>(*m_comm);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestPixels::cleanup() {
    // Reverse of init: the window was built on a reference to the SerialControl, so it has to go
    // first.
    m_window.reset();
    m_comm.reset();
    m_pty.reset();
}

QString TestPixels::onScreen(Control name) {
    QWidget* button = control(*m_window, name);
    // grabWindow(0) takes the whole screen, so the point is needed in global coordinates, not the
    // button's own.
    const QPoint at = button->mapToGlobal(facePoint(*button));
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    return rgbText(screen.pixelColor(at));
}

void TestPixels::buttonColoursOnScreen() {
    // An exposed window may not have its pixels on the server yet, hence the retries.
    QTRY_COMPARE_WITH_TIMEOUT(onScreen(Control::Command8), kGreen, 5000);
    QCOMPARE(onScreen(Control::Command32), kRed);

    m_window->controls().setText(Control::Text2, QStringLiteral("1"));
    QTest::mouseClick(control(*m_window, Control::Command1), Qt::LeftButton);
    QVERIFY(m_comm->PortOpen());
    QTest::mouseClick(control(*m_window, Control::Command8), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(onScreen(Control::Command8), kRed, 5000);
    // The last byte is the low byte of the sum of the nine before it: 0x1F6 gives F6.
    QCOMPARE(m_pty->read(10).toHex(), QByteArray("ffaa01030340060000f6"));

    // Command8 stays red after the click until this answer arrives.
    QVERIFY(m_pty->write(QByteArray::fromHex("ffef0103030000")));
    QTRY_COMPARE_WITH_TIMEOUT(onScreen(Control::Command8), kGreen, 5000);
    QCOMPARE(onScreen(Control::Command32), kRed);
}

int main(int argc, char* argv[]) {
    const EarlyXServer server(1280, 1024);
    if (server.display().empty()) {
        std::fprintf(stderr, "tst_pixels: %s\n", server.error().c_str());
        return 1;
    }
    // QApplication picks its platform and display while being constructed, so both variables must
    // be set before it.
    qputenv("DISPLAY", server.display().c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The private X server has no session bus beside it; looking for one leaves libdbus's
    // allocations behind, which the leak checker of a sanitizer build reports.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    QApplication app(argc, argv);
    TestPixels test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pixels.moc"
