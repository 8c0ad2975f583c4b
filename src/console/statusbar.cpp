// SPDX-License-Identifier: MIT
#include "console/statusbar.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

#include "link/portlink.h"
#include "link/portmap.h"
#include "protocol/catalogue.h"
#include "protocol/describe.h"
#include "receive/receive.h"
#include "receive/receiver.h"
#include "receive/record.h"

namespace {

// Turns the signals of the link and the receiver into two lines of text: the port's state above,
// the counts, the answer's age and one notice below. attach comes before the link's handlers can
// run, as they name the port through m_port. An answer is not worded as it arrives: heard keeps
// the latest, and a single-shot timer words it and renews the counts, so a burst costs one update.
// What the board says passes through sayBoard, which remembers it and holds it back while a trace
// failure stands in the notice. A second single-shot timer renews the age when its wording is due
// to change.
constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;

const QColor kGoodColour(0, 110, 0);
const QColor kBadColour(200, 0, 0);

// An answer as the bar says it: in the traffic record's words, after that it came late or
// that nobody awaited it.
QString answerText(const QByteArray& answer, Receive::Match::Kind kind, const QByteArray& request,
                   qint64 waitedMs) {
    switch (kind) {
        case Receive::Match::Kind::OnTime:
            break;
        case Receive::Match::Kind::Late:
            // The row is built only to ask it for its meaning, so bar and record share one
            // wording; the wait goes in as text.
            return Receive::RecordRow{0, Receive::RecordRow::Kind::LateAnswer, answer, request,
                                      QString::number(waitedMs)}
                .meaning();
        case Receive::Match::Kind::Stray:
            return QStringLiteral("无人等待的应答：") + Wire::describeAnswer(answer);
    }
    // Reached only for an answer on time. The request is empty when answerReceived was given none.
    return Wire::describeAnswerTo(answer, request);
}

// The operator's message, and below it the system's own words where it said any.
QString withSystemWords(const QString& message, const LinkOutcome& outcome) {
    const QString words = systemWords(outcome);
    return words.isEmpty() ? message : message + QLatin1Char('\n') + words;
}

}  // namespace

QString answerAge(qint64 ms) {
    // Whole units, rounded down: 59999 ms is still 59 秒前, 60000 ms is 1 分钟前. Nothing is larger
    // than the hour, so a day reads 24 小时前.
    if (ms < kMinute) {
        return QStringLiteral("%1 秒前").arg(ms / kSecond);
    }
    if (ms < kHour) {
        return QStringLiteral("%1 分钟前").arg(ms / kMinute);
    }
    return QStringLiteral("%1 小时前").arg(ms / kHour);
}

qint64 untilAgeChanges(qint64 ms) {
    // The step is the unit answerAge uses at this age, so the limits in both functions must stay
    // alike. At 61500 ms the step is 60000 and 60000 - 1500 = 58500 ms remain until 2 分钟前. For an
    // age of 0 or more the result is at least 1, so a timer set to it never fires in a tight loop.
    const qint64 step = ms < kMinute ? kSecond : ms < kHour ? kMinute : kHour;
    return step - ms % step;
}

QString trafficText(qint64 framesSent, qint64 answers, const QString& age) {
    QString text = QStringLiteral("发送 %1 帧，应答 %2 个").arg(framesSent).arg(answers);
    if (!age.isEmpty()) {
        text += QStringLiteral("，上次应答 ") + age;
    }
    return text;
}

int widestTraffic(const QFontMetrics& metrics, int digits) {
    // Digits are of one width in the fonts the window uses; the ages differ in their unit.
    qint64 count = 0;
    // The largest count of that many digits: 6 gives 999999.
    for (int i = 0; i < digits; ++i) {
        count = count * 10 + 9;
    }
    int widest = 0;
    // A two-digit age in each unit. Which unit's word is the widest depends on the font, so all
    // three are measured.
    for (const qint64 age : {59 * kSecond, 59 * kMinute, 99 * kHour}) {
        widest =
            std::max(widest, metrics.horizontalAdvance(trafficText(count, count, answerAge(age))));
    }
    return widest;
}

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setContentsMargins(4, 0, 4, 0);
}

void ElidingLabel::setFullText(const QString& text, qsizetype keptFrom) {
    // The default of -1 turns the shortening in the middle off, so a text set without a split does
    // not inherit the one before it.
    m_keptFrom = keptFrom;
    setText(text);
    // Each new text replaces the tooltip, so a caller with a fuller one has to set it after this
    // call.
    setToolTip(text);
}

QString ElidingLabel::shownText() const {
    const QFontMetrics metrics = fontMetrics();
    const int width = contentsRect().width();
    const QString whole = text();
    // Without a split inside the text, or when all of it fits, the plain elision at the end of the
    // method does the work.
    if (m_keptFrom > 0 && m_keptFrom < whole.size() && metrics.horizontalAdvance(whole) > width) {
        const QString kept = whole.mid(m_keptFrom);
        // In a width of 300 with a kept part of 120, the head gets 180. The room is negative when
        // the kept part alone is too wide; the test below then fails and the whole text is cut at
        // its right end instead.
        const int room = width - metrics.horizontalAdvance(kept);
        // Enough for a few characters of the head on either side of its "…".
        if (room > 4 * metrics.horizontalAdvance(QStringLiteral("…"))) {
            return metrics.elidedText(whole.left(m_keptFrom), Qt::ElideMiddle, room) + kept;
        }
    }
    return metrics.elidedText(whole, Qt::ElideRight, width);
}

QSize ElidingLabel::minimumSizeHint() const {
    // A minimum width of 0 lets the layout make the label narrower than its text, which QLabel's
    // own hint would prevent; the elision makes up for it.
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    // The text is drawn here and not by QLabel, which would clip it without "…". The pen comes
    // from the palette, so the colours showLink and showNotice set there take effect.
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(area, int(alignment()), shownText());
}

LinkStatusBar::LinkStatusBar(QWidget* parent)
    : QWidget(parent),
      m_link(new ElidingLabel(this)),
      m_traffic(new QLabel(this)),
      m_notice(new ElidingLabel(this)),
      m_acknowledge(new QPushButton(QStringLiteral("知道了"), this)) {
    setObjectName(QStringLiteral("statusBar"));
    // The system's colours, text included, apart from the form's fixed ones: set role by
    // role, as a palette copied whole would be taken for "inherit the form's".
    const QPalette system = QApplication::palette();
    QPalette colours = palette();
    for (const auto role : {QPalette::Window, QPalette::WindowText, QPalette::Button,
                            QPalette::ButtonText, QPalette::Base, QPalette::Text}) {
        colours.setColor(role, system.color(role));
    }
    setPalette(colours);
    // A child widget paints no background of its own otherwise, and the form's colour would show
    // through.
    setAutoFillBackground(true);
    m_link->setObjectName(QStringLiteral("linkState"));
    m_traffic->setObjectName(QStringLiteral("traffic"));
    m_notice->setObjectName(QStringLiteral("notice"));
    m_traffic->setTextFormat(Qt::PlainText);
    m_traffic->setContentsMargins(4, 0, 4, 0);
    auto* record = new QPushButton(QStringLiteral("通信记录"), this);
    record->setObjectName(QStringLiteral("recordButton"));
    record->setToolTip(QStringLiteral("打开通信记录（Ctrl+L）"));
    record->setAutoDefault(false);
    // A click leaves the keyboard focus in the field the operator is editing.
    record->setFocusPolicy(Qt::NoFocus);
    connect(record, &QPushButton::clicked, this, &LinkStatusBar::recordRequested);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(2, 1, 4, 1);
    layout->setHorizontalSpacing(4);
    layout->setVerticalSpacing(0);
    layout->addWidget(m_link, 0, 0, 1, 2);
    layout->addWidget(m_traffic, 1, 0);
    layout->addWidget(m_notice, 1, 1);
    // Column 2 is for the window's own buttons (addTool), column 3 for the acknowledgement of a
    // failed trace; 通信记录 stays at the right end.
    layout->addWidget(record, 0, 4, 2, 1, Qt::AlignVCenter);
    m_acknowledge->setObjectName(QStringLiteral("acknowledgeButton"));
    m_acknowledge->setAutoDefault(false);
    m_acknowledge->setFocusPolicy(Qt::NoFocus);
    m_acknowledge->hide();
    // The click is only passed on. The notice returns to the board's word when
    // acknowledgeTraceFailure is called.
    connect(m_acknowledge, &QPushButton::clicked, this, &LinkStatusBar::traceFailureAcknowledged);
    layout->addWidget(m_acknowledge, 0, 3, 2, 1, Qt::AlignVCenter);
    // The notice's column takes the spare width, so the counts beside it keep their place.
    layout->setColumnStretch(1, 1);
    reserveTrafficRoom();
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, [this] {
        // Empty when there is nothing left to say: the answer was said already, or a 无应答, a
        // doubtful readout or a newly opened port has overtaken it and cleared it.
        if (!m_lastAnswer.isEmpty()) {
            const QString text =
                answerText(m_lastAnswer, m_lastKind, m_lastRequest, m_lastWaitedMs);
            sayBoard({text, Tone::Normal, text + QLatin1Char('\n') + Wire::hexBytes(m_lastAnswer)});
            // Cleared once said, or the next refresh, for a sent frame or an echo, would put this
            // answer over a newer word.
            m_lastAnswer.clear();
        }
        showTraffic();
    });
    // showTraffic starts this timer again itself, so the age moves on without further signals.
    m_ageTimer.setSingleShot(true);
    connect(&m_ageTimer, &QTimer::timeout, this, &LinkStatusBar::showTraffic);
    showLink(QStringLiteral("未连接：输入串口号后点击“连 接”"), Tone::Normal);
    showTraffic();
}

void LinkStatusBar::attach(PortLink& link, const Receive::Receiver& receiver) {
    // Both are kept as plain pointers and not owned, so they must live as long as the bar uses
    // them.
    m_port = &link;
    m_receiver = &receiver;
    connect(&link, &PortLink::opened, this, &LinkStatusBar::linkOpened);
    connect(&link, &PortLink::openFailed, this, &LinkStatusBar::openFailed);
    connect(&link, &PortLink::linkLost, this, &LinkStatusBar::linkLost);
    connect(&link, &PortLink::reconnected, this, &LinkStatusBar::linkReconnected);
    connect(&link, &PortLink::closed, this, &LinkStatusBar::linkClosed);
    connect(&receiver, &Receive::Receiver::frameSent, this, &LinkStatusBar::frameSent);
    connect(&receiver, &Receive::Receiver::answerReceived, this, &LinkStatusBar::answerReceived);
    connect(&receiver, &Receive::Receiver::noAnswer, this, &LinkStatusBar::noAnswer);
    // What else the statistics count.
    connect(&receiver, &Receive::Receiver::echoReceived, this, &LinkStatusBar::refreshSoon);
    connect(&receiver, &Receive::Receiver::lateAnswer, this, &LinkStatusBar::lateAnswer);
    connect(&receiver, &Receive::Receiver::strayAnswer, this, &LinkStatusBar::strayAnswer);
    connect(&receiver, &Receive::Receiver::bytesSkipped, this, &LinkStatusBar::refreshSoon);
    connect(&receiver, &Receive::Receiver::partialDropped, this, &LinkStatusBar::refreshSoon);
    connect(&receiver, &Receive::Receiver::readoutDoubtful, this, [this] {
        // An answer still waiting for the refresh is dropped first, or its text would replace this
        // warning within 100 ms.
        m_lastAnswer.clear();
        sayBoard(
            {Receive::DoubtfulReadoutText() + QStringLiteral("：设备ID号未改动"), Tone::Bad, {}});
    });
}

void LinkStatusBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The room was measured in the earlier font and has to be measured again.
    if (event->type() == QEvent::FontChange) {
        reserveTrafficRoom();
    }
}

void LinkStatusBar::reserveTrafficRoom() {
    const QMargins margins = m_traffic->contentsMargins();
    // A widget's minimum width includes its contents margins, so they are added to the width of
    // the text.
    m_traffic->setMinimumWidth(widestTraffic(m_traffic->fontMetrics(), 6) + margins.left() +
                               margins.right());
}

void LinkStatusBar::addTool(QWidget* tool) {
    // The cast relies on the constructor having installed a QGridLayout; a change of layout there
    // must be followed here.
    auto* grid = static_cast<QGridLayout*>(layout());
    grid->addWidget(tool, 0, 2, 2, 1, Qt::AlignVCenter);
}

void LinkStatusBar::showTraceFailure(const QString& text, const QString& detail) {
    // From here to the acknowledgement sayBoard only stores its word. That is why the failure goes
    // to showNotice directly.
    m_traceFailureStands = true;
    showNotice(text, Tone::Bad);
    // Set after showNotice, which has just made the short text the tooltip.
    m_notice->setToolTip(detail);
    m_acknowledge->setToolTip(QStringLiteral("记录文件已停止写入；点击后这里重新显示板子的应答"));
    m_acknowledge->show();
}

void LinkStatusBar::acknowledgeTraceFailure() {
    // Without a standing failure there is nothing to restore, so a repeated call leaves the notice
    // alone.
    if (!m_traceFailureStands) {
        return;
    }
    // Lowered before sayBoard, which would otherwise return without showing anything. The word
    // passed to it is the stored one, so its assignment there changes nothing.
    m_traceFailureStands = false;
    m_acknowledge->hide();
    sayBoard(m_boardWord);
}

void LinkStatusBar::sayBoard(const Word& word) {
    // Stored even while a failure stands, so that the acknowledgement brings up the latest word
    // and not the one the failure covered.
    m_boardWord = word;
    if (m_traceFailureStands) {
        return;
    }
    showNotice(word.text, word.tone);
    if (!word.tip.isEmpty()) {
        m_notice->setToolTip(word.tip);
    }
}

// The port's name, up to the first "：", gives way to the state after it.
void LinkStatusBar::showLink(const QString& text, Tone tone, const QString& detail) {
    // In "COM3：已连接" the colon is at 4: "：已连接" stays whole and only "COM3" may be shortened.
    // Without a colon the text is cut at its end.
    const qsizetype colon = text.indexOf(u'：');
    m_link->setFullText(text, colon < 0 ? -1 : colon);
    if (!detail.isEmpty()) {
        m_link->setToolTip(text + QLatin1Char('\n') + detail);
    }
    // Taken from the bar and not from the label, so a Normal text loses the green or red of the
    // one before.
    QPalette colours = palette();
    if (tone != Tone::Normal) {
        colours.setColor(QPalette::WindowText, tone == Tone::Good ? kGoodColour : kBadColour);
    }
    m_link->setPalette(colours);
}

QString LinkStatusBar::port(qint16 number, const QString& device) const {
    return m_port->ports().shownName(number, device);
}

QString LinkStatusBar::withReason(const QString& state, const LinkOutcome& outcome) const {
    // The three-argument arg fills all places in one pass, so a "%1" inside a device name is not
    // taken for a place to fill.
    return QStringLiteral("%1：%2（%3）")
        .arg(port(outcome.number, outcome.device), state, linkReason(outcome));
}

void LinkStatusBar::linkOpened() {
    showLink(QStringLiteral("%1：已连接").arg(port(m_port->openNumber(), m_port->openDevice())),
             Tone::Good);
    // A port opened anew counts from zero, unlike one that has reconnected.
    clearTraffic();
}

void LinkStatusBar::clearTraffic() {
    m_framesSent = 0;
    m_answers = 0;
    // An invalid timer tells showTraffic that no answer has come yet, and the age is left out.
    m_sinceAnswer.invalidate();
    m_lastAnswer.clear();
    m_refresh.stop();
    // An empty word blanks the notice; while a trace failure stands, it is what the
    // acknowledgement will show.
    sayBoard({});
    showTraffic();
}

// The port is closed after a failed open, whatever was open before: nothing of what it
// counted or heard is its now.
void LinkStatusBar::openFailed(const LinkOutcome& outcome) {
    showLink(withReason(QStringLiteral("未连接"), outcome), Tone::Bad,
             withSystemWords(describeLinkOutcome(outcome, m_port->ports()), outcome));
    clearTraffic();
}

void LinkStatusBar::linkLost(const LinkOutcome& outcome) {
    // The text speaks of waiting only when the link names a device it awaits.
    const bool awaiting = m_port && !m_port->awaitedDevice().isEmpty();
    QString text = withReason(QStringLiteral("连接已断开"), outcome);
    if (awaiting) {
        text += QStringLiteral("，等待设备重新接入");
    }
    showLink(text, Tone::Bad,
             withSystemWords(describeLinkOutcome(outcome, m_port->ports(), awaiting), outcome));
    // Works the age out once more; with the port no longer open, its timer is not started again.
    showTraffic();
}

// The same port on the same device again: what it counted goes on.
void LinkStatusBar::linkReconnected() {
    showLink(QStringLiteral("%1：已重新连接").arg(port(m_port->openNumber(), m_port->openDevice())),
             Tone::Good);
    showTraffic();
}

void LinkStatusBar::linkClosed(const LinkOutcome& outcome) {
    showLink(QStringLiteral("%1：未连接（已关闭）").arg(port(outcome.number, outcome.device)),
             Tone::Normal);
    showTraffic();
}

void LinkStatusBar::frameSent() {
    ++m_framesSent;
    refreshSoon();
}

void LinkStatusBar::answerReceived(const QByteArray& answer,
                                   const std::optional<Receive::Request>& request) {
    // Late and stray answers go straight to heard: they renew the age but do not raise this count.
    ++m_answers;
    heard(answer, Receive::Match::Kind::OnTime, request ? request->frame : QByteArray());
}

void LinkStatusBar::lateAnswer(const QByteArray& answer, const Receive::Request& request) {
    heard(answer, Receive::Match::Kind::Late, request.frame, request.waitedMs());
}

void LinkStatusBar::strayAnswer(const QByteArray& answer) {
    heard(answer, Receive::Match::Kind::Stray, {});
}

// An answer nobody awaits is said only where it painted something (the rules act on every
// answer): the indicators then show it, and so does the bar. Another board's chatter that
// paints nothing leaves a 无应答 standing.
void LinkStatusBar::heard(const QByteArray& answer, Receive::Match::Kind kind,
                          const QByteArray& request, qint64 waitedMs) {
    // Restarted for every answer, also for one that is not put into words.
    m_sinceAnswer.start();
    if (kind != Receive::Match::Kind::Stray || Wire::answerKinds(answer) != 0) {
        // Replaces an answer not yet said, so of several within one refresh only the last is
        // worded.
        m_lastAnswer = answer;
        m_lastKind = kind;
        m_lastRequest = request;
        m_lastWaitedMs = waitedMs;
    }
    refreshSoon();
}

void LinkStatusBar::refreshSoon() {
    // A running timer is not restarted: on a busy line each new event would push the update
    // further back, and the bar might never change.
    if (!m_refresh.isActive()) {
        m_refresh.start();
    }
}

void LinkStatusBar::noAnswer(const Receive::Request& request) {
    // An answer waiting for the refresh came before this and must not be written over it.
    m_lastAnswer.clear();
    refreshSoon();
    sayBoard({QStringLiteral("无应答：%1").arg(request.name()), Tone::Bad, {}});
}

void LinkStatusBar::showNotice(const QString& text, Tone tone) {
    m_notice->setFullText(text);
    QPalette colours = palette();
    if (tone == Tone::Bad) {
        colours.setColor(QPalette::WindowText, kBadColour);
    }
    // A new palette costs a polish of the label: only when the tone changes.
    if (colours.color(QPalette::WindowText) != m_notice->palette().color(QPalette::WindowText)) {
        m_notice->setPalette(colours);
    }
}

void LinkStatusBar::showTraffic() {
    QString age;
    // Stopped first, so that it stays stopped when no answer has come or the port is closed.
    m_ageTimer.stop();
    if (m_sinceAnswer.isValid()) {
        const qint64 elapsed = m_sinceAnswer.elapsed();
        age = answerAge(elapsed);
        // The age only moves on while the port is open; once it closes it stays as it was.
        if (m_port && m_port->PortOpen()) {
            // At most one hour, 3600000 ms, which fits an int.
            m_ageTimer.start(int(untilAgeChanges(elapsed)));
        }
    }
    m_traffic->setText(trafficText(m_framesSent, m_answers, age));
    QString tip;
    // Without a receiver, or before its statistics have an opening, the tip stays empty and clears
    // an earlier tooltip.
    if (m_receiver && m_receiver->stats().opened()) {
        const Receive::LineStats& stats = m_receiver->stats();
        tip = QStringLiteral("线路统计（%1 连接以来）：\n")
                  .arg(QDateTime::fromMSecsSinceEpoch(stats.openedAt())
                           .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) +
              stats.lines().join(u'\n');
    }
    m_traffic->setToolTip(tip);
}
