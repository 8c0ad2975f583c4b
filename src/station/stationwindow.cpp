// SPDX-License-Identifier: MIT
#include "station/stationwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ctl/boardtest.h"
#include "ctl/exchange.h"
#include "ctl/stationresults.h"
#include "station/sockettile.h"
#include "station/stationfonts.h"

namespace Station {

// Runs one board test per socket and carries scans, verdicts and close requests between the tiles,
// the tests and the outputs. A scan passes the refusals and the retest limit, starts a BoardTest
// and moves the keyboard on to the next idle tile; the test's finished signal then brings the
// verdict back to be recorded, shown and counted. Sockets are known by their index in m_sockets,
// which only the constructor fills, so the indices its lambdas capture stay valid. open() belongs
// before the first scan, because it opens the outputs and the held ports. A close while boards run
// waits for the last one.
struct StationWindow::Socket {
    Ctl::StationSocket config;
    SocketTile* tile = nullptr;
    // The board under test, or the last one tested, until the next scan here.
    std::unique_ptr<Ctl::BoardTest> test;
    // hold_ports: the socket's port, open while the window is.
    std::unique_ptr<Ctl::Exchange> held;
    // What the single attempt to open the held port returned, empty on success. start() passes it
    // to each test on this socket; the port is not opened again here.
    QString heldError;

    // False before the first scan too. A finished test is kept, so its record stays readable
    // without making the socket busy.
    bool running() const { return test && !test->isFinished(); }
};

namespace {

const QColor kBarBack(0x26, 0x32, 0x38);
const QColor kBarText(Qt::white);
const QColor kWindowBack(0xE3, 0xE7, 0xEA);

// A skipped verdict shows as an error, so a board that was not judged can't look passed. The
// switch has no default, which lets a compiler point out a new Outcome; a value outside the enum
// also ends as Error.
TileState stateOf(Ctl::Outcome verdict) {
    switch (verdict) {
        case Ctl::Outcome::Pass:
            return TileState::Pass;
        case Ctl::Outcome::Fail:
            return TileState::Fail;
        case Ctl::Outcome::Error:
        case Ctl::Outcome::Skipped:
            return TileState::Error;
    }
    return TileState::Error;
}

// The parent owns the label. `name` is read as Latin-1, so it has to stay within that set.
QLabel* barLabel(const QString& text, const char* name, double points, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(songFont(points, true));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, kBarText);
    label->setPalette(colours);
    return label;
}

}  // namespace

// A count of zero or less is treated as one, which keeps the division by columns defined.
std::pair<int, int> StationWindow::gridOf(int sockets) {
    const int count = std::max(1, sockets);
    // Wider than high, as the screen is: 2 side by side, 4 as 2 x 2, 6 as 3 x 2, 16 as 4 x 4.
    int columns = int(std::ceil(std::sqrt(double(count))));
    // The rounded-up square root alone would give 3 sockets a 2 x 2 grid and 7 sockets a 3 x 3
    // one; these cases make them 3 x 1 and 4 x 2.
    if (count == 2 || count == 3) {
        columns = count;
    } else if (count > 4 && count <= 8) {
        columns = count <= 6 ? 3 : 4;
    }
    // Integer division rounded up: 10 sockets in 4 columns give (10 + 3) / 4 = 3 rows, the last
    // one partly empty.
    const int rows = (count + columns - 1) / columns;
    return {columns, rows};
}

// The parameter has been moved from once the body runs, so everything below reads m_station. Its
// plan is dereferenced without a check and must not be null.
StationWindow::StationWindow(Ctl::StationFile station, QWidget* parent)
    : QWidget(parent), m_station(std::move(station)) {
    // Comes before the first label asks for songFont, so the face is mapped by the time the
    // widgets are built.
    mapSongFont();
    // A steady caret: a blinking one wakes the program twice a second, and a station that waits
    // for a scan is to cost nothing.
    QApplication::setCursorFlashTime(0);
    setObjectName(QStringLiteral("stationWindow"));
    setWindowTitle(QStringLiteral("%1 - KERV-RS485测试工位").arg(m_station.name));
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kWindowBack);
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);
    setAutoFillBackground(true);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("stationBar"));
    QPalette barColours = bar->palette();
    barColours.setColor(QPalette::Window, kBarBack);
    bar->setPalette(barColours);
    // A plain child widget doesn't paint its own Window colour. Without this the white labels
    // would stand on the light window background.
    bar->setAutoFillBackground(true);
    auto* stationName = barLabel(m_station.name, "stationName", 18, bar);
    const Ctl::Plan& plan = *m_station.plan;
    auto* planName =
        barLabel(QStringLiteral("测试方案：%1")
                     .arg(plan.name.isEmpty() ? QDir::toNativeSeparators(plan.path) : plan.name),
                 "planName", 11, bar);
    m_countLabel = barLabel({}, "countLabel", 14, bar);
    m_waitingLabel = barLabel({}, "waitingLabel", 12, bar);
    m_waitingLabel->hide();
    m_engineering = new QPushButton(QStringLiteral("调试界面"), bar);
    m_engineering->setObjectName(QStringLiteral("engineeringButton"));
    m_engineering->setFont(songFont(11, false));
    // A click here must not take the keyboard from the serial field the scanner types into.
    m_engineering->setFocusPolicy(Qt::NoFocus);
    m_engineering->setToolTip(m_station.passwordHash.isEmpty()
                                  ? QStringLiteral("打开调试窗口")
                                  : QStringLiteral("打开调试窗口（需要工程师密码）"));
    connect(m_engineering, &QPushButton::clicked, this, &StationWindow::engineering);
    // Stays hidden until setCommissioning() supplies something to open.
    m_engineering->hide();
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 6, 12, 6);
    barLayout->setSpacing(16);
    barLayout->addWidget(stationName);
    barLayout->addWidget(planName);
    barLayout->addStretch(1);
    barLayout->addWidget(m_countLabel);
    barLayout->addWidget(m_waitingLabel);
    barLayout->addWidget(m_engineering);

    // The tiles fill the screen; where a large scale factor makes them need more room than it
    // has, they scroll rather than crowd each other out.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("tileArea"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // The scan goes to a serial field, never to the area around the tiles.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    auto* tiles = new QWidget(m_scroll);
    tiles->setPalette(colours);
    tiles->setAutoFillBackground(true);
    auto* grid = new QGridLayout(tiles);
    grid->setContentsMargins(8, 0, 8, 0);
    grid->setSpacing(8);
    const int columns = gridOf(int(m_station.sockets.size())).first;
    for (size_t index = 0; index < m_station.sockets.size(); ++index) {
        auto socket = std::make_unique<Socket>();
        socket->config = m_station.sockets[index];
        // The device is added in brackets only where it differs from the port's name, so the same
        // text isn't shown twice.
        QString adapter =
            socket->config.port == socket->config.device
                ? socket->config.port
                : QStringLiteral("%1（%2）")
                      .arg(socket->config.port, QDir::toNativeSeparators(socket->config.device));
        // What the system knows of the adapter behind it, where it knows anything.
        if (const QString known = Ctl::adapterOf(socket->config.device); !known.isEmpty()) {
            adapter += QStringLiteral("  ") + known;
        }
        socket->tile = new SocketTile(int(index), socket->config.name, adapter, tiles);
        connect(socket->tile, &SocketTile::scanned, this,
                [this, index](const QString& serial) { scan(index, serial); });
        // Fills row by row: with 3 columns, index 4 lands in row 1, column 1.
        grid->addWidget(socket->tile, int(index) / columns, int(index) % columns);
        m_sockets.push_back(std::move(socket));
    }
    // Equal stretch shares spare room evenly between the columns, and likewise between the rows
    // below.
    for (int column = 0; column < columns; ++column) {
        grid->setColumnStretch(column, 1);
    }
    for (int row = 0; row < gridOf(int(m_sockets.size())).second; ++row) {
        grid->setRowStretch(row, 1);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(8);
    layout->addWidget(bar);
    m_scroll->setWidget(tiles);
    layout->addWidget(m_scroll, 1);
    showCount();
    // Focus given to the window goes to the first socket's serial field, so a scan can follow at
    // once. A station without sockets has no front element to ask.
    if (!m_sockets.empty()) {
        setFocusProxy(m_sockets.front()->tile->serialEdit());
    }
}

// Defined here because the unique_ptr members need Socket, BoardTest and Exchange as complete
// types to delete them.
StationWindow::~StationWindow() = default;

// Only the outputs decide the result, and on their failure no port is touched. A held port that
// won't open leaves its reason on its tile, and the other sockets carry on.
bool StationWindow::open(QString* error, const QString& db) {
    if (!m_outputs.open(Ctl::outputsOf(m_station, db), error)) {
        return false;
    }
    connect(&m_outputs.recorder(), &Results::Recorder::forwarded, this,
            [this](const Results::Recorder::Outcome& outcome) { showWaiting(outcome.waiting); });
    // `forwarded` reports only later changes, so the records already waiting in the local store
    // are read once here.
    if (m_outputs.recorder().hasServer()) {
        showWaiting(m_outputs.recorder().local().totals().waiting);
    }
    if (m_station.holdPorts) {
        for (const auto& socket : m_sockets) {
            socket->held = std::make_unique<Ctl::Exchange>(
                socket->config.device, 0, quint8(socket->config.id), &m_noTrace, false);
            socket->heldError = socket->held->open();
            if (!socket->heldError.isEmpty()) {
                socket->tile->setNotice(socket->heldError, true);
            }
        }
    }
    return true;
}

// An empty function hides the button again.
void StationWindow::setCommissioning(std::function<void()> open) {
    m_commissioning = std::move(open);
    m_engineering->setVisible(bool(m_commissioning));
}

// at() throws on an index out of range; a negative one becomes a huge size_t and throws as well.
SocketTile* StationWindow::tile(int index) const {
    return m_sockets.at(size_t(index))->tile;
}

int StationWindow::running() const {
    return int(std::count_if(m_sockets.begin(), m_sockets.end(),
                             [](const auto& socket) { return socket->running(); }));
}

// An empty serial is dropped without a notice. A refused one leaves its reason on the tile and the
// focus where it is.
void StationWindow::scan(size_t index, const QString& serial) {
    Socket& socket = *m_sockets[index];
    if (serial.isEmpty()) {
        return;
    }
    QString why = refusal(index, serial);
    // The store (and the line's server, where one is named) asked once a scan.
    const int used = why.isEmpty() ? m_outputs.usedAttempts(serial) : 0;
    if (why.isEmpty()) {
        why = Ctl::retestRefusal(*m_station.plan, serial, used);
    }
    if (!why.isEmpty()) {
        socket.tile->setNotice(why, true);
        return;
    }
    // The attempts used so far plus this one: a serial never tested has used = 0 and starts as
    // attempt 1, which finished() counts towards the first-pass rate.
    start(index, serial, used + 1);
    focusNextIdle(index);
}

// The first reason found wins. The socket's own test is checked before the serial, so a scan into
// a busy tile names the board that is running there.
QString StationWindow::refusal(size_t index, const QString& serial) {
    const Socket& socket = *m_sockets[index];
    if (m_closing) {
        return QStringLiteral("工位正在关闭，不再开始新的测试");
    }
    if (socket.running()) {
        return QStringLiteral("本工位正在测试序列号 %1，结束后再扫描下一块板子")
            .arg(socket.test->record().serial);
    }
    if (const QString why = Ctl::serialRefusal(m_station, serial); !why.isEmpty()) {
        return why;
    }
    // Only running tests block a serial; a board that has finished at another socket may be
    // scanned here.
    for (const auto& other : m_sockets) {
        if (other->running() && other->test->record().serial == serial) {
            return QStringLiteral("序列号 %1 正在工位 %2 测试").arg(serial, other->config.name);
        }
    }
    return {};
}

// The caller must have made sure that the socket is idle, since its previous test is destroyed
// here.
void StationWindow::start(size_t index, const QString& serial, int attempt) {
    Socket& socket = *m_sockets[index];
    Ctl::BoardTestSetup setup;
    setup.plan = m_station.plan;
    setup.port = socket.config.port;
    setup.device = socket.config.device;
    setup.socket = socket.config.name;
    setup.address = quint8(socket.config.id);
    setup.serial = serial;
    setup.station = m_station.name;
    setup.attempt = attempt;
    // Assignment alone would build the new test before deleting the old one. Resetting first means
    // two tests never share the tile or the held exchange.
    socket.test.reset();
    // A held port's test borrows the exchange that is already open, together with its opening
    // error; otherwise the test gets only the setup and the tile.
    socket.test = socket.held ? std::make_unique<Ctl::BoardTest>(setup, *socket.tile, *socket.held,
                                                                 socket.heldError)
                              : std::make_unique<Ctl::BoardTest>(setup, *socket.tile);
    Ctl::BoardTest* test = socket.test.get();
    connect(test, &Ctl::BoardTest::stepStarted, socket.tile, &SocketTile::showRunning);
    connect(test, &Ctl::BoardTest::stepDone, socket.tile, &SocketTile::addStep);
    connect(test, &Ctl::BoardTest::finished, this, [this, index] { finished(index); });
    // begin() removes the last board's steps, so it has to precede start(); the connections are
    // made earlier too, so no signal sent during start() is missed.
    socket.tile->begin(serial);
    test->start();
}

// Runs inside the test's own signal, so the test must not be destroyed here. It stays in the
// socket, which also keeps `record` valid to the end.
void StationWindow::finished(size_t index) {
    Socket& socket = *m_sockets[index];
    const Ctl::BoardRecord& record = socket.test->record();
    const TileState state = stateOf(record.verdict);
    socket.tile->setState(state);
    socket.tile->showRunning({});
    const Ctl::StationOutputs::Written written = m_outputs.boardDone(record);
    // Failures to write the records are shown even for a passed board. With a pass and no failures
    // both lists are empty, which clears the notice.
    QStringList shown = written.failures;
    QStringList whole = written.failures;
    if (state != TileState::Pass) {
        // The first cause on the tile (the serial and the verdict are there already), every
        // cause in its tooltip.
        const QString failure = socket.test->failureText();
        // Drops everything up to the first full-width colon and splits the rest at full-width
        // semicolons: "A：b；c" shows "b…" on the tile and stays whole in the tooltip. Without a
        // colon the list is empty and the full text is shown.
        const QStringList causes = failure.section(u'：', 1).split(u'；', Qt::SkipEmptyParts);
        QString first = causes.isEmpty() ? failure : causes.first();
        if (causes.size() > 1) {
            first += QStringLiteral("…");
        }
        shown.prepend(first);
        whole.prepend(failure);
    }
    socket.tile->setNotice(shown.join(u'\n'), true, whole.join(u'\n'));
    // The note takes the place of the waiting text until the next showWaiting() overwrites it.
    if (!written.note.isEmpty()) {
        m_waitingLabel->setText(written.note);
        m_waitingLabel->show();
    }

    (state == TileState::Pass ? m_passed : state == TileState::Fail ? m_failed : m_errors) += 1;
    // Retests change the verdict tallies but not the first-pass rate. If 9 of 10 boards pass at
    // first and the tenth on its retest, the bar shows 10 passed, 1 failed and 90.0%.
    if (record.attempt == 1) {
        ++m_firstTried;
        m_firstPassed += state == TileState::Pass ? 1 : 0;
    }
    showCount();
    // Takes up the close that closeEvent() put off, once no socket is running.
    if (m_closing && running() == 0) {
        // From the event loop: the board's own signal is still on its way out.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

// Searches from the socket after this one, wraps round and tries this one last: with 4 sockets and
// after = 2 the order is 3, 0, 1, 2. If all are running, the focus stays put.
void StationWindow::focusNextIdle(size_t after) {
    for (size_t step = 1; step <= m_sockets.size(); ++step) {
        const Socket& next = *m_sockets[(after + step) % m_sockets.size()];
        if (!next.running()) {
            next.tile->serialEdit()->setFocus(Qt::OtherFocusReason);
            m_scroll->ensureWidgetVisible(next.tile);
            return;
        }
    }
}

void StationWindow::showCount() {
    QString text = QStringLiteral("合格 %1   不合格 %2   错误 %3   直通率 ")
                       .arg(m_passed)
                       .arg(m_failed)
                       .arg(m_errors);
    // Before any first attempt there is nothing to divide by, so a dash stands in for the rate.
    text += m_firstTried == 0
                ? QStringLiteral("—")
                : QStringLiteral("%1%").arg(100.0 * m_firstPassed / m_firstTried, 0, 'f', 1);
    m_countLabel->setText(text);
    m_countLabel->setToolTip(
        QStringLiteral("本窗口打开以来：直通率是首次测试即合格的板子占首次测试的板子的比例"));
}

void StationWindow::showWaiting(int waiting) {
    m_waitingLabel->setText(Results::waitingText(waiting));
    m_waitingLabel->setVisible(waiting > 0);
}

void StationWindow::engineering() {
    if (!m_commissioning) {
        return;
    }
    if (m_station.passwordHash.isEmpty()) {
        m_commissioning();
        return;
    }
    // Built on first use and kept, so the signals are connected once; later calls only clear it
    // and show it again.
    if (!m_passwordDialog) {
        // Not modal: the sockets go on, and their questions stay answerable.
        m_passwordDialog = new QDialog(this);
        m_passwordDialog->setObjectName(QStringLiteral("passwordDialog"));
        m_passwordDialog->setWindowTitle(QStringLiteral("工程师密码"));
        auto* prompt = new QLabel(QStringLiteral("打开调试界面需要工程师密码："), m_passwordDialog);
        m_password = new QLineEdit(m_passwordDialog);
        m_password->setObjectName(QStringLiteral("passwordEdit"));
        m_password->setEchoMode(QLineEdit::Password);
        m_passwordNotice = new QLabel(m_passwordDialog);
        m_passwordNotice->setObjectName(QStringLiteral("passwordNotice"));
        QPalette bad = m_passwordNotice->palette();
        bad.setColor(QPalette::WindowText, QColor(0xB7, 0x1C, 0x1C));
        m_passwordNotice->setPalette(bad);
        auto* ok = new QPushButton(QStringLiteral("确定"), m_passwordDialog);
        ok->setObjectName(QStringLiteral("passwordOk"));
        ok->setDefault(true);
        auto* cancel = new QPushButton(QStringLiteral("取消"), m_passwordDialog);
        connect(ok, &QPushButton::clicked, this, &StationWindow::checkPassword);
        connect(m_password, &QLineEdit::returnPressed, this, &StationWindow::checkPassword);
        connect(cancel, &QPushButton::clicked, m_passwordDialog, &QDialog::reject);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(ok);
        buttons->addWidget(cancel);
        auto* layout = new QVBoxLayout(m_passwordDialog);
        layout->addWidget(prompt);
        layout->addWidget(m_password);
        layout->addWidget(m_passwordNotice);
        layout->addLayout(buttons);
    }
    // Removes what a cancelled or refused earlier try left behind.
    m_password->clear();
    m_passwordNotice->clear();
    m_passwordDialog->show();
    // Brings forward a dialog that is already open behind another window.
    m_passwordDialog->raise();
    m_passwordDialog->activateWindow();
    m_password->setFocus();
}

// The field is emptied before the check, so the typed password doesn't stay in it whatever the
// result. A wrong one leaves the dialog open for another try.
void StationWindow::checkPassword() {
    const QString typed = m_password->text();
    m_password->clear();
    if (!Ctl::engineerPasswordMatches(m_station, typed)) {
        m_passwordNotice->setText(QStringLiteral("密码不对，调试界面没有打开"));
        return;
    }
    m_passwordDialog->accept();
    m_commissioning();
}

// With boards running, the event is refused and every running test interrupted; the close is asked
// for again when the last one ends. Further attempts until then are ignored, so no test is
// interrupted twice.
void StationWindow::closeEvent(QCloseEvent* event) {
    if (running() > 0) {
        event->ignore();
        if (m_closing) {
            return;
        }
        // Set before the interrupts, so refusal() turns new scans away and finished() knows a
        // close is due even if a test ends during the loop.
        m_closing = true;
        for (const auto& socket : m_sockets) {
            if (socket->running()) {
                socket->tile->setNotice(QStringLiteral("窗口正在关闭：先执行结束步骤，让电机停下"),
                                        false);
                socket->test->interrupt();
            }
        }
        return;
    }
    if (m_passwordDialog) {
        m_passwordDialog->reject();
    }
    QWidget::closeEvent(event);
    // Reached only when no socket is running, whether the window was idle or had to wait for its
    // tests.
    emit closed();
}

}  // namespace Station
