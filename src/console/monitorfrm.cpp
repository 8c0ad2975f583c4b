// SPDX-License-Identifier: MIT
#include "console/monitorfrm.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "console/benchtools.h"
#include "console/layout.h"
#include "console/logview.h"
#include "console/recordwindow.h"
#include "console/statusbar.h"
#include "link/portlist.h"
#include "link/serialcontrol.h"
#include "protocol/convert.h"
#include "protocol/fields.h"
#include "receive/receive.h"

namespace {

using Module1::Param;
using Wire::IoFunction;

// What the console remembers between runs.
const QString kPortKey = QStringLiteral("port");
// Written by keepRecordSize when the record window hides or this window ends, and read by
// openRecord when the record window is first made.
const QString kRecordSizeKey = QStringLiteral("recordWindow/size");

// Where a tooltip about `field` is shown: at its lower left corner, which Qt places the tip
// a little right of and below. A tip that came up under the pointer (the operator has just
// pressed the button below the field) would go at once: the button that the pointer leaves
// for the tip reports it, and on that Qt hides every tooltip. Such a tip starts below the
// pointer instead, as Qt's own tooltips do.
QPoint tipPlace(const QWidget& field, const QString& text) {
    // Qt's offset from the point, and room for the tip's frame and margins.
    constexpr QPoint kQtOffset{2, 16};
    // Added on every side of the measured text, so the rectangle tested below is an estimate of
    // the tip, not its exact outline.
    constexpr int kFrame = 8;
    QPoint at = field.mapToGlobal(QPoint(0, field.height()));
    // Without a single-line flag QFontMetrics counts line breaks, so a message of several lines is
    // measured at its full height.
    const QSize textSize = QFontMetrics(QToolTip::font()).size(0, text);
    const QRect tip(at + kQtOffset, textSize + QSize(2 * kFrame, 2 * kFrame));
    const QPoint pointer = QCursor::pos();
    if (tip.contains(pointer)) {
        // Only the height changes; the tip keeps its left edge at the field. Qt adds its own 16
        // pixels below this point, which puts the tip's top under the pointer.
        at.setY(pointer.y());
    }
    return at;
}

}  // namespace

// Half the free room, in twips. std::nearbyint rounds halves to the even number in the default
// mode: a screen of 28800 twips and a window of 12735 leave 16065, half of which is 8032.5, and
// the result is 8032.
int centredTwips(double screenTwips, double windowTwips) {
    return int(std::nearbyint((std::nearbyint(screenTwips) - windowTwips) / 2));
}

// Centres the window, frame included, on the whole screen and then moves it as needed into the
// available part, which leaves out taskbars. All values are pixels; only the halving is done in
// twips.
QPoint startPosition(const QRect& screen, const QRect& available, const QSize& outer) {
    const auto place = [](int screenStart, int screenSize, int availableStart, int availableSize,
                          int outerSize) {
        // Rounds twice, first in twips and then in pixels: for a 1920 pixel screen and an 849
        // pixel window, 8032 twips divided by 15 give 535.47, so 535.
        const int centred =
            screenStart + int(std::nearbyint(double(centredTwips(screenSize * kTwipsPerPixel,
                                                                 outerSize * kTwipsPerPixel)) /
                                             kTwipsPerPixel));
        // The start of the available area is applied last and so wins when the window is too
        // large. With 1080 pixels of screen, 1040 available from 0 and a window of 1060, centring
        // gives 10, the far edge would ask for -20, and the result is 0, which keeps the title bar
        // in reach.
        return std::max(availableStart,
                        std::min(centred, availableStart + availableSize - outerSize));
    };
    return {place(screen.x(), screen.width(), available.x(), available.width(), outer.width()),
            place(screen.y(), screen.height(), available.y(), available.height(), outer.height())};
}

// The client size for a room too small for the whole form. With a form of 849 x 616, a bar of 24,
// a room of 1000 x 600 and scroll bars of 16, the height needed is 640, so the width grows to 865
// and the result is 865 x 600.
QSize fittedClientSize(const QSize& form, int bar, const QSize& room, int scrollBar) {
    QSize needed(form.width(), form.height() + bar);
    const bool scrollsDown = needed.height() > room.height();
    if (scrollsDown) {
        // A vertical scroll bar takes its width from the form's view, so the window is widened by
        // as much, which avoids a horizontal one where the room allows it.
        needed.rwidth() += scrollBar;
    }
    if (needed.width() > room.width()) {
        needed.rheight() += scrollBar;
    }
    // However small the screen, the bar and a little of the form.
    const QSize least(3 * scrollBar, bar + 3 * scrollBar);
    // The minimum is applied after the bound, so it wins over the room: on a tiny screen the
    // window may be larger than the room rather than shrink to nothing.
    return needed.boundedTo(room).expandedTo(least);
}

// The receiver is given the address of m_controls while that is still empty; buildLayout's result
// is assigned into the same object further down, so the pointer stays right. The order of the body
// matters too: controls first, then the status bar, the connections, load, and the tools last.
Monitorfrm::Monitorfrm(SerialControl& comm, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_comm(comm),
      m_receiver(m_comm, &m_controls),
      m_formArea(new QScrollArea(this)),
      m_form(new QWidget) {
    // Comes before buildLayout, which makes the first fonts that ask for the Song face by name.
    mapSongFont();
    setObjectName(QStringLiteral("Monitorfrm"));
    setWindowTitle(QStringLiteral("KERV-RS485上位机调试软件"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/kerv-console-48.png")));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colorFromBgr(kWindowColour));
    // Set along with the back colour, so that a dark desktop theme cannot put light text on the
    // window's fixed light background.
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    setAutoFillBackground(true);
    // The form, the client area that holds every control, is named as the window: it is the
    // holder of every control that stands in no frame.
    m_form->setObjectName(QStringLiteral("Monitorfrm"));
    m_form->setFixedSize(kFormSize);
    m_formArea->setObjectName(QStringLiteral("formArea"));
    m_formArea->setFrameShape(QFrame::NoFrame);
    // The tab key visits the controls alone; the area follows the focus instead.
    m_formArea->setFocusPolicy(Qt::NoFocus);
    // The scroll area takes ownership of the form, which had no parent until now. It also places
    // the form inside this window, which buildLayout needs in order to find the window whose font
    // it sets.
    m_formArea->setWidget(m_form);
    m_controls = WindowControls(buildLayout(*m_form));
    // Made once the window has its font: a text measured in any other font would start the
    // font system's search for that font's Chinese at start-up, for nothing.
    m_statusBar = new LinkStatusBar(this);
    // The signal covers the whole application, so the ancestor test drops focus changes in other
    // windows and in the status bar. On a small screen this scrolls a control into view when Tab
    // or a refused field gives it the focus.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && m_form->isAncestorOf(now)) {
            m_formArea->ensureWidgetVisible(now);
        }
    });

    m_receiver.attach(m_comm);
    m_statusBar->attach(m_comm, m_receiver);
    m_record.attach(m_comm, m_receiver);
    connect(m_statusBar, &LinkStatusBar::recordRequested, this, &Monitorfrm::openRecord);
    connect(m_statusBar, &LinkStatusBar::traceFailureAcknowledged, this,
            &Monitorfrm::acknowledgeTraceFailure);
    // One action: the log's context menu shows it, and its Ctrl+L works anywhere in the window.
    auto* log = m_controls.widget<LogView>(Control::Text16);
    auto* recordEntry = new QAction(QStringLiteral("通信记录…"), this);
    recordEntry->setObjectName(QStringLiteral("recordAction"));
    recordEntry->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(recordEntry, &QAction::triggered, this, &Monitorfrm::openRecord);
    log->addAction(recordEntry);
    addAction(recordEntry);
    // The window's port waits for a lost device and reopens it by itself; the warning about
    // the loss (or about a click while it was away) stands in nobody's way and goes once it is
    // back.
    m_comm.setReconnect(true);
    // The last argument of the description tells whether the port is now waiting for a device to
    // come back, so that the text can differ from that of a plain failure.
    connect(&m_comm, &SerialControl::linkLost, this, [this](const LinkOutcome& outcome) {
        warn(describeLinkOutcome(outcome, m_comm.ports(), !m_comm.awaitedDevice().isEmpty()),
             systemWords(outcome));
    });
    connect(&m_comm, &SerialControl::reconnected, this, [this] {
        if (m_warning) {
            m_warning->close();
        }
    });
    // A press anywhere in the log empties it, also one meant to place the caret.
    connect(log, &LogView::clicked, this, [this] { Receive::ClearLog(m_controls); });
    // Keeps m_motorChannel in step while the operator types; a click on a motor command checks the
    // field once more.
    connect(m_controls.widget<QLineEdit>(Control::Text17), &QLineEdit::textChanged, this,
            &Monitorfrm::selectMotor);
    // Lets eventFilter compose the field's tooltip when it is asked for, so it shows the ports
    // present at that moment.
    m_controls.widget<QLineEdit>(Control::Text2)->installEventFilter(this);

    // Each click's frame names its target (this window's port, its Text9 and Text17 at the
    // click), so a window's frames go to its own port and motor whatever other windows hold.
    const auto onClick = [this](Control name, auto handler) {
        connect(m_controls.widget<QPushButton>(name), &QPushButton::clicked, this, handler);
    };
    // A motor command goes to the motor the selection names at the click, and to none while it
    // names neither.
    const auto onMotorClick = [this, onClick](Control name, auto handler) {
        // selectedMotor stores the channel as well as testing it, so the handler that runs next
        // uses the number in the field at this click. If the field names no motor, the refusal is
        // shown and nothing is sent.
        onClick(name, [this, handler] {
            if (selectedMotor()) {
                handler();
            }
        });
    };
    using namespace Module1;
    // Connecting, the device ID, the LEDs, the OC outputs and the input reads use plain onClick,
    // so a wrong motor number does not block them; the motor commands below use onMotorClick.
    onClick(Control::Command1, [this] { connectPort(); });
    onClick(Control::Command24, [this] { setId(); });
    onClick(Control::Command25, [this] { reportSend(SendReadId(target())); });
    onClick(Control::Command11, [this] { reportSend(SendIo(target(), IoFunction::LedOn)); });
    onClick(Control::Command10, [this] { reportSend(SendIo(target(), IoFunction::LedOff)); });
    onMotorClick(Control::Command16, [this] { sendStepAngle(); });
    onMotorClick(Control::Command26, [this] { sendStartFreq(); });
    onMotorClick(Control::Command22, [this] { reportSend(SendForward(target(), m_motorChannel)); });
    onMotorClick(Control::Command23, [this] { reportSend(SendReverse(target(), m_motorChannel)); });
    onMotorClick(Control::Command6, [this] { reportSend(SendRun(target(), m_motorChannel)); });
    onMotorClick(Control::Command7, [this] { reportSend(SendStop(target(), m_motorChannel)); });
    onMotorClick(Control::Command8, [this] { sendDistance(); });
    onMotorClick(Control::Command34, [this] { sendSaveData(); });
    onMotorClick(Control::Command36, [this] { reportSend(SendReadData(target())); });
    onMotorClick(Control::Command15, [this] { sendSpeed(); });
    onClick(Control::Command9, [this] { reportSend(SendIo(target(), IoFunction::Oc1On)); });
    onClick(Control::Command12, [this] { reportSend(SendIo(target(), IoFunction::Oc1Off)); });
    // The shapes are not numbered like the inputs: in the layout Shape4 stands beside IN1 and
    // Shape3 beside IN2, while Shape1 and Shape2 stand beside IN3 and IN4.
    onClick(Control::Command35,
            [this] { readInputs(IoFunction::ReadIn1In2, Control::Shape4, Control::Shape3); });
    onClick(Control::Command19,
            [this] { readInputs(IoFunction::ReadIn3In4, Control::Shape1, Control::Shape2); });
    onMotorClick(Control::Command27, [this] { sendByteField(Param::Homing, SendHomingMode); });
    onMotorClick(Control::Command29, [this] { sendByteField(Param::RunMode, SendRunMode); });
    onMotorClick(Control::Command28, [this] { sendByteField(Param::StopMode, SendStopMode); });
    onMotorClick(Control::Command30, [this] { sendByteField(Param::Mode5Type, SendMode5Type); });
    onMotorClick(Control::Command32, [this] { reportSend(SendReadArrived(target())); });

    // Needs the controls and the status bar, since it fills the fields and lays out both areas of
    // the window.
    load();
    helpFields(*this);
    m_tools = new BenchTools(*this);
    m_statusBar->addTool(m_tools->button());
}

Monitorfrm::~Monitorfrm() {
    if (m_recordWindow) {
        // Removed first, so that no event of the record window reaches eventFilter while this
        // object is being taken apart. Its hiding then no longer saves the size, so a window still
        // open has it saved here; a hidden one saved it when it was hidden.
        m_recordWindow->removeEventFilter(this);
        if (m_recordWindow->isVisible()) {
            keepRecordSize();
        }
    }
}

// The pointer is kept and written through later, so `settings` must outlive this window. Until
// this is called, nothing is stored.
void Monitorfrm::remember(QSettings& settings) {
    m_settings = &settings;
    bool ok = false;
    const int number = settings.value(kPortKey).toInt(&ok);
    // A missing or unreadable value leaves `ok` false and the field keeps the layout's text. The
    // upper bound, 32767, is the largest number connectPort can store. The port is only filled in,
    // not opened.
    if (ok && number >= 1 && number <= std::numeric_limits<qint16>::max()) {
        m_controls.setText(Control::Text2, Module1::FormatDecimal(number));
    }
    m_tools->remember(settings);
}

// Does nothing before remember has supplied the settings. Callers make sure that the record window
// exists.
void Monitorfrm::keepRecordSize() {
    if (m_settings) {
        m_settings->setValue(kRecordSizeKey, m_recordWindow->size());
        // Writes the value out at once, so it is not lost if the program ends abruptly.
        m_settings->sync();
    }
}

// The window is made at the first request and reused afterwards, so its size is read from the
// settings only once; later requests go through reopen.
void Monitorfrm::openRecord() {
    if (!m_recordWindow) {
        m_recordWindow = new RecordWindow(m_record, this);
        m_recordWindow->installEventFilter(this);
        connect(m_recordWindow, &RecordWindow::traceFailureAcknowledged, this,
                &Monitorfrm::acknowledgeTraceFailure);
        // The trace file may have failed before this window existed, so the failure kept by
        // traceFailed is passed on now.
        if (!m_traceFailure.isEmpty()) {
            m_recordWindow->showTraceFailure(m_traceFailure);
        }
        const QSize kept = m_settings ? m_settings->value(kRecordSizeKey).toSize() : QSize();
        // A missing entry gives an invalid size, and isEmpty rejects a width or height of zero. In
        // both cases an empty QSize is passed in place of a kept size.
        m_recordWindow->openBeside(*this, kept.isValid() && !kept.isEmpty() ? kept : QSize());
        m_recordWindow->show();
    } else {
        m_recordWindow->reopen();
    }
    // Raising puts the window in front and activating gives it the keyboard; one does not include
    // the other.
    m_recordWindow->raise();
    m_recordWindow->activateWindow();
}

// Feeds the trace from this window's record and reports its failures here. The path is read at the
// time of the failure, and the connection ends with whichever of the two objects goes first.
void Monitorfrm::followTrace(Receive::RecordSink& trace) {
    trace.follow(m_record);
    connect(&trace, &Receive::RecordSink::failed, this,
            [this, &trace](const QString& reason) { traceFailed(trace.path(), reason); });
}

// The full text is kept as well as shown, so that a record window opened later can show it too.
// The status bar gets a short line with the reason and the full text beside it.
void Monitorfrm::traceFailed(const QString& path, const QString& reason) {
    m_traceFailure = Receive::traceFailureText(path, reason);
    m_statusBar->showTraceFailure(QStringLiteral("记录文件写入失败：%1").arg(reason),
                                  m_traceFailure);
    if (m_recordWindow) {
        m_recordWindow->showTraceFailure(m_traceFailure);
    }
}

// Reached from the status bar and from the record window alike, so acknowledging in one place
// clears both. Emptying the kept text stops a record window made later from showing the old
// failure.
void Monitorfrm::acknowledgeTraceFailure() {
    m_traceFailure.clear();
    m_statusBar->acknowledgeTraceFailure();
    if (m_recordWindow) {
        m_recordWindow->acknowledgeTraceFailure();
    }
}

void Monitorfrm::load() {
    centre();
    SetPortDefaults(m_comm, Wire::kAnswerSize);
    auto* combo = m_controls.widget<QComboBox>(Control::Combo5);
    // The order is relied on elsewhere: sendStartFreq compares the chosen text with entry 0, and
    // the end of this method selects entry 1. Adding the first item to an empty combo also makes
    // it current, which is why the wanted entry is set explicitly afterwards.
    combo->addItem(QStringLiteral("反向"));
    combo->addItem(QStringLiteral("正向"));
    m_controls.setText(Control::Text17, Module1::FormatDecimal(1));
    // QLineEdit signals only a real change, so if the field already held this text the connection
    // would not fire; the direct call sets the channel in either case.
    selectMotor();
    m_controls.setText(Control::Combo5, m_controls.listEntry(Control::Combo5, 1));
}

// Sizes the window before placing it, since the position is worked out from the frame of the
// fitted window. Without a primary screen the size is still set and the position is left alone.
void Monitorfrm::centre() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    fitTo(screen);
    if (!screen) {
        return;
    }
    // A top-level window's position is that of its frame.
    move(startPosition(screen->geometry(), screen->availableGeometry(), frameGeometry().size()));
}

// Gives the window a fixed size and divides it between the form area and the status bar. A null
// screen is allowed and gives the full size.
void Monitorfrm::fitTo(const QScreen* screen) {
    QSize client = kFormSize + QSize(0, LinkStatusBar::kHeight);
    // At 100 % the window is as it always was, on any screen.
    if (screen && screen->devicePixelRatio() > 1) {
        // The thickness of the window's borders and title. It is zero until the platform has
        // reported a frame, which is one reason why moveEvent calls centre again.
        const QSize frame = frameGeometry().size() - size();
        const QSize room = screen->availableGeometry().size() - frame;
        if (client.width() > room.width() || client.height() > room.height()) {
            client = fittedClientSize(kFormSize, LinkStatusBar::kHeight, room,
                                      m_formArea->verticalScrollBar()->sizeHint().width());
        }
    }
    setFixedSize(client);
    // The bar keeps its full height whatever the client size; the form area gets the rest and
    // scrolls if the form does not fit into it.
    const int formHeight = client.height() - LinkStatusBar::kHeight;
    m_formArea->setGeometry(0, 0, client.width(), formHeight);
    m_statusBar->setGeometry(0, formHeight, client.width(), LinkStatusBar::kHeight);
}

void Monitorfrm::followScreen(QScreen* screen) {
    // Drops the connections to the previous screen, as a change there would otherwise fit the
    // window to a screen it has left.
    for (const QMetaObject::Connection& watch : std::as_const(m_screenWatch)) {
        disconnect(watch);
    }
    m_screenWatch.clear();
    if (!screen) {
        return;
    }
    const auto refit = [this, screen] { fitTo(screen); };
    // The available area changes when a taskbar moves or the resolution changes, the logical DPI
    // when the scale does. Both fit the size again and leave the position alone.
    m_screenWatch << connect(screen, &QScreen::availableGeometryChanged, this, refit)
                  << connect(screen, &QScreen::logicalDotsPerInchChanged, this, refit);
    fitTo(screen);
}

void Monitorfrm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Moved to a screen of another scale or size, the window is fitted to it anew, where it
    // stands: the operator who moved it placed it there.
    if (QWindow* handle = windowHandle(); handle && !m_followsScreen) {
        // The native window exists only from about the first show, and show events come again
        // after each hide. The flag keeps the connection to a single one.
        m_followsScreen = true;
        connect(handle, &QWindow::screenChanged, this, &Monitorfrm::followScreen);
        // screenChanged reports later moves only, so the screen the window opens on is taken up
        // directly.
        followScreen(handle->screen());
    }
}

void Monitorfrm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Before the platform adds the frame, the frame geometry equals the window's own. The first
    // move at which they differ centres once more with the true outer size, and later moves by the
    // operator are left alone.
    if (!m_centredWithFrame && frameGeometry().size() != size()) {
        // Set before centre, whose own move can bring another move event back into this method.
        m_centredWithFrame = true;
        centre();
    }
}

// Runs on every keystroke, so a text that names no motor, such as an emptied field, keeps the last
// channel and shows no message. The message comes from selectedMotor, at a click.
void Monitorfrm::selectMotor() {
    if (const auto channel = Module1::MotorChannelField(m_controls.text(Control::Text17))) {
        m_motorChannel = *channel;
    }
}

bool Monitorfrm::selectedMotor() {
    const auto channel = Module1::MotorChannelField(m_controls.text(Control::Text17));
    if (!channel) {
        refuse(Param::Channel);
        return false;
    }
    m_motorChannel = *channel;
    return true;
}

// Reads the address field anew for every command. An address that does not convert is not refused
// here: it goes into the target as it is, and reportSend shows the refusal when the send reports a
// failed conversion.
Module1::Target Monitorfrm::target() const {
    return {&m_comm, Module1::ByteField(fieldText(Param::DeviceAddress)), m_motorChannel};
}

void Monitorfrm::connectPort() {
    const auto number = Module1::Int16Field(fieldText(Param::PortNumber));
    if (!number) {
        return refuse(Param::PortNumber);
    }
    const LinkOutcome outcome = ConnectPort(m_comm, *number);
    if (!outcome.ok()) {
        return warnLink(outcome);
    }
    // Reached only after a successful connection, so a number that failed to open never replaces
    // the one remembered from before.
    if (m_settings) {
        m_settings->setValue(kPortKey, *number);
        m_settings->sync();
    }
}

void Monitorfrm::setId() {
    if (const auto id = Module1::ByteField(fieldText(Param::NewId))) {
        reportSend(Module1::SendSetId(target(), *id));
    } else {
        refuse(Param::NewId);
    }
}

void Monitorfrm::sendStepAngle() {
    // Fields are checked one at a time and the first bad one ends the click, so the operator sees
    // a single message and nothing is sent in part.
    const auto microsteps = Module1::Int16Field(fieldText(Param::Microsteps));
    if (!microsteps) {
        return refuse(Param::Microsteps);
    }
    const auto angle100 = Module1::StepAngleField(fieldText(Param::StepAngle));
    if (!angle100) {
        return refuse(Param::StepAngle);
    }
    reportSend(Module1::SendStepAngle(target(), m_motorChannel, *microsteps, *angle100));
}

void Monitorfrm::sendStartFreq() {
    // The combo is editable, so its text may be anything. It is compared with entry 0 and always
    // yields a direction, so unlike the fields it has no refusal.
    const qint16 direction = Module1::DirectionField(m_controls.text(Control::Combo5),
                                                     m_controls.listEntry(Control::Combo5, 0));
    const auto startFreq = Module1::Int16Field(fieldText(Param::StartFreq));
    if (!startFreq) {
        return refuse(Param::StartFreq);
    }
    reportSend(Module1::SendStartFreq(target(), m_motorChannel, direction, *startFreq));
}

void Monitorfrm::sendDistance() {
    const auto distance = Module1::RealField(fieldText(Param::Distance));
    if (!distance) {
        return refuse(Param::Distance);
    }
    // The button turns red only when the send reported success; after a refusal or a link failure
    // it keeps its colour.
    if (reportSend(Module1::SendDistance(target(), m_motorChannel, *distance))) {
        m_controls.setBackColor(Control::Command8, IndicatorRed);
    }
}

void Monitorfrm::sendSaveData() {
    if (reportSend(Module1::SendSaveData(target()))) {
        m_controls.setBackColor(Control::Command34, IndicatorRed);
    }
}

void Monitorfrm::sendSpeed() {
    const auto speed = Module1::RealField(fieldText(Param::Speed));
    if (!speed) {
        return refuse(Param::Speed);
    }
    const auto accFreq = Module1::Int16Field(fieldText(Param::AccFreq));
    if (!accFreq) {
        return refuse(Param::AccFreq);
    }
    reportSend(Module1::SendSpeed(target(), m_motorChannel, *speed, *accFreq));
}

void Monitorfrm::readInputs(IoFunction read, Control first, Control second) {
    // The indicators go white only when the request was sent, so that an old red is not taken for
    // the new answer. If sending fails they keep showing the last reading.
    if (reportSend(Module1::SendIo(target(), read))) {
        m_controls.setBackColor(first, IndicatorWhite);
        m_controls.setBackColor(second, IndicatorWhite);
    }
}

// Shared by the four mode settings, which differ only in their field and in the function that
// sends the byte.
void Monitorfrm::sendByteField(Param param,
                               Module1::SendResult (*sender)(const Module1::Target&, quint8)) {
    if (const auto value = Module1::ByteField(fieldText(param))) {
        reportSend(sender(target(), *value));
    } else {
        refuse(param);
    }
}

// A parameter without a field on the form gives an empty string.
QString Monitorfrm::fieldText(Param param) const {
    const std::optional<Control> field = Module1::FieldOf(param);
    return field ? m_controls.text(*field) : QString();
}

// Turns the result of a send into what the operator sees: nothing on success, a tip at the field
// for a value that does not convert, a warning box for a link failure. True means sent, and
// callers change indicator colours only then.
bool Monitorfrm::reportSend(const Module1::SendResult& result) {
    switch (result.status) {
        case Module1::SendResult::Status::Sent:
            return true;
        case Module1::SendResult::Status::ConversionFailed:
            refuse(result.param);
            return false;
        case Module1::SendResult::Status::LinkFailed:
            warnLink(result.link);
            return false;
    }
    return false;
}

// The message is built from the text now in the field. A parameter that has no field shows
// nothing.
void Monitorfrm::refuse(Param param) {
    if (const std::optional<Control> field = Module1::FieldOf(param)) {
        refuseField(*field, Module1::Refusal(param, m_controls.text(*field)));
    }
}

// The field must be a QLineEdit, as it is fetched as one.
void Monitorfrm::refuseField(Control field, const QString& message) {
    auto* edit = m_controls.widget<QLineEdit>(field);
    // Comes before the tip is placed: the focus change can scroll the form to show the field, and
    // tipPlace must measure where the field ends up.
    edit->setFocus(Qt::OtherFocusReason);
    // With the whole text selected, the next keystroke replaces the refused value.
    edit->selectAll();
    QToolTip::showText(tipPlace(*edit, message), message, edit);
}

void Monitorfrm::warnLink(const LinkOutcome& outcome) {
    warn(describeLinkOutcome(outcome, m_comm.ports()), systemWords(outcome));
}

// One box serves all link warnings: while it exists, a new failure replaces its text instead of
// stacking another box on top. It deletes itself when closed.
void Monitorfrm::warn(const QString& message, const QString& detail) {
    if (!m_warning) {
        m_warning =
            new QMessageBox(QMessageBox::Warning, windowTitle(), QString(), QMessageBox::Ok, this);
        m_warning->setObjectName(QStringLiteral("linkWarning"));
        m_warning->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_warning->setText(message);
    m_warning->setDetailedText(detail);
    // Returns at once, unlike exec, so receiving and reconnecting go on while the warning is up,
    // and a reconnection can close it.
    m_warning->open();
}

// Serves the two watched objects, the record window and the port field. Both paths end in the base
// class, so no event is held back.
bool Monitorfrm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_recordWindow) {
        // Closing the window hides it as well, so its last size is saved however the operator
        // dismisses it.
        if (event->type() == QEvent::Hide) {
            keepRecordSize();
        }
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::ToolTip) {
        // The text is replaced just before the widget handles this same event and shows its tip.
        // The cast holds because the record window was dealt with above, which leaves only the
        // port field.
        static_cast<QWidget*>(watched)->setToolTip(portTip());
    }
    return QWidget::eventFilter(watched, event);
}

// Composed afresh for each tooltip from the port map and the ports found at that moment: first
// those present, then the demo port, then the numbers given by hand.
QString Monitorfrm::portTip() const {
    const PortMap& ports = m_comm.ports();
    QStringList lines{QStringLiteral("串口号：填入编号后点击“连 接”。")};
    const QList<SerialPortEntry> present = presentSerialPorts(ports);
    if (present.isEmpty()) {
        lines << QStringLiteral("本机未发现串口。");
    } else {
        lines << QStringLiteral("本机串口及其编号：");
        for (const SerialPortEntry& entry : present) {
            const QStringList about = portLines(entry);
            // The first line of an entry carries the small indent and its further lines a deeper
            // one, so each port reads as a block. portLines must give at least one line.
            lines << QStringLiteral("  ") + about.first();
            for (const QString& line : about.mid(1)) {
                lines << QStringLiteral("      ") + line;
            }
        }
        if (const QString hint = stableNumberHint(present); !hint.isEmpty()) {
            lines << hint;
        }
    }
    if (ports.demoNumber() > 0) {
        lines << QStringLiteral("演示模式：")
              << QStringLiteral("  %1 → %2")
                     .arg(ports.demoNumber())
                     .arg(ports.shownDevice(ports.device(ports.demoNumber())));
    }
    QStringList given;
    for (auto it = ports.overrides().cbegin(); it != ports.overrides().cend(); ++it) {
        // The demo number has its own section above, so it is left out here and not listed twice.
        if (it.key() != ports.demoNumber()) {
            given << QStringLiteral("  %1 → %2").arg(it.key()).arg(it.value());
        }
    }
    // The heading is added only when something is left to list beneath it.
    if (!given.isEmpty()) {
        lines << QStringLiteral("命令行指定：") << given;
    }
    return lines.join(QLatin1Char('\n'));
}
