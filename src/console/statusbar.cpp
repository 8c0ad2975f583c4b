// SPDX-License-Identifier: MIT
#include "console/statusbar.h"

#include <QApplication>
#include <QPainter>
#include <QPushButton>

#include "link/serialcontrol.h"
#include "protocol/catalogue.h"
#include "protocol/describe.h"
#include "receive/receiver.h"

namespace {

constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;

const QColor kGoodColour(0, 110, 0);
const QColor kBadColour(200, 0, 0);

QString withReason(const QString& state, const LinkOutcome& outcome) {
    return QStringLiteral("%1：%2（%3）")
        .arg(portName(outcome.number, outcome.device), state, linkReason(outcome.error));
}

}  // namespace

QString answerAge(qint64 ms) {
    if (ms < kMinute) {
        return QStringLiteral("%1 秒前").arg(ms / kSecond);
    }
    if (ms < kHour) {
        return QStringLiteral("%1 分钟前").arg(ms / kMinute);
    }
    return QStringLiteral("%1 小时前").arg(ms / kHour);
}

qint64 untilAgeChanges(qint64 ms) {
    const qint64 step = ms < kMinute ? kSecond : ms < kHour ? kMinute : kHour;
    return step - ms % step;
}

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setContentsMargins(4, 0, 4, 0);
}

void ElidingLabel::setFullText(const QString& text) {
    setText(text);
    setToolTip(text);
}

QSize ElidingLabel::minimumSizeHint() const {
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(area, int(alignment()),
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

LinkStatusBar::LinkStatusBar(QWidget* parent)
    : QStatusBar(parent),
      m_link(new ElidingLabel(this)),
      m_traffic(new ElidingLabel(this)),
      m_notice(new ElidingLabel(this)) {
    setObjectName(QStringLiteral("statusBar"));
    setSizeGripEnabled(false);
    // The system's colours, text included, apart from the form's fixed ones: set role by
    // role, as a palette copied whole would be taken for "inherit the form's".
    const QPalette system = QApplication::palette();
    QPalette colours = palette();
    for (const auto role : {QPalette::Window, QPalette::WindowText, QPalette::Button,
                            QPalette::ButtonText, QPalette::Base, QPalette::Text}) {
        colours.setColor(role, system.color(role));
    }
    setPalette(colours);
    setAutoFillBackground(true);
    m_link->setObjectName(QStringLiteral("linkState"));
    m_traffic->setObjectName(QStringLiteral("traffic"));
    m_notice->setObjectName(QStringLiteral("notice"));
    addWidget(m_link, 4);
    addWidget(m_traffic, 4);
    addWidget(m_notice, 5);
    auto* record = new QPushButton(QStringLiteral("通信记录"), this);
    record->setObjectName(QStringLiteral("recordButton"));
    record->setToolTip(QStringLiteral("打开通信记录（Ctrl+L）"));
    record->setAutoDefault(false);
    record->setFocusPolicy(Qt::NoFocus);
    connect(record, &QPushButton::clicked, this, &LinkStatusBar::recordRequested);
    addPermanentWidget(record);
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, [this] {
        if (!m_lastAnswer.isEmpty()) {
            // The answers the protocol defines in words; any other as the bytes it is.
            showNotice(Wire::answerKinds(m_lastAnswer)
                           ? Wire::describeAnswer(m_lastAnswer)
                           : QStringLiteral("应答 ") + Wire::hexBytes(m_lastAnswer),
                       Tone::Normal);
            m_lastAnswer.clear();
        }
        showTraffic();
    });
    m_ageTimer.setSingleShot(true);
    connect(&m_ageTimer, &QTimer::timeout, this, &LinkStatusBar::showTraffic);
    showLink(QStringLiteral("未连接：输入串口号后点击“连 接”"), Tone::Normal);
    showTraffic();
}

void LinkStatusBar::attach(SerialControl& comm, const Receive::Receiver& receiver) {
    m_comm = &comm;
    connect(&comm, &SerialControl::opened, this, &LinkStatusBar::linkOpened);
    connect(&comm, &SerialControl::openFailed, this, &LinkStatusBar::openFailed);
    connect(&comm, &SerialControl::linkLost, this, &LinkStatusBar::linkLost);
    connect(&comm, &SerialControl::closed, this, &LinkStatusBar::linkClosed);
    connect(&receiver, &Receive::Receiver::frameSent, this, &LinkStatusBar::frameSent);
    connect(&receiver, &Receive::Receiver::answerReceived, this, &LinkStatusBar::answerReceived);
    connect(&receiver, &Receive::Receiver::noAnswer, this, &LinkStatusBar::noAnswer);
}

void LinkStatusBar::showLink(const QString& text, Tone tone, const QString& detail) {
    m_link->setFullText(text);
    if (!detail.isEmpty()) {
        m_link->setToolTip(text + QLatin1Char('\n') + detail);
    }
    QPalette colours = palette();
    if (tone != Tone::Normal) {
        colours.setColor(QPalette::WindowText, tone == Tone::Good ? kGoodColour : kBadColour);
    }
    m_link->setPalette(colours);
}

void LinkStatusBar::linkOpened() {
    showLink(QStringLiteral("%1：已连接").arg(portName(m_comm->openNumber(), m_comm->openDevice())),
             Tone::Good);
    m_framesSent = 0;
    m_answers = 0;
    m_sinceAnswer.invalidate();
    showNotice(QString(), Tone::Normal);
    showTraffic();
}

void LinkStatusBar::openFailed(const LinkOutcome& outcome) {
    showLink(withReason(QStringLiteral("未连接"), outcome), Tone::Bad,
             describeLinkOutcome(outcome));
}

void LinkStatusBar::linkLost(const LinkOutcome& outcome) {
    showLink(withReason(QStringLiteral("连接已断开"), outcome), Tone::Bad,
             describeLinkOutcome(outcome));
    showTraffic();
}

void LinkStatusBar::linkClosed(const LinkOutcome& outcome) {
    showLink(QStringLiteral("%1：未连接（已关闭）").arg(portName(outcome.number, outcome.device)),
             Tone::Normal);
    showTraffic();
}

void LinkStatusBar::frameSent() {
    ++m_framesSent;
    refreshSoon();
}

void LinkStatusBar::answerReceived(const QByteArray& answer,
                                   const std::optional<Receive::Request>&) {
    ++m_answers;
    m_sinceAnswer.start();
    m_lastAnswer = answer;
    refreshSoon();
}

void LinkStatusBar::refreshSoon() {
    if (!m_refresh.isActive()) {
        m_refresh.start();
    }
}

void LinkStatusBar::noAnswer(const Receive::Request& request) {
    m_lastAnswer.clear();
    showNotice(QStringLiteral("无应答：%1").arg(request.name()), Tone::Bad);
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
    QString text = QStringLiteral("发送 %1 帧，应答 %2 个").arg(m_framesSent).arg(m_answers);
    m_ageTimer.stop();
    if (m_sinceAnswer.isValid()) {
        const qint64 age = m_sinceAnswer.elapsed();
        text += QStringLiteral("，上次应答 ") + answerAge(age);
        // The age only moves on while the port is open; once it closes it stays as it was.
        if (m_comm && m_comm->PortOpen()) {
            m_ageTimer.start(int(untilAgeChanges(age)));
        }
    }
    m_traffic->setFullText(text);
}
