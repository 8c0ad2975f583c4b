// SPDX-License-Identifier: MIT
#include "testline.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "link/inprocessline.h"
#ifdef Q_OS_UNIX
#include "pty.h"
#endif

namespace {

// Provides the two kinds of line on which a test plays the board, and the choice between them. The
// in-process kind works on the device end of an InProcessLine and hands its host end to the port
// map; the other passes its calls on to a PtyPair. TestLine::make() asks inProcess() which one to
// build, so tests need only the TestLine interface.
class InProcessTestLine : public TestLine {
public:
    InProcessTestLine() {
        // Counts over the whole process, so two lines in one test get different device names,
        // ending in 1 and 2.
        static int lines = 0;
        m_device = QStringLiteral("程序内线路 %1").arg(++lines);
        m_line.deviceEnd().open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    }

    bool ok() const override { return true; }
    QString device() const override { return m_device; }
    void addTo(PortMap& ports, int number) override {
        ports.setDevice(number, m_device);
        // The map gets a pointer into this object, so the line must outlive the use of that port.
        ports.setInProcessDevice(m_device, &m_line.hostEnd());
    }
    bool write(const QByteArray& bytes) override {
        return m_line.deviceEnd().write(bytes) == bytes.size();
    }
    QByteArray read(int count, int timeoutMs) override {
        QByteArray got;
        const QDeadlineTimer deadline(timeoutMs);
        while (got.size() < count && !deadline.hasExpired()) {
            // Runs before each read, since the console's side writes from the event loop.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // Takes just the missing bytes; a surplus waits for the next call.
            got += m_line.deviceEnd().read(count - got.size());
        }
        return got;
    }
    QByteArray drain(int timeoutMs) override {
        QByteArray got;
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // Keeps collecting until the deadline, so an empty result means nothing came in all
            // that time.
            got += m_line.deviceEnd().readAll();
        }
        return got;
    }
    void hangUp() override { m_line.deviceEnd().hangUp(); }

private:
    InProcessLine m_line;
    QString m_device;
};

#ifdef Q_OS_UNIX
class PtyTestLine : public TestLine {
public:
    bool ok() const override { return m_pty.ok(); }
    QString device() const override { return m_pty.slavePath(); }
    void addTo(PortMap& ports, int number) override { ports.setDevice(number, device()); }
    bool write(const QByteArray& bytes) override { return m_pty.write(bytes); }
    QByteArray read(int count, int timeoutMs) override { return m_pty.read(count, timeoutMs); }
    QByteArray drain(int timeoutMs) override { return m_pty.drain(timeoutMs); }
    void hangUp() override { m_pty.closeMaster(); }

private:
    PtyPair m_pty;
};
#endif

}  // namespace

bool TestLine::inProcess() {
#ifdef Q_OS_UNIX
    // An exact match: unset or any other value selects the pseudo-terminal.
    return qEnvironmentVariable("KERV_TEST_LINE") == QLatin1String("in-process");
#else
    return true;
#endif
}

std::unique_ptr<TestLine> TestLine::make() {
#ifdef Q_OS_UNIX
    if (!inProcess()) {
        return std::make_unique<PtyTestLine>();
    }
#endif
    return std::make_unique<InProcessTestLine>();
}
