// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "link/linkerror.h"
#include "receive/tracker.h"

class PortLink;
class QPushButton;

namespace Receive {
class Receiver;
}

// How long ago the last answer came, as the status bar says it: "3 秒前", "2 分钟前",
// "1 小时前".
QString answerAge(qint64 ms);
// Milliseconds from `ms` until answerAge says something else.
qint64 untilAgeChanges(qint64 ms);
// The traffic as the status bar says it: "发送 3 帧，应答 2 个，上次应答 1 秒前" (without the
// age before the first answer).
QString trafficText(qint64 framesSent, qint64 answers, const QString& age = {});
// The widest text trafficText gives with counts of up to `digits` digits, in `metrics`.
int widestTraffic(const QFontMetrics& metrics, int digits);

// A label that shows as much of its text as fits, ending in "…"; the whole text is its
// tooltip. A status bar's sections keep their width however long the text they are given.
// Where the text from `keptFrom` on is to stay whole (a state after a long device name), what
// stands before it is shortened in its middle instead, as far as that makes room.
class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text, qsizetype keptFrom = -1);
    // The text as it is painted in the label's width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qsizetype m_keptFrom = -1;
};

// The two lines below the form that say what the link is doing: above, the port and its state;
// below, the frames sent and answers received since the port opened with the time since the
// last answer of any kind, then the latest word of the board: the meaning of its last answer
// in the traffic record's words (said to be late, or awaited by nobody, where it was), or that
// a request whose answer the protocol defines got none in time, and in the tooltip of the counts
// the line's statistics since the port opened, which say too whether the adapter echoes the frames.
// Each text has the room it needs; only the readout, which no line of the window's width holds,
// ends in "…", whole in its tooltip (its values fill the form at once). Fed by the link's and the
// receiver's signals alone.
class LinkStatusBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 40;
    // The counts and the last answer's meaning are shown at most this often: an operator
    // reads nothing faster, and a busy line would otherwise repaint the bar on every answer.
    static constexpr int kRefreshMs = 100;

    explicit LinkStatusBar(QWidget* parent = nullptr);

    void attach(PortLink& link, const Receive::Receiver& receiver);

signals:
    // The operator asked for the traffic record (the button at the bar's right end).
    void recordRequested();
    // The operator pressed "知道了" beside a trace failure.
    void traceFailureAcknowledged();

public:
    // The --trace file could not be written: `text` says why in a few words, `detail` (its
    // tooltip) which file and what became of the trace. It stands in the place of the board's
    // words, with a button "知道了" beside it, until the operator acknowledges it; the board's
    // latest word is shown then.
    void showTraceFailure(const QString& text, const QString& detail);
    // A button of the window's own, just left of 通信记录 at the bar's right end.
    void addTool(QWidget* tool);
    void acknowledgeTraceFailure();

private:
    enum class Tone { Normal, Good, Bad };
    struct Word {
        QString text;
        Tone tone = Tone::Normal;
        QString tip;
    };

    // The board's word in the notice: at once, or once a trace failure that stands there has
    // been acknowledged.
    void sayBoard(const Word& word);

    void showLink(const QString& text, Tone tone, const QString& detail = {});
    // The port as the operator knows it, the demo's board by that name.
    QString port(qint16 number, const QString& device) const;
    QString withReason(const QString& state, const LinkOutcome& outcome) const;
    void linkOpened();
    void openFailed(const LinkOutcome& outcome);
    void linkLost(const LinkOutcome& outcome);
    void linkReconnected();
    void linkClosed(const LinkOutcome& outcome);
    void frameSent();
    void answerReceived(const QByteArray& answer, const std::optional<Receive::Request>& request);
    void lateAnswer(const QByteArray& answer, const Receive::Request& request);
    void strayAnswer(const QByteArray& answer);
    // An answer of any kind came: the age of the last answer starts again, and the answer is
    // the latest word of the board, said once the receive event is over.
    void heard(const QByteArray& answer, Receive::Match::Kind kind, const QByteArray& request,
               qint64 waitedMs = 0);
    void noAnswer(const Receive::Request& request);
    void showNotice(const QString& text, Tone tone);
    void refreshSoon();
    // Shows the counts and the age of the last answer, and sets the timer for the next
    // change of that age while the port is open.
    void showTraffic();
    // Forgets what the last port counted and heard.
    void clearTraffic();
    // The traffic keeps the room of its widest text with six-digit counts, so that the
    // board's word beside it does not move as the counts grow.
    void reserveTrafficRoom();

protected:
    void changeEvent(QEvent* event) override;

private:
    PortLink* m_port = nullptr;
    const Receive::Receiver* m_receiver = nullptr;
    ElidingLabel* m_link;
    QLabel* m_traffic;
    ElidingLabel* m_notice;
    QPushButton* m_acknowledge;
    bool m_traceFailureStands = false;
    // The board's latest word, shown again once a trace failure that stood is acknowledged.
    Word m_boardWord;
    qint64 m_framesSent = 0;
    qint64 m_answers = 0;
    QElapsedTimer m_sinceAnswer;
    QTimer m_ageTimer;
    // The traffic and the latest answer are shown once the receive event is over, so that
    // the handler of an answer does not wait for the bar's text.
    QTimer m_refresh;
    QByteArray m_lastAnswer;
    QByteArray m_lastRequest;
    Receive::Match::Kind m_lastKind = Receive::Match::Kind::OnTime;
    qint64 m_lastWaitedMs = 0;
};
