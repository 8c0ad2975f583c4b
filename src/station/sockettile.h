// SPDX-License-Identifier: MIT
#pragma once

#include <QFrame>
#include <QPixmap>
#include <QString>

#include "ctl/station.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QWidget;

// One socket of the station on screen: its name and adapter, the serial field a scanner types
// into, the state in words and colour large enough to read across the bench, the step under
// way, the steps done, and the plan's questions for its board with their buttons. It answers
// the questions of its own board only: the buttons of one tile never answer another's.
namespace Station {

enum class TileState { Idle, Running, Pass, Fail, Error };

// 待测, 测试中, 合格, 不合格, 错误.
QString stateText(TileState state);

class SocketTile : public QFrame, public Ctl::OperatorAnswers {
    Q_OBJECT
public:
    // The state's point size: read from two metres at 1920 x 1080.
    static constexpr double kStatePoints = 40;

    SocketTile(int index, const QString& name, const QString& adapter, QWidget* parent = nullptr);

    QLineEdit* serialEdit() const { return m_serial; }
    TileState state() const { return m_state; }

    // A new board: the steps of the last one go, the state says it runs.
    void begin(const QString& serial);
    void setState(TileState state);
    // A line under the state: why a scan was refused, why the board did not pass, what the
    // socket does while it closes; `whole` in its tooltip, where the line is a part of it.
    // Empty clears it.
    void setNotice(const QString& text, bool bad, const QString& whole = {});
    void showRunning(const QString& step);
    void addStep(const Ctl::StepRecord& step);

    // The grid gives a tile the room the screen has, not the height its wrapped lines would
    // like: a tile's height never follows its width.
    bool hasHeightForWidth() const override { return false; }

    int ask(const Ctl::OperatorQuestion& question, Answered answered) override;
    void withdraw(int ticket) override;

signals:
    // Enter in the serial field: what it holds, trimmed.
    void scanned(const QString& serial);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void reply(Ctl::OperatorReply reply, const QString& typed);
    // The notice in the lines the tile's width gives it.
    void fitNotice();

    QLabel* m_name = nullptr;
    QLabel* m_adapter = nullptr;
    QLabel* m_board = nullptr;  // the serial of the board at the socket
    QLineEdit* m_serial = nullptr;
    QLabel* m_stateLabel = nullptr;
    static constexpr int kNoticeLines = 3;
    QLabel* m_notice = nullptr;
    QString m_noticeText;
    QLabel* m_running = nullptr;
    QListWidget* m_steps = nullptr;
    QListWidgetItem* m_firstBad = nullptr;  // the first step that failed or erred
    QWidget* m_question = nullptr;
    QLabel* m_questionText = nullptr;
    QLabel* m_picture = nullptr;
    QPushButton* m_yes = nullptr;
    QPushButton* m_no = nullptr;
    QPushButton* m_go = nullptr;
    QPixmap m_pixmap;
    TileState m_state = TileState::Idle;
    int m_ticket = -1;
    int m_nextTicket = 0;
    Answered m_answered;
};

}  // namespace Station
