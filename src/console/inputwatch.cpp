// SPDX-License-Identifier: MIT
#include "console/inputwatch.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "console/boardturns.h"
#include "console/monitorfrm.h"
#include "console/recordwindow.h"
#include "link/serialcontrol.h"
#include "protocol/catalogue.h"
#include "send/sender.h"

namespace {

// Reads the board's four inputs in turn and shows them as coloured bars over the last minute and
// as a list of changes. InputWatch sends the read for IN1 and IN2, from its answer the one for IN3
// and IN4, and then waits out the rest of the interval. Each answer is decoded into two states,
// which InputStrip stores and compares with the ones before. BoardTurns is shared with the
// parameter tools, so the watch stops as soon as another command, a lost link or a missing answer
// ends its claim to the line.
constexpr int kLabelWidth = 40;
constexpr int kRowHeight = 34;
constexpr int kBarHeight = 14;
const QColor kActive(255, 0, 0);
const QColor kInactive(255, 255, 255);

QString timeText(qint64 atMs) {
    return QDateTime::fromMSecsSinceEpoch(atMs).toString(QStringLiteral("HH:mm:ss.zzz"));
}

// The two states of an input-state answer's pair; nothing for a value the board does not
// give.
std::optional<std::pair<bool, bool>> pairStates(quint8 state) {
    // A byte that matches none of the four states falls out of the switch to the empty result, and
    // taken() then skips the answer.
    switch (Wire::InputState(state)) {
        case Wire::InputState::None:
            return std::make_pair(false, false);
        case Wire::InputState::First:
            return std::make_pair(true, false);
        case Wire::InputState::Second:
            return std::make_pair(false, true);
        case Wire::InputState::Both:
            return std::make_pair(true, true);
    }
    return std::nullopt;
}

}  // namespace

InputStrip::InputStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("inputStrip"));
    // A plain widget does not paint its palette's window colour unless this is set.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xFF));
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);
}

QSize InputStrip::sizeHint() const {
    // With four inputs the height is 4 * 34 + 24 = 160 pixels.
    return {480, kInputs * kRowHeight + 24};
}

// `input` counts from 1. Only the first reading and changes are stored: inactive, inactive, active
// leaves two readings and returns false, false, true. The first reading is no change, as there is
// nothing to compare it with.
bool InputStrip::take(int input, bool active, qint64 atMs) {
    QList<Reading>& readings = m_readings.at(input - 1);
    const bool change = !readings.isEmpty() && readings.last().active != active;
    if (readings.isEmpty() || change) {
        readings << Reading{atMs, active, change};
    }
    // What lies before the minute shown goes, but for the reading the minute starts in.
    while (readings.size() > 1 && readings.at(1).atMs < atMs - kSpanMs) {
        readings.removeFirst();
    }
    update();
    return change;
}

// Gives the changes still stored; those already dropped by take() are gone from here too.
QList<qint64> InputStrip::changes(int input) const {
    QList<qint64> times;
    for (const Reading& reading : m_readings.at(input - 1)) {
        if (reading.change) {
            times << reading.atMs;
        }
    }
    return times;
}

void InputStrip::clear() {
    for (QList<Reading>& readings : m_readings) {
        readings.clear();
    }
    update();
}

void InputStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const int left = kLabelWidth;
    const int width = std::max(1, this->width() - left - 8);
    // Maps the start of the span to the bar's left end and the present to its right end. In a
    // strip 480 wide the bar is 432 wide, so a reading 15 s old lies at 40 + 45000 * 432 / 60000 =
    // 364.
    const auto xOf = [&](qint64 atMs) {
        return left + int(double(atMs - (now - kSpanMs)) * width / kSpanMs);
    };
    QFont small = font();
    small.setPointSizeF(font().pointSizeF() * 0.8);
    for (int i = 0; i < kInputs; ++i) {
        const int top = 18 + i * kRowHeight;
        painter.setPen(Qt::black);
        painter.setFont(font());
        painter.drawText(QRect(4, top, left - 8, kBarHeight), Qt::AlignVCenter,
                         QStringLiteral("IN%1").arg(i + 1));
        const QRect bar(left, top, width, kBarHeight);
        painter.fillRect(bar, Qt::lightGray);
        const QList<Reading>& readings = m_readings.at(i);
        for (qsizetype r = 0; r < readings.size(); ++r) {
            // The oldest reading kept may lie before the span, so its start is held at the bar's
            // left end.
            const int from = std::max(left, xOf(readings[r].atMs));
            // The last state runs on to the present, as an unchanged reading is not stored.
            const int to = r + 1 < readings.size() ? xOf(readings[r + 1].atMs) : xOf(now);
            painter.fillRect(QRect(from, top, std::max(1, to - from), kBarHeight),
                             readings[r].active ? kActive : kInactive);
        }
        painter.setPen(Qt::black);
        painter.drawRect(bar.adjusted(0, 0, -1, -1));
        painter.setFont(small);
        // A time that would run into the one before is left to the list below.
        int labelEnd = std::numeric_limits<int>::min();
        for (const Reading& reading : readings) {
            if (!reading.change || reading.atMs < now - kSpanMs) {
                continue;
            }
            const int x = xOf(reading.atMs);
            painter.drawLine(x, top - 3, x, top + kBarHeight + 2);
            // The tick is already drawn, so a change whose time is left out still has its mark. A
            // 50-pixel time at x = 100 sets the end to 156: a change at 150 gets no time, one at
            // 154 does.
            if (x + 2 < labelEnd) {
                continue;
            }
            const QString time =
                QDateTime::fromMSecsSinceEpoch(reading.atMs).toString(QStringLiteral("HH:mm:ss"));
            painter.drawText(QPoint(x + 2, top + kBarHeight + 13), time);
            labelEnd = x + 2 + painter.fontMetrics().horizontalAdvance(time) + 4;
        }
    }
    painter.setFont(small);
    painter.drawText(QRect(left, 0, width, 16), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("60 秒前"));
    painter.drawText(QRect(left, 0, width, 16), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("现在"));
}

InputWatch::InputWatch(Monitorfrm& window, BoardTurns& turns, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_window(window),
      m_turns(turns),
      m_toggle(new QPushButton(QStringLiteral("开始监视"), this)),
      m_interval(new QSpinBox(this)),
      m_strip(new InputStrip(this)),
      m_changes(new QListWidget(this)) {
    setObjectName(QStringLiteral("inputWatch"));
    setWindowTitle(QStringLiteral("监视输入 IN1～IN4"));
    m_toggle->setObjectName(QStringLiteral("inputWatchToggle"));
    m_toggle->setCheckable(true);
    m_interval->setObjectName(QStringLiteral("inputInterval"));
    m_interval->setRange(kLeastIntervalMs, 5000);
    m_interval->setSingleStep(50);
    m_interval->setValue(200);
    m_interval->setSuffix(QStringLiteral(" ms"));
    m_interval->setToolTip(
        QStringLiteral("两次读取之间的间隔：%1 到 5000 毫秒（9600 波特率下读取两组"
                       "输入约需 36 毫秒）")
            .arg(kLeastIntervalMs));
    m_changes->setObjectName(QStringLiteral("inputChanges"));
    auto* controls = new QHBoxLayout;
    controls->addWidget(m_toggle);
    controls->addWidget(new QLabel(QStringLiteral("读取间隔："), this));
    controls->addWidget(m_interval);
    controls->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(m_strip);
    layout->addWidget(new QLabel(QStringLiteral("变化（最近的在上）："), this));
    layout->addWidget(m_changes);
    // Narrow enough to stand beside a centred console on a 1920-pixel screen.
    resize(520, 420);

    // start() and stop() set the toggle themselves, which brings them back here; their check of
    // m_running ends that second call.
    connect(m_toggle, &QPushButton::toggled, this, [this](bool on) { on ? start() : stop(); });
    // Started once both pairs are read, so a slow board cannot make cycles overlap.
    m_next.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, [this] { readPair(1); });
    // Moves the bars along with the clock between readings.
    m_repaint.setInterval(500);
    connect(&m_repaint, &QTimer::timeout, m_strip, qOverload<>(&QWidget::update));
    connect(&m_turns, &BoardTurns::stopped, this, [this] { stop(); });
    // BoardTurns reports a lost link only during a turn; this also covers the pause between two
    // cycles.
    connect(&m_window.comm(), &SerialControl::linkLost, this, [this] { stop(); });
    // Any button of the form is the operator's next command: the watch gives it the line.
    for (QPushButton* button : m_window.findChildren<QPushButton*>()) {
        if (button->objectName().startsWith(QLatin1String("Command"))) {
            // pressed comes before clicked, so the watch has given up its turn by the time the
            // click's own frame is sent.
            connect(button, &QPushButton::pressed, this, &InputWatch::stop);
        }
    }
    m_window.installEventFilter(this);
}

void InputWatch::setInterval(int ms) {
    m_interval->setValue(ms);
}

void InputWatch::start() {
    if (m_running) {
        return;
    }
    // Set before the toggle changes, as the toggle's signal calls start() again.
    m_running = true;
    m_toggle->setChecked(true);
    m_toggle->setText(QStringLiteral("停止监视"));
    m_repaint.start();
    readPair(1);
}

// The check comes first so that hiding or closing an idle watch does not cancel a turn that the
// parameter tools have open on the shared BoardTurns.
void InputWatch::stop() {
    if (!m_running) {
        return;
    }
    m_running = false;
    m_next.stop();
    m_repaint.stop();
    m_turns.cancel();
    m_toggle->setChecked(false);
    m_toggle->setText(QStringLiteral("开始监视"));
}

// `first` is 1 or 3, the lower input of the pair to read.
void InputWatch::readPair(int first) {
    if (!m_running) {
        return;
    }
    if (first == 1) {
        // The clock runs over both pairs, so the interval counts from the start of one cycle to
        // the start of the next.
        m_cycle.start();
    }
    const Wire::IoFunction read =
        first == 1 ? Wire::IoFunction::ReadIn1In2 : Wire::IoFunction::ReadIn3In4;
    const bool sent = m_turns.send(
        [read](const Module1::Target& to) { return Module1::SendIo(to, read); }, 0,
        [this, first](const std::optional<QByteArray>& answer) {
            if (answer) {
                taken(first, *answer);
            }
            if (!m_running) {
                return;
            }
            // The next send from inside the callback is allowed because BoardTurns has closed the
            // turn before it calls back.
            if (first == 1) {
                readPair(3);
            } else {
                // With 200 ms set and 36 ms spent reading, the wait is 164 ms; reading that took
                // longer than the interval is followed by the next cycle at once.
                m_next.start(int(std::max<qint64>(0, m_interval->value() - m_cycle.elapsed())));
            }
        });
    // The callback does not come for a frame that was not sent, so the watch would otherwise show
    // as running without reading.
    if (!sent) {
        stop();
    }
}

// An answer too short to hold the state byte, or with an unknown state, is dropped; the cycle goes
// on and the bars keep the state before.
void InputWatch::taken(int first, const QByteArray& answer) {
    if (answer.size() <= Wire::AnswerPos::kInputState) {
        return;
    }
    const auto states = pairStates(quint8(answer[Wire::AnswerPos::kInputState]));
    if (!states) {
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const auto& [input, active] :
         {std::make_pair(first, states->first), std::make_pair(first + 1, states->second)}) {
        // Both inputs of a pair get the same time. For the second pair, first + 1 is IN4.
        if (m_strip->take(input, active, now)) {
            m_changes->insertItem(
                0, QStringLiteral("%1  IN%2 变为%3")
                       .arg(timeText(now))
                       .arg(input)
                       .arg(active ? QStringLiteral("有效") : QStringLiteral("无效")));
        }
    }
}

bool InputWatch::eventFilter(QObject* watched, QEvent* event) {
    // Hidden or minimized, the window shows nothing of what the reads would paint.
    if (watched == &m_window &&
        (event->type() == QEvent::Hide ||
         (event->type() == QEvent::WindowStateChange && m_window.isMinimized()))) {
        stop();
    }
    // The base class does not hold the event back, so the window still receives it.
    return QWidget::eventFilter(watched, event);
}

void InputWatch::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first time beside the console, whose indicators it paints, as the record opens; its
    // frame is taken to be the console's.
    if (const QScreen* screen = m_window.screen(); screen && !m_placed) {
        // Placed once: shown again, the window stays where the operator moved it.
        m_placed = true;
        // A window just being shown may not know its own frame yet; the difference between the
        // console's outer and inner size stands in for it.
        const QSize frame = m_window.frameGeometry().size() - m_window.size();
        move(besidePosition(m_window.frameGeometry(), size() + frame, screen->availableGeometry()));
    }
}

// Closing hides the window before it is deleted, so the turn whose callback holds `this` is
// cancelled in time.
void InputWatch::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stop();
}
