// SPDX-License-Identifier: MIT
// kerv-bench-station: the station window with 16 sockets, each on a kerv-board of its own
// paced at 9600 baud, all running at once. Prints, as key=value lines:
//   scan_ms   Enter in a socket's serial field (a barcode scanner's last key) → its tile
//             painted with 测试中, while the sockets scanned before it run; scan_handled_ms
//             to the state set, before the paint;
//   click_ms  a click on a tile's 合格 → the tile painted without its question, while the
//             other sockets run; click_handled_ms to the question hidden, before the paint;
//   plan_alone_ms, plan_16_ms  a plan of 20 steps as each board's record times it (start to
//             end), one socket alone and each of 16 scanned at once.
// The window is this process's own (offscreen); each key and click is posted to the event
// queue, where the window system puts it, so that it waits behind whatever the window is
// doing for the other sockets. With --quick, one round of each.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "boardprocess.h"
#include "ctl/stationfile.h"
#include "station/stationwindow.h"

namespace {

constexpr int kSockets = 16;
constexpr qint64 kPatienceMs = 120000;

const QString kRunning = QStringLiteral("测试中");

// The plan for the response times: steps before the question keep the line busy while the
// next sockets are scanned, steps after it while the next questions are answered.
QByteArray judgedPlan() {
    QByteArray text = "name = \"响应\"\n";
    for (int i = 0; i < 6; ++i) {
        text += QByteArray("\n[[step]]\nname = \"前") + QByteArray::number(i) +
                "\"\ndo = \"read\"\nmotor = 1\nexpect = { speed = [0, 32767] }\n";
    }
    text += "\n[[step]]\nname = \"目测\"\ndo = \"judge\"\nquestion = \"LED 亮了吗？\"\n";
    for (int i = 0; i < 6; ++i) {
        text += QByteArray("\n[[step]]\nname = \"后") + QByteArray::number(i) +
                "\"\ndo = \"set\"\nmotor = 1\nvalues = { speed = " + QByteArray::number(200 + i) +
                " }\n";
    }
    return text;
}

// The plan whose time is compared: 16 steps and the default end section's 4, as
// bench/ctl.py times kerv-ctl test.
QByteArray timedPlan() {
    QByteArray text = "name = \"计时\"\n";
    for (int i = 0; i < 8; ++i) {
        text += QByteArray("\n[[step]]\nname = \"设定") + QByteArray::number(i) +
                "\"\ndo = \"set\"\nmotor = 1\nvalues = { speed = " + QByteArray::number(300 + i) +
                " }\n";
        text += QByteArray("\n[[step]]\nname = \"读回") + QByteArray::number(i) +
                "\"\ndo = \"read\"\nmotor = 1\nexpect = { speed = " + QByteArray::number(300 + i) +
                " }\n";
    }
    return text;
}

bool writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// When a condition on a tile first holds, as the next event after the handler that made it
// true shows, and the first paint of any part of the tile from then on, stamped as they
// happen. The condition is looked at on every event: it must be cheap.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QElapsedTimer& clock) : m_clock(clock) { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }

    void watch(QWidget* tile, std::function<bool()> condition) {
        m_tile = tile;
        m_condition = std::move(condition);
        m_changedAt = -1;
        m_paintedAt = -1;
    }
    qint64 changedAt() const { return m_changedAt; }
    qint64 paintedAt() const { return m_paintedAt; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (!m_tile || m_paintedAt >= 0) {
            return false;
        }
        if (m_changedAt < 0 && m_condition()) {
            m_changedAt = m_clock.nsecsElapsed();
        }
        if (m_changedAt >= 0 && event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(object);
            if (widget && (widget == m_tile || m_tile->isAncestorOf(widget))) {
                m_paintedAt = m_clock.nsecsElapsed();
            }
        }
        return false;
    }

private:
    QElapsedTimer& m_clock;
    QWidget* m_tile = nullptr;
    std::function<bool()> m_condition;
    qint64 m_changedAt = -1;
    qint64 m_paintedAt = -1;
};

// The station window of this process and the operator's hands on its tiles.
class StationRig {
public:
    StationRig(const QString& stationFile, const QString& store, QString* error) {
        const Ctl::StationFileRead read = Ctl::readStationFile(stationFile);
        if (!read.station) {
            *error = read.error;
            return;
        }
        m_window = std::make_unique<Station::StationWindow>(*read.station);
        if (!m_window->open(error, store)) {
            m_window.reset();
            return;
        }
        m_window->resize(1920, 1080);
        m_window->show();
    }
    bool ok() const { return bool(m_window); }

    QWidget* tile(int socket) const {
        return m_window->findChild<QWidget*>(QStringLiteral("socketTile_%1").arg(socket));
    }
    QLineEdit* serialEdit(int socket) const {
        return tile(socket)->findChild<QLineEdit*>(QStringLiteral("serialEdit"));
    }
    QLabel* stateLabel(int socket) const {
        return tile(socket)->findChild<QLabel*>(QStringLiteral("stateLabel"));
    }
    QString state(int socket) const { return stateLabel(socket)->text(); }
    QAbstractButton* yesButton(int socket) const {
        return tile(socket)->findChild<QAbstractButton*>(QStringLiteral("yesButton"));
    }
    bool asking(int socket) const {
        QAbstractButton* const yes = yesButton(socket);
        return yes && yes->isVisible();
    }

    // The serial typed into the socket's field (untimed), then Enter posted as the scanner's
    // last key.
    void typeSerial(int socket, const QString& serial) {
        QLineEdit* const edit = serialEdit(socket);
        edit->setFocus();
        edit->setText(serial);
        QCoreApplication::processEvents();
    }
    void postEnter(int socket) {
        QLineEdit* const edit = serialEdit(socket);
        QCoreApplication::postEvent(edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return,
                                                        Qt::NoModifier, QStringLiteral("\r")));
        QCoreApplication::postEvent(edit, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return,
                                                        Qt::NoModifier, QStringLiteral("\r")));
    }
    void postClick(QAbstractButton* button) {
        const QPointF at = QRectF(button->rect()).center();
        const QPointF global = button->mapToGlobal(at);
        QCoreApplication::postEvent(
            button, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                    Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(
            button, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                    Qt::NoButton, Qt::NoModifier));
    }

private:
    std::unique_ptr<Station::StationWindow> m_window;
};

// Turns the event loop, sleeping while nothing happens, until `done` or the patience ends;
// false when it ended.
bool turnUntil(const std::function<bool()>& done) {
    QElapsedTimer patience;
    patience.start();
    QTimer heartbeat;
    heartbeat.start(50);
    while (!done()) {
        if (patience.elapsed() > kPatienceMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool finished(const QString& state) {
    return state == QStringLiteral("合格") || state == QStringLiteral("不合格") ||
           state == QStringLiteral("错误");
}

QString joined(const std::vector<double>& values) {
    QStringList texts;
    for (double value : values) {
        texts << QString::number(value, 'f', 2);
    }
    return texts.join(u',');
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int rounds = quick ? 1 : 5;
    const int alone = quick ? 2 : 9;
    QTextStream out(stdout);
    QTextStream err(stderr);

    std::vector<std::unique_ptr<BoardProcess>> boards;
    for (int i = 0; i < kSockets; ++i) {
        boards.push_back(std::make_unique<BoardProcess>(
            QStringList{QStringLiteral("--baud"), QStringLiteral("9600")}));
        if (boards.back()->device().isEmpty()) {
            err << "kerv-bench-station: a kerv-board did not start\n";
            return 1;
        }
    }
    QTemporaryDir dir;
    const auto stationFile = [&](const QString& name, const QString& plan) {
        QByteArray text = "name = \"工位1\"\nplan = \"" + plan.toUtf8() +
                          "\"\nserial_pattern = \"^SN[0-9]{6}$\"\nreport = \"report\"\n";
        for (int i = 0; i < kSockets; ++i) {
            text += QStringLiteral("\n[[socket]]\nname = \"%1\"\nport = \"%2\"\nid = 1\n")
                        .arg(i + 1)
                        .arg(boards[size_t(i)]->device())
                        .toUtf8();
        }
        const QString path = dir.filePath(name);
        return writeFile(path, text) ? path : QString();
    };
    if (!writeFile(dir.filePath(QStringLiteral("judged.toml")), judgedPlan()) ||
        !writeFile(dir.filePath(QStringLiteral("timed.toml")), timedPlan())) {
        err << "kerv-bench-station: the plans could not be written\n";
        return 1;
    }
    int serial = 0;
    const auto nextSerial = [&] {
        return QStringLiteral("SN%1").arg(++serial, 6, 10, QLatin1Char('0'));
    };

    QElapsedTimer clock;
    clock.start();
    PaintWatch paint(clock);
    const auto msSince = [](qint64 from, qint64 to) { return double(to - from) / 1e6; };

    std::vector<double> scanMs;
    std::vector<double> scanHandledMs;
    std::vector<double> clickMs;
    std::vector<double> clickHandledMs;
    {
        QString error;
        StationRig station(
            stationFile(QStringLiteral("judged-station.toml"), QStringLiteral("judged.toml")),
            dir.filePath(QStringLiteral("results.sqlite")), &error);
        if (!station.ok()) {
            err << "kerv-bench-station: the window did not open: " << error << "\n";
            return 1;
        }
        for (int round = 0; round < rounds; ++round) {
            // Each scan while the sockets scanned before it run.
            for (int socket = 0; socket < kSockets; ++socket) {
                station.typeSerial(socket, nextSerial());
                QLabel* const label = station.stateLabel(socket);
                paint.watch(station.tile(socket), [label] { return label->text() == kRunning; });
                const qint64 from = clock.nsecsElapsed();
                station.postEnter(socket);
                if (!turnUntil([&] { return paint.paintedAt() >= 0; })) {
                    err << "kerv-bench-station: socket " << socket << " did not start\n";
                    return 1;
                }
                scanMs.push_back(msSince(from, paint.paintedAt()));
                scanHandledMs.push_back(msSince(from, paint.changedAt()));
            }
            // Each question answered as it shows, while the others run their steps.
            for (int socket = 0; socket < kSockets; ++socket) {
                if (!turnUntil([&] { return station.asking(socket); })) {
                    err << "kerv-bench-station: socket " << socket << " never asked\n";
                    return 1;
                }
                QAbstractButton* const yes = station.yesButton(socket);
                paint.watch(station.tile(socket), [yes] { return !yes->isVisible(); });
                const qint64 from = clock.nsecsElapsed();
                station.postClick(yes);
                if (!turnUntil([&] { return paint.paintedAt() >= 0; })) {
                    err << "kerv-bench-station: socket " << socket << " kept its question\n";
                    return 1;
                }
                clickMs.push_back(msSince(from, paint.paintedAt()));
                clickHandledMs.push_back(msSince(from, paint.changedAt()));
            }
            for (int socket = 0; socket < kSockets; ++socket) {
                if (!turnUntil([&] { return finished(station.state(socket)); })) {
                    err << "kerv-bench-station: socket " << socket << " did not finish\n";
                    return 1;
                }
            }
        }
    }

    std::vector<double> aloneMs;
    std::vector<double> togetherMs;
    {
        QString error;
        StationRig station(
            stationFile(QStringLiteral("timed-station.toml"), QStringLiteral("timed.toml")),
            dir.filePath(QStringLiteral("results.sqlite")), &error);
        if (!station.ok()) {
            err << "kerv-bench-station: the window did not open: " << error << "\n";
            return 1;
        }
        // One socket's plan, scan to verdict painted; the sockets in turn, so that no one
        // board decides.
        // Each board's plan as its record times it, start to end; the boards of `sockets`
        // scanned one after the other, their Enters posted at once.
        const auto timePlans = [&](const std::vector<int>& sockets, std::vector<double>& into) {
            std::vector<QString> serials;
            for (int socket : sockets) {
                serials.push_back(nextSerial());
                station.typeSerial(socket, serials.back());
            }
            for (int socket : sockets) {
                station.postEnter(socket);
            }
            // The verdict of the board before stays on the tile until the scan is handled.
            std::vector<bool> started(sockets.size(), false);
            std::vector<bool> ended(sockets.size(), false);
            if (!turnUntil([&] {
                    bool all = true;
                    for (size_t i = 0; i < sockets.size(); ++i) {
                        const QString state = station.state(sockets[i]);
                        started[i] = started[i] || state == kRunning;
                        ended[i] = ended[i] || (started[i] && finished(state));
                        all = all && ended[i];
                    }
                    return all;
                })) {
                return false;
            }
            const QDir reports(dir.filePath(QStringLiteral("report")));
            for (const QString& serial : serials) {
                const QStringList files = reports.entryList({serial + QStringLiteral("_*.json")});
                QFile file(reports.filePath(files.value(0)));
                if (files.size() != 1 || !file.open(QIODevice::ReadOnly)) {
                    return false;
                }
                const QJsonObject board = QJsonDocument::fromJson(file.readAll())
                                              .object()
                                              .value(QLatin1String("boards"))
                                              .toArray()
                                              .first()
                                              .toObject();
                into.push_back(board.value(QLatin1String("ms")).toDouble());
            }
            return true;
        };
        std::vector<int> all(kSockets);
        for (int i = 0; i < kSockets; ++i) {
            all[size_t(i)] = i;
        }
        for (int run = 0; run < alone; ++run) {
            if (!timePlans({run % kSockets}, aloneMs) || !timePlans(all, togetherMs)) {
                err << "kerv-bench-station: a plan did not finish\n";
                return 1;
            }
        }
    }

    out << "sockets=" << kSockets << "\n";
    out << "scan_ms=" << joined(scanMs) << "\n";
    out << "scan_handled_ms=" << joined(scanHandledMs) << "\n";
    out << "click_ms=" << joined(clickMs) << "\n";
    out << "click_handled_ms=" << joined(clickHandledMs) << "\n";
    out << "plan_steps=20\n";
    out << "plan_alone_ms=" << joined(aloneMs) << "\n";
    out << "plan_16_ms=" << joined(togetherMs) << "\n";
    return 0;
}
