// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QMetaObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include "console/windowcontrols.h"
#include "link/linkerror.h"
#include "receive/receiver.h"
#include "receive/record.h"
#include "send/sender.h"

class BenchTools;
class LinkStatusBar;
class RecordWindow;
class QMessageBox;
class QScreen;
class QScrollArea;
class QSettings;
class SerialControl;

// The whole-twip position that centres a window of `windowTwips` on a screen of
// `screenTwips` along one axis: both rounded to the nearest whole twip, ties to even,
// and no clamping (a window wider than the screen gets a negative position).
int centredTwips(double screenTwips, double windowTwips);

// Where a window of outer size `outer` (frame and caption included) stands at start, in
// pixels: centred on `screen` by centredTwips, then moved as little as needed to lie within
// `available` (the screen less its panels). A window larger than that keeps its top-left
// corner on it, so its caption and close button can always be reached.
QPoint startPosition(const QRect& screen, const QRect& available, const QSize& outer);

// The client size of a window whose form (`form`) and status bar (`bar` high, below it) do
// not fit in `room`, the available area less the window's frame: as much of `room` as they
// need, the form scrolling in what is left above the bar. A scrolled side takes a scroll bar
// `scrollBar` thick beside the form, so that a window cut only in height is widened by one
// bar rather than scrolled sideways too.
QSize fittedClientSize(const QSize& form, int bar, const QSize& room, int scrollBar);

// The console's one window: the layout, the load steps and one handler per control.
// Handlers read their fields, call one sender of Module1 and set one colour.
class Monitorfrm : public QWidget {
    Q_OBJECT
public:
    explicit Monitorfrm(SerialControl& comm, QWidget* parent = nullptr);
    ~Monitorfrm() override;

    Controls& controls() { return m_controls; }
    // The window's MotorChannel: 3 while motor 1 is selected, 4 while motor 2 is.
    qint16 motorChannel() const { return m_motorChannel; }
    const Receive::Receiver& receiver() const { return m_receiver; }
    // How long each request from now on may wait for its answer (Receiver::setAnswerTimeout);
    // the receive side's default until then.
    void setAnswerTimeout(qint64 ms) { m_receiver.setAnswerTimeout(ms); }
    Receive::TrafficRecord& record() { return m_record; }
    // Opens the traffic record's window, or brings it to the front.
    void openRecord();
    // The record's window once it has been opened.
    RecordWindow* recordWindow() const { return m_recordWindow; }
    // --trace FILE: the record's rows go to `trace` (text, or a capture for FILE.pcapng) as
    // they are taken; a write that fails is said in the status bar (and, by the trace, as a row
    // of the record).
    void followTrace(Receive::RecordSink& trace);
    // From now on the window keeps in `settings` the port number last connected and the size
    // of the record's window when it closes, and takes them from there: the port number into
    // "串口号：" at once, the size when the record first opens. Without it, or with nothing in
    // it, the window starts as it always has.
    void remember(QSettings& settings);

    // The bench tools beside the form (adapter list, parameter sets, inputs watched live).
    BenchTools& tools() { return *m_tools; }
    // What the bench tools send through, as the buttons do.
    SerialControl& comm() { return m_comm; }
    // Whether the motor selection names motor 1 or 2, which then is the channel the click's
    // frame carries; refuses the click at the selection when it names neither.
    bool selectedMotor();
    // Where a click's frame goes: this window's port, the address in Text9 as it reads now
    // and the selected motor.
    Module1::Target target() const;
    // Tells the operator why a frame did not go out; true when it did.
    bool reportSend(const Module1::SendResult& result);
    void refuse(Module1::Param param);
    void refuseField(Control field, const QString& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void load();
    void centre();
    // The window's size on `screen`: the whole form and status bar, unless the screen is
    // scaled beyond 100 % and its available area cannot hold them; then fitted to that area.
    void fitTo(const QScreen* screen);
    // Fits the window to the screen it now stands on, and again whenever that screen's
    // available area or scale changes.
    void followScreen(QScreen* screen);
    void selectMotor();

    void connectPort();
    void setId();
    void readId();
    void sendStepAngle();
    void sendStartFreq();
    void sendDistance();
    void sendSaveData();
    void sendSpeed();
    // Sends an input read and clears its two indicators once the frame is out.
    void readInputs(Wire::IoFunction read, Control first, Control second);
    void sendByteField(Module1::Param param,
                       Module1::SendResult (*sender)(const Module1::Target&, quint8));

    // The text of the field a parameter is typed into.
    QString fieldText(Module1::Param param) const;
    // A --trace file could not be written: said in the status bar and the record's window until
    // the operator acknowledges it in either.
    void traceFailed(const QString& path, const QString& reason);
    void acknowledgeTraceFailure();
    void warnLink(const LinkOutcome& outcome);
    // A warning box; `detail` (the system's own words) behind its details button.
    void warn(const QString& message, const QString& detail = {});
    QString portTip() const;
    void keepRecordSize();

    SerialControl& m_comm;
    WindowControls m_controls;
    qint16 m_motorChannel = 0;
    Receive::Receiver m_receiver;
    Receive::TrafficRecord m_record;
    // The form scrolls in its area only where the window is fitted to a scaled screen; else
    // the area is exactly the form's size and shows no scroll bar.
    QScrollArea* m_formArea;
    QWidget* m_form;
    LinkStatusBar* m_statusBar = nullptr;
    RecordWindow* m_recordWindow = nullptr;
    QSettings* m_settings = nullptr;
    BenchTools* m_tools = nullptr;
    QPointer<QMessageBox> m_warning;
    // Which trace failed and why, while that is not acknowledged.
    QString m_traceFailure;
    // Before it is shown the window's frame is unknown; it is centred once more, frame and
    // caption included, as soon as a window manager has framed it.
    bool m_centredWithFrame = false;
    bool m_followsScreen = false;
    QList<QMetaObject::Connection> m_screenWatch;
};
